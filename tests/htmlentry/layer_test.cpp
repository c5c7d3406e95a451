// The object face of ResultPackageHTMLEntry: its class data (offsets,
// loggers and their request order, the module main's refusal), its method
// wrappers where this class's rows decide what they do, its instance
// destructor and its COM interfaces (the InterfaceMap, the error-info
// answer and the proxies of both interfaces).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/timed_dispatch.h"
#include "frame/value_array.h"
#include "platform/host/locks.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/values.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrehci/component_main.h"
#include "src/CDOKrehci/html_entry_class.h"
#include "tests/support/class_data_block.h"
#include "tests/support/com_records.h"
#include "tests/support/host_test.h"
#include "tests/support/wrapper_context.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;

constexpr size_t kClassDataSize = 1808;
constexpr StatusCode kImplementationFailure = 0x80001234u;

// The logger path of each method k, as the class's loggers are named.
const char* const kLoggerPaths[26] = {
    "ResultPackage.Get", "Index.Get",       "Description.Get",  "NameValues.Get",       "GetNameValuePairs",
    "FrameIncluded.Get", "FrameEncoding.Get", "FrameURL.Get",   "OpenFrame",            "ContentsIncluded.Get",
    "ContentsEncoding.Get", "ContentsURL.Get", "OpenContents",  "PageIncluded.Get",     "PageEncoding.Get",
    "PageURL.Get",       "OpenPage",        "ListBodyItems",    "OpenBodyItem",         "AddCompanions",
    "ListCompanions",    "OpenCompanion",   "Init",             "EntryAddr",            "AddCompanions",
    "ListCompanions"};
std::string AppName(unsigned k) {
  return std::string("App.ResultPackageHTMLEntry.ResultPackageHTMLEntry.") + kLoggerPaths[k];
}
std::string PerfName(unsigned k) {
  return std::string("Perf.ARM.DOK.ResultPackageHTMLEntry.ResultPackageHTMLEntry.") + kLoggerPaths[k];
}
std::string Hex(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}
uint64_t W(const void* p) { return ToWord(p); }

// ================================================================ class data
using HtmlClassDataTest = ClassDataBlockTest<kClassDataSize>;

TEST_F(HtmlClassDataTest, OffsetsOfTheClassData) {
  ASSERT_EQ(HtmlEntryClassDataInit(cd()), 0);
  EXPECT_EQ(At<uint32_t>(0x018), 0x44414C43u) << "CLAD";
  EXPECT_EQ(std::memcmp(block_ + 0x01C, &kResultPackageHTMLEntryClassId, 16), 0);
  EXPECT_EQ(std::memcmp(block_ + 0x040, "ZOR", 4), 0);
  EXPECT_EQ(At<uint32_t>(0x080), 3u);
  EXPECT_EQ(std::memcmp(block_ + 0x084, "ResultPackageHTMLEntry", 23), 0);
  EXPECT_EQ(At<uint32_t>(0x0C4), 22u);
  EXPECT_EQ(Ptr(0x0C8), block_ + 0x570);
  EXPECT_EQ(Ptr(0x0D0), block_ + 0x640);
  EXPECT_EQ(Ptr(0x0D8), standin::FindLogger(host(), "App.ResultPackageHTMLEntry"));
  EXPECT_EQ(Ptr(0x0E0), standin::FindLogger(host(), "Perf.ARM.DOK.ResultPackageHTMLEntry"));
  EXPECT_NE(Ptr(0x0D8), nullptr);
  ExpectInterfaceList({{&kResultPackageHTMLEntryInterface1Id, 0x3E0}, {&kResultPackageHTMLEntryInterface2Id, 0x4A0}});

  // Implementation table at 0x128: the bound implementations in slot k.
  const auto& impl = HtmlEntryImplementations();
  const std::pair<unsigned, const void*> bound[] = {
      {he::kResultPackageGet, reinterpret_cast<const void*>(impl.ResultPackageGet)},
      {he::kIndexGet, reinterpret_cast<const void*>(impl.IndexGet)},
      {he::kListBodyItems, reinterpret_cast<const void*>(impl.ListBodyItems)},
      {he::kInit, reinterpret_cast<const void*>(impl.Init)},
      {he::kEntryAddr, reinterpret_cast<const void*>(impl.EntryAddr)},
      {he::kListCompanions_2, reinterpret_cast<const void*>(impl.ListCompanions_2)},
  };
  for (const auto& [k, fn] : bound) {
    EXPECT_NE(fn, nullptr) << k;
    EXPECT_EQ(Ptr(0x128 + 8 * k), fn) << k;
  }
  EXPECT_EQ(Ptr(0x1F8), reinterpret_cast<void*>(ResultPackageHTMLEntry::CompDtor));
  // MethodWrapperTable at 0x200: slot k is the wrapper of method k.
  EXPECT_EQ(Ptr(0x200), reinterpret_cast<void*>(ResultPackageHTMLEntry::Wrapper<0>));
  EXPECT_EQ(Ptr(0x200 + 8 * 22), reinterpret_cast<void*>(ResultPackageHTMLEntry::Wrapper<he::kInit>));
  EXPECT_EQ(Ptr(0x200 + 8 * 25), reinterpret_cast<void*>(ResultPackageHTMLEntry::Wrapper<he::kListCompanions_2>));
  for (unsigned k = 0; k < 26; ++k) EXPECT_NE(Ptr(0x200 + 8 * k), nullptr) << k;
  // Instance frame at 0x2D0, then the dispatch table: none for 22 and 23.
  EXPECT_EQ(Ptr(0x2D0), reinterpret_cast<void*>(&InstanceAddRef));
  EXPECT_EQ(Ptr(0x2D8), reinterpret_cast<void*>(&InstanceRelease));
  EXPECT_EQ(Ptr(0x2E0), reinterpret_cast<void*>(&TimedDispatch<he::Table, 0>::Call));
  EXPECT_EQ(Ptr(0x2E0 + 8 * 25), reinterpret_cast<void*>(&TimedDispatch<he::Table, 25>::Call));
  for (unsigned k = 0; k < 26; ++k) EXPECT_EQ(Ptr(0x2E0 + 8 * k) == nullptr, k == 22 || k == 23) << k;
  // Class-object table at 0x3B0.
  const void* classOps[6] = {reinterpret_cast<void*>(&ClassAddRef), reinterpret_cast<void*>(&ClassRelease),
                             reinterpret_cast<void*>(&HtmlEntryFrame::ClassNew),
                             reinterpret_cast<void*>(&ClassDestroyInstance),
                             reinterpret_cast<void*>(&ClassCloseInstance), reinterpret_cast<void*>(&ClassNop)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Ptr(0x3B0 + 8 * i), classOps[i]) << i;
  // Interface vtables: the thunks of 0 to 21, and on interface 2 then 24, 25.
  EXPECT_EQ(Ptr(0x3E0 + 16), reinterpret_cast<void*>(&InterfaceEntryThunk<he::Table, 0, 0>::Call));
  EXPECT_EQ(Ptr(0x3E0 + 16 + 8 * 21), reinterpret_cast<void*>(&InterfaceEntryThunk<he::Table, 0, 21>::Call));
  EXPECT_EQ(Ptr(0x4A0 + 16 + 8 * 22), reinterpret_cast<void*>(&InterfaceEntryThunk<he::Table, 1, 22>::Call));
  EXPECT_EQ(Ptr(0x4A0 + 16 + 8 * 23), reinterpret_cast<void*>(&InterfaceEntryThunk<he::Table, 1, 23>::Call));
  EXPECT_EQ((InterfaceEntryThunk<he::Table, 1, 22>::kMethodIndex), he::kAddCompanions_2);
  EXPECT_EQ((InterfaceEntryThunk<he::Table, 1, 23>::kMethodIndex), he::kListCompanions_2);
  // Method loggers at 0x570 and 0x640, to the end of the record.
  for (unsigned k = 0; k < 26; ++k) {
    EXPECT_EQ(Ptr(0x570 + 8 * k), standin::FindLogger(host(), AppName(k))) << k;
    EXPECT_EQ(Ptr(0x640 + 8 * k), standin::FindLogger(host(), PerfName(k))) << k;
    EXPECT_NE(Ptr(0x640 + 8 * k), nullptr) << k;
  }
  // Left to the module main: the class-level functions and the monitor.
  EXPECT_EQ(Ptr(0x000), nullptr);
  EXPECT_EQ(Ptr(0x030), nullptr);
}

TEST_F(HtmlClassDataTest, RequestsTheFiftyFourLoggersInOrder) {
  ASSERT_EQ(HtmlEntryClassDataInit(cd()), 0);
  std::vector<std::string> expected = {"App.ResultPackageHTMLEntry", "Perf.ARM.DOK.ResultPackageHTMLEntry"};
  for (unsigned k = 0; k < 26; ++k) {
    expected.push_back(AppName(k));
    expected.push_back(PerfName(k));
  }
  const auto requests = standin::LoggerRequests(host());
  EXPECT_EQ(requests, expected);
  ASSERT_EQ(requests.size(), 54u);
  EXPECT_EQ(requests[2 + 2 * he::kAddCompanions_2], "App.ResultPackageHTMLEntry.ResultPackageHTMLEntry.AddCompanions");
}

TEST_F(HtmlClassDataTest, RefusedLoggerEndsTheBuildWithTwo) {
  for (int n : {1, 3, 53, 54}) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    int requests = 0;
    standin::SetLoggerRefusal(host(), [&](std::string_view) { return ++requests == n; });
    EXPECT_EQ(HtmlEntryClassDataInit(cd()), 2);
    EXPECT_EQ(standin::LoggerRequests(host()).size(), static_cast<size_t>(n)) << "no request after the refusal";
    EXPECT_EQ(Ptr(0x0C8), nullptr) << "logger arrays unset";
    EXPECT_EQ(Ptr(0x0D0), nullptr);
    if (n == 54) {
      // Every logger before the last stays in its slot.
      EXPECT_NE(Ptr(0x570 + 8 * 25), nullptr);
      EXPECT_NE(Ptr(0x640 + 8 * 24), nullptr);
      EXPECT_EQ(Ptr(0x640 + 8 * 25), nullptr);
    }
  }
}

TEST_F(HtmlClassDataTest, ModuleMainRefusesTheClassWhenALoggerIsRefused) {
  for (int n : {2, 54}) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    int requests = 0;
    standin::SetLoggerRefusal(host(), [&](std::string_view) { return ++requests == n; });
    // Through the host's registration: the module main answers, the record
    // is freed (a leak would be reported), nothing is registered.
    ClassObject* co = nullptr;
    EXPECT_EQ(standin::RegisterClass(host(), &ResultPackageHTMLEntryU_MAIN, &co), 0x80000803u);
    EXPECT_EQ(co, nullptr);
  }
}

// ================================================================ method wrappers
struct HtmlCall {
  unsigned method;
  std::vector<uint64_t> words;
};
struct HtmlRecorder {
  std::function<StatusCode(unsigned k, std::vector<uint64_t>& words, CallContext* context)> behaviour;
  std::vector<HtmlCall> calls;
};
HtmlRecorder* g_recorder = nullptr;

// Implementation k records its arguments as words and runs the behaviour.
template <unsigned K, typename List>
struct RecordingImplementation;
template <unsigned K, typename... A>
struct RecordingImplementation<K, TypeList<A...>> {
  static StatusCode Fn(ComponentImpl*, CallContext* context, A... args) {
    std::vector<uint64_t> words{ToWord(args)...};
    StatusCode status = g_recorder->behaviour ? g_recorder->behaviour(K, words, context) : 0;
    g_recorder->calls.push_back(HtmlCall{K, words});
    return status;
  }
};
template <std::size_t... K>
void FillRecorders(void** slots, std::index_sequence<K...>) {
  ((slots[K] = reinterpret_cast<void*>(
        &RecordingImplementation<static_cast<unsigned>(K),
                                 typename he::Method<static_cast<unsigned>(K)>::Arguments>::Fn)),
   ...);
}

// One instance of the class, its class data built by the class's builder,
// its implementations the recorders; a CallContext of the host with the
// value appenders and trace texts that the level-2 texts need.
class HtmlWrapperTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    recorder_ = HtmlRecorder{};
    g_recorder = &recorder_;
    standin::KernelLoggers(host());
    classData_ = static_cast<ClassData*>(HostAllocate(host().hostAllocator().get(), kClassDataSize, 2));
    ASSERT_EQ(HtmlEntryClassDataInit(classData_), 0);
    metadata_.methods = descriptors_;
    classOps_ = *HtmlEntryFrame::ClassVtable(classData_);
    classObject_.ops = &classOps_;
    classObject_.classData = classData_;
    classObject_.metadata = &metadata_;
    classObject_.refCount = 2;  // the host's reference stays
    classObject_.wrappers = HtmlEntryFrame::Wrappers(classData_);
    FillRecorders(implementations_, std::make_index_sequence<he::kMethodCount>{});

    context_ = std::make_unique<WrapperCallContext>(host());
    CallContext* cc = context_->get();
    standin::SetErrorText(cc, u"boom");

    ASSERT_EQ(ContextInstanceCreate(cc, &classObject_, &compRef_), 0u);
    MemoryContext* memory = cc->memory;
    component_ = static_cast<ComponentImpl*>(HostAllocate(memory->allocator, sizeof(ComponentImpl), 2));
    component_->implementations = implementations_;
    component_->classObject = &classObject_;
    component_->memory = memory;
    component_->allocator = memory->allocator;
    component_->compRef = compRef_;
    compRef_->component = component_;
    compRef_->refCount++;  // the ComponentImpl's reference
    compRef_->lock.tag = kHostLockFastTag;
    ContextComponentCountAdd(cc, 1);
  }
  void TearDown() override {
    if (component_ != nullptr) ResultPackageHTMLEntry::CompDtor(component_, ctx());
    if (compRef_ != nullptr) {
      compRef_->component = nullptr;
      CompRefRelease(compRef_, ctx());
    }
    context_.reset();
    HostFree(host().hostAllocator().get(), classData_, kClassDataSize);
    g_recorder = nullptr;
    HostTest::TearDown();
  }
  CallContext* ctx() { return context_->get(); }

  // Slot k of the MethodWrapperTable with the given words.
  template <typename... A>
  StatusCode Call(unsigned k, A... words) {
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, std::conditional_t<true, uint64_t, A>...);
    return reinterpret_cast<Fn>(classObject_.wrappers[k])(compRef_, ctx(), static_cast<uint64_t>(words)...);
  }
  // "level:text" of the lines method k's App logger wrote, compRef as %p.
  std::vector<std::string> Lines(unsigned k) {
    std::vector<std::string> out;
    const std::string ref = Hex(compRef_);
    for (const auto& line : host().LoggedLines()) {
      if (line.logger != AppName(k)) continue;
      std::string text = line.text;
      for (size_t at; (at = text.find(ref)) != std::string::npos;) text.replace(at, ref.size(), "%p");
      out.push_back(std::to_string(line.level) + ":" + text);
    }
    return out;
  }
  std::vector<int> CallEvents() {
    std::vector<int> out;
    for (const auto& event : standin::DeliveredEvents(host()))
      if (event.kind == kEventKindMethodCall) out.push_back(event.state);
    return out;
  }
  int Calls(unsigned k) {
    int n = 0;
    for (const auto& call : recorder_.calls) n += call.method == k ? 1 : 0;
    return n;
  }
  void Level(const std::string& name, uint32_t level) { standin::SetLoggerLevel(host(), name, level); }

  HtmlRecorder recorder_;
  ClassData* classData_ = nullptr;
  ClassObjectOps classOps_{};
  ClassObject classObject_{};
  ClassMetadata metadata_{};
  MethodDescriptor descriptors_[he::kMethodCount + 3]{};
  void* implementations_[he::kMethodCount] = {};
  InstanceHandle* compRef_ = nullptr;
  ComponentImpl* component_ = nullptr;
  std::unique_ptr<WrapperCallContext> context_;
};

// Every client method sends the start and end events around its
// implementation; Init and EntryAddr send none. Each wrapper reaches slot k
// and makes method-list entry k + 3 current.
TEST_F(HtmlWrapperTest, EveryWrapperReachesItsSlotAndOnlyClientMethodsSendEvents) {
  for (unsigned k = 0; k < he::kMethodCount; ++k) {
    SCOPED_TRACE(k);
    TearDown();
    SetUp();
    // Every argument a word of scratch: outputs land there, inputs are
    // not traced (no level set), array inputs are not null.
    uint64_t scratch[8] = {};
    const uint64_t w = W(scratch);
    StatusCode status = 0;
    switch (he::kMethods[k].argumentCount) {
      case 1: status = Call(k, w); break;
      case 2: status = Call(k, w, w); break;
      case 3: status = Call(k, w, w, w); break;
      case 4: status = Call(k, w, w, w, w); break;
      case 6: status = Call(k, w, w, w, w, w, w); break;
      default: FAIL() << "argument count " << he::kMethods[k].argumentCount;
    }
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    EXPECT_EQ(recorder_.calls[0].method, k);
    EXPECT_EQ(ctx()->currentMethod, &descriptors_[k + 3]);
    const bool internal = k == he::kInit || k == he::kEntryAddr;
    EXPECT_EQ(CallEvents(), internal ? std::vector<int>{} : (std::vector<int>{2, 1}));
  }
}

// Init at level 2 with a null encoding: the words go through as they came,
// the index and the null encoding are traced, nothing after the result's
// colon, no events.
TEST_F(HtmlWrapperTest, InitAtLevelTwoWithANullEncoding) {
  Level(AppName(he::kInit), 2);
  int package = 0;
  int entry = 0;
  int source = 0;
  ASSERT_EQ(Call(he::kInit, W(&package), W(&entry), uint64_t{3}, uint64_t{0}, W(&source), uint64_t{1}), 0u);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].words,
            (std::vector<uint64_t>{W(&package), W(&entry), 3, 0, W(&source), 1}));
  EXPECT_EQ(Lines(he::kInit),
            (std::vector<std::string>{"2:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::Init(): index=3 encoding=(null)",
                                      "2:DOK RETURN 0={compRef:%p}->ResultPackageHTMLEntry::Init():"}));
  EXPECT_TRUE(CallEvents().empty());
}

// The call texts at level 2: the thirteen getters write the plain text at
// level 3; the other methods the colon form with their inputs.
TEST_F(HtmlWrapperTest, CallTextsAtLevelTwo) {
  Level("App.ResultPackageHTMLEntry", 2);
  recorder_.behaviour = [](unsigned k, std::vector<uint64_t>& w, CallContext*) {
    if (k == he::kIndexGet) *FromWord<int32_t*>(w[0]) = 4;
    return StatusCode{0};
  };
  int32_t index = 0;
  ValueArray* pairs = nullptr;
  ASSERT_EQ(Call(he::kIndexGet, W(&index)), 0u);
  ASSERT_EQ(Call(he::kGetNameValuePairs, W(&pairs)), 0u);
  ASSERT_EQ(Call(he::kOpenBodyItem, uint64_t{2}, uint64_t{1}, W("latin1"), W(&pairs)), 0u);
  EXPECT_EQ(Lines(he::kIndexGet),
            (std::vector<std::string>{"3:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::IndexGet()",
                                      "2:DOK RETURN 0={compRef:%p}->ResultPackageHTMLEntry::IndexGet(): Index=4"}));
  EXPECT_EQ(Lines(he::kGetNameValuePairs),
            (std::vector<std::string>{
                "2:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::GetNameValuePairs():",
                "2:DOK RETURN 0={compRef:%p}->ResultPackageHTMLEntry::GetNameValuePairs(): nvParis=(null)"}));
  EXPECT_EQ(Lines(he::kOpenBodyItem),
            (std::vector<std::string>{
                "2:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::OpenBodyItem(): index=2 mode=1 "
                "callerEncoding=\"latin1\"",
                "2:DOK RETURN 0={compRef:%p}->ResultPackageHTMLEntry::OpenBodyItem(): retval=(null)"}));
}

// A null input array of AddCompanions(_2) reaches the implementation as an
// array with no elements (32-bit values for type, strings for the others),
// is traced as such and is freed again after the call.
TEST_F(HtmlWrapperTest, NullInputArraysAreReplacedForTheCall) {
  Level(AppName(he::kAddCompanions), 2);
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // element type, element count
  recorder_.behaviour = [&](unsigned, std::vector<uint64_t>& w, CallContext*) {
    for (uint64_t word : w) {
      auto* array = FromWord<ValueArray*>(word);
      if (array == nullptr) return StatusCode{99};
      seen.emplace_back(standin::ValueArrayElementType(array), array->rows * array->columns);
    }
    return StatusCode{0};
  };
  ASSERT_EQ(Call(he::kAddCompanions, uint64_t{0}, uint64_t{0}, uint64_t{0}), 0u);
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{13, 0}, {10, 0}, {10, 0}}));
  const auto lines = Lines(he::kAddCompanions);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("2:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::AddCompanions(): type=[", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" url=["), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("(null)"), std::string::npos) << "the traced arrays are the replacements: " << lines[0];
  EXPECT_EQ(lines[1], "2:DOK RETURN 0={compRef:%p}->ResultPackageHTMLEntry::AddCompanions():");

  seen.clear();
  ASSERT_EQ(Call(he::kAddCompanions_2, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}), 0u);
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{13, 0}, {10, 0}, {10, 0}, {10, 0}}));
  EXPECT_EQ(standin::ValueCallsOutsideBracket(host()), 0);
  // The host reports any replacement array that was not freed.
}

// The replacement for name cannot be made: the array service's status is
// the result, nothing is traced, the implementation is not called and the
// replacement already made for type is freed.
TEST_F(HtmlWrapperTest, FailedReplacementEndsTheCallQuietly) {
  Level("App.ResultPackageHTMLEntry", 2);
  int arrays = 0;
  standin::SetValueFailure(host(), [&](int64_t size) {
    return size == static_cast<int64_t>(sizeof(ValueArray)) && ++arrays == 2;
  });
  const StatusCode status = Call(he::kAddCompanions_2, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0});
  EXPECT_EQ(status, kStatusNoMemory);
  EXPECT_EQ(arrays, 2);
  EXPECT_TRUE(Lines(he::kAddCompanions_2).empty());
  EXPECT_EQ(Calls(he::kAddCompanions_2), 0);
  EXPECT_TRUE(CallEvents().empty());
}

// On failure the outputs of the cleared column are null; integer and
// boolean outputs keep the caller's value.
TEST_F(HtmlWrapperTest, FailedCallsClearTheirObjectStringAndArrayOutputs) {
  recorder_.behaviour = [](unsigned k, std::vector<uint64_t>& w, CallContext*) {
    // The implementation wrote its outputs before it failed.
    for (uint64_t word : w) {
      if (k == he::kIndexGet) *FromWord<int32_t*>(word) = 9;
      else if (k == he::kFrameIncludedGet) *FromWord<uint8_t*>(word) = 1;
      else *FromWord<uint64_t*>(word) = 0x5150;
    }
    return kImplementationFailure;
  };
  Level(AppName(he::kListCompanions_2), 3);
  const auto junk = reinterpret_cast<void*>(uintptr_t{0xBAD0});
  void* outs[3] = {junk, junk, junk};
  EXPECT_EQ(Call(he::kListCompanions_2, W(&outs[0]), W(&outs[1]), W(&outs[2])), kImplementationFailure);
  EXPECT_EQ(outs[0], nullptr);
  EXPECT_EQ(outs[1], nullptr);
  EXPECT_EQ(outs[2], nullptr);
  // The lock was taken: the error form of the result text, with the
  // current error's text.
  EXPECT_EQ(Lines(he::kListCompanions_2),
            (std::vector<std::string>{"3:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::ListCompanions_2()",
                                      "3:DOK RETURN " + std::to_string(static_cast<int32_t>(kImplementationFailure)) +
                                          "={compRef:%p}->ResultPackageHTMLEntry::ListCompanions_2(): text=boom"}));
  void* text = junk;
  EXPECT_EQ(Call(he::kFrameURLGet, W(&text)), kImplementationFailure);
  EXPECT_EQ(text, nullptr);
  int32_t index = 41;
  EXPECT_EQ(Call(he::kIndexGet, W(&index)), kImplementationFailure);
  EXPECT_EQ(index, 9) << "the caller's location, as the implementation left it";
  uint8_t included = 0;
  EXPECT_EQ(Call(he::kFrameIncludedGet, W(&included)), kImplementationFailure);
  EXPECT_EQ(included, 1);
}

// OpenFrame refused with 8 because the lock could not be taken: retval is
// null; only the call text and the early text are written.
TEST_F(HtmlWrapperTest, OpenFrameRefusedForTheLock) {
  Level("App.ResultPackageHTMLEntry", 3);
  compRef_->lock.tag = 0;
  standin::SetLockAcquireOverride(host(), [](HostLock*) { return std::optional<StatusCode>(0x2222); });
  void* retval = reinterpret_cast<void*>(uintptr_t{0xBAD0});
  EXPECT_EQ(Call(he::kOpenFrame, uint64_t{1}, W("utf-8"), W(&retval)), 8u);
  EXPECT_EQ(retval, nullptr);
  EXPECT_EQ(Lines(he::kOpenFrame),
            (std::vector<std::string>{"3:DOK CALL {compRef:%p}->ResultPackageHTMLEntry::OpenFrame()",
                                      "3:DOK RETURN (early) 8={compRef:%p}->ResultPackageHTMLEntry::OpenFrame()"}));
  EXPECT_EQ(Calls(he::kOpenFrame), 0);
  EXPECT_TRUE(CallEvents().empty());
}

// ================================================================ instance destructor
// An instance without an HtmlEntryInstance and without event links: the
// destructor's result is the class release's status.
TEST_F(HtmlWrapperTest, BareDestructorAnswersTheClassRelease) {
  Level("App.ResultPackageHTMLEntry", 3);
  static StatusCode (*const frameRelease)(ClassObject*, CallContext*, int32_t*) = &ClassRelease;
  classOps_.release = [](ClassObject* co, CallContext* context, int32_t* count) -> StatusCode {
    frameRelease(co, context, count);
    return 0x80001777u;
  };
  ASSERT_EQ(component_->instance, nullptr);
  const std::string ref = Hex(compRef_);
  EXPECT_EQ(ResultPackageHTMLEntry::CompDtor(component_, ctx()), 0x80001777u);
  component_ = nullptr;
  EXPECT_EQ(classObject_.refCount, 1);
  EXPECT_EQ(compRef_->refCount, 1) << "the ComponentImpl's reference is gone";
  EXPECT_TRUE(standin::DeliveredEvents(host()).empty());
  std::vector<std::string> lines;
  for (const auto& line : host().LoggedLines())
    if (line.logger == "App.ResultPackageHTMLEntry") lines.push_back(line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DOK ENTRY ResultPackageHTMLEntry {compRef:" + ref + "}->CompDtor()",
                       "DOK RETURN ResultPackageHTMLEntry " + std::to_string(static_cast<int32_t>(0x80001777u)) +
                           "={compRef:" + ref + "}->CompDtor()"}));
}

// ================================================================ COM
// The module's InterfaceMap: the two interfaces in order, then error info;
// error info is supported on the class's own interfaces only.
TEST(HtmlEntryComTest, InterfaceMapAndErrorInfo) {
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[0].iid, kResultPackageHTMLEntryInterface1Id));
  EXPECT_EQ(kInterfaceMap[0].table, html_entry_com::Interface1::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[1].iid, kResultPackageHTMLEntryInterface2Id));
  EXPECT_EQ(kInterfaceMap[1].table, html_entry_com::Interface2::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[2].iid, kSupportErrorInfoInterfaceId));
  EXPECT_EQ(kInterfaceMap[2].table, html_entry_com::kSupportErrorInfoTable);
  EXPECT_EQ(kInterfaceMap[3].iid, nullptr);

  const struct {
    const ComGuid* iid;
    HRESULT expected;
  } cases[] = {
      {&kResultPackageHTMLEntryInterface1Id, kS_OK},
      {&kResultPackageHTMLEntryInterface2Id, kS_OK},
      {&IID_IDispatch, kS_FALSE},
      {&IID_IUnknown, kS_FALSE},
      {&kSupportErrorInfoInterfaceId, kS_FALSE},
      {&kResultPackageInterface1Id, kS_FALSE},
      {&kResultPackageInterface2Id, kS_FALSE},
      {&kResultPackageInterface3Id, kS_FALSE},
      {&kResultPackageServiceInterfaceId, kS_FALSE},
      {nullptr, kS_FALSE},
  };
  // Through the error-info table's own slot 3, as a client calls it.
  auto supports = reinterpret_cast<ComSupportsErrorInfoFn>(html_entry_com::kSupportErrorInfoTable[3]);
  for (const auto& c : cases) EXPECT_EQ(supports(nullptr, c.iid), c.expected);
}

using HtmlComTest = ProxyCallTest<he::kMethodCount, 2>;

// Each proxy of both interfaces: COM slot 7 + p, frame method 3 + p, the
// interface index, the property-get flag, class descriptor k and interface
// descriptor p, and one argument slot (type, direction, the value passed)
// per argument. Positions 22 and 23 exist on interface 2 only.
TEST_F(HtmlComTest, EachProxyReachesItsMethodWithItsSlots) {
  constexpr uint32_t kIn = 1, kOut = 2;
  using Slots = std::vector<std::pair<uint32_t, uint32_t>>;
  const Slots open = {{6, kIn}, {10, kIn}, {32, kOut}};
  const Slots openAt = {{6, kIn}, {6, kIn}, {10, kIn}, {32, kOut}};
  const Slots list = {{27, kOut}, {27, kOut}};
  const Slots add = {{11, kIn}, {11, kIn}, {11, kIn}};
  struct Row {
    unsigned k;
    int propertyGet;
    Slots slots;
  };
  const Row rows[24] = {
      {0, 1, {{32, kOut}}},  {1, 1, {{22, kOut}}},  {2, 1, {{26, kOut}}},  {3, 1, {{26, kOut}}},
      {4, 0, {{27, kOut}}},  {5, 1, {{18, kOut}}},  {6, 1, {{26, kOut}}},  {7, 1, {{26, kOut}}},
      {8, 0, open},          {9, 1, {{18, kOut}}},  {10, 1, {{26, kOut}}}, {11, 1, {{26, kOut}}},
      {12, 0, open},         {13, 1, {{18, kOut}}}, {14, 1, {{26, kOut}}}, {15, 1, {{26, kOut}}},
      {16, 0, open},         {17, 0, list},         {18, 0, openAt},       {19, 0, add},
      {20, 0, list},         {21, 0, openAt},
      {24, 0, {{11, kIn}, {11, kIn}, {11, kIn}, {11, kIn}}},
      {25, 0, {{27, kOut}, {27, kOut}, {27, kOut}}},
  };
  ASSERT_EQ(html_entry_com::Interface1::kEntryCount, 29u);
  ASSERT_EQ(html_entry_com::Interface2::kEntryCount, 31u);
  const uint64_t w[4] = {0x21, 0x2000, 0x3000, 0x4000};
  for (int iface = 0; iface < 2; ++iface) {
    const unsigned positions = iface == 0 ? 22 : 24;
    for (unsigned p = 0; p < positions; ++p) {
      SCOPED_TRACE(::testing::Message() << "interface " << iface + 1 << " position " << p);
      const Row& row = rows[p];
      void* self = &instance.objects[iface];
      void* fn = kInterfaceMap[iface].table[7 + p];
      ASSERT_NE(fn, nullptr);
      const ProxyCallSeen& call = seen();
      const int before = call.calls;
      HRESULT hr = kE_FAIL;
      switch (row.slots.size()) {
        case 1: hr = reinterpret_cast<HRESULT (*)(void*, uint64_t)>(fn)(self, w[0]); break;
        case 2: hr = reinterpret_cast<HRESULT (*)(void*, uint64_t, uint64_t)>(fn)(self, w[0], w[1]); break;
        case 3:
          hr = reinterpret_cast<HRESULT (*)(void*, uint64_t, uint64_t, uint64_t)>(fn)(self, w[0], w[1], w[2]);
          break;
        case 4:
          hr = reinterpret_cast<HRESULT (*)(void*, uint64_t, uint64_t, uint64_t, uint64_t)>(fn)(self, w[0], w[1],
                                                                                               w[2], w[3]);
          break;
      }
      EXPECT_EQ(hr, 0x1234) << "the call service's result";
      ASSERT_EQ(call.calls, before + 1);
      const CallFrame& f = call.frame;
      EXPECT_EQ(f.compRef, &instance.compRef);
      EXPECT_EQ(f.interfaceIndex, iface);
      EXPECT_EQ(f.methodNumber, static_cast<int16_t>(3 + p));
      EXPECT_EQ(f.propertyGet, row.propertyGet);
      EXPECT_EQ(f.callerLinkKind, 4);
      ASSERT_EQ(call.slots.size(), row.slots.size());
      for (unsigned a = 0; a < row.slots.size(); ++a) {
        EXPECT_EQ(call.slots[a].type, row.slots[a].first) << a;
        EXPECT_EQ(call.slots[a].direction, row.slots[a].second) << a;
        EXPECT_EQ(call.slots[a].value, w[a]) << a;
      }
      EXPECT_EQ(call.envelope.classMethod, &instance.classMethods[row.k + 3]);
      EXPECT_EQ(call.envelope.interfaceMethod, &instance.interfaceMethods[iface][p + 3]);
      EXPECT_EQ(call.envelope.comInterface, self);
    }
  }
}

}  // namespace
}  // namespace zor::testing
