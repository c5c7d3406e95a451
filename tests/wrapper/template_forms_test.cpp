// The wrapper template in the forms the other object classes use, on a
// small test class of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/method_wrapper.h"
#include "frame/value_array.h"
#include "platform/host/loggers.h"
#include "platform/host/object_service.h"
#include "platform/host/trace_values.h"
#include "tests/support/host_test.h"
#include "tests/wrapper/wrapper_fixture.h"

// These macros drive one expansion of method_table_gen.h into test_class_methods from the rows of
// the .def file; they are undefined right after it.
#define ZOR_MT_NAMESPACE test_class_methods
#define ZOR_MT_CLASS "TestClass"
#define ZOR_MT_UNIT "tests/wrapper"
#define ZOR_MT_ROWS "tests/wrapper/test_class_methods.def"
// Request n takes entry n of this list, where entry 2m is method m's application logger and 2m+1
// its performance logger; swapping 7 and 8 makes request 7 method 4's application logger and
// request 8 method 3's performance logger.
#define ZOR_MT_LOGGER_ORDER {0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11}
#include "frame/method_table_gen.h"
#undef ZOR_MT_NAMESPACE
#undef ZOR_MT_CLASS
#undef ZOR_MT_UNIT
#undef ZOR_MT_ROWS
#undef ZOR_MT_LOGGER_ORDER

namespace zor::testing {
namespace {

namespace tc = zor::test_class_methods;

// Argument words of each implementation call in call order; SetUp clears them.
std::vector<std::vector<uint64_t>> g_calls;
// When set, it decides each call's status and may read its words; when empty, calls answer 0.
std::function<StatusCode(unsigned, std::vector<uint64_t>&)> g_behaviour;

template <unsigned K, typename List>
struct Impl;
template <unsigned K, typename... A>
struct Impl<K, TypeList<A...>> {
  // The parameter list comes from the table's Arguments list, so the pointer stored in the slot
  // has the type the wrapper calls through. The behaviour runs before the call is recorded.
  static StatusCode Fn(ComponentImpl*, CallContext*, A... args) {
    std::vector<uint64_t> words{ToWord(args)...};
    StatusCode status = g_behaviour ? g_behaviour(K, words) : 0;
    g_calls.push_back(words);
    return status;
  }
};
// The fold expression stores one Fn instance per method index into the slot array.
template <std::size_t... K>
void FillImpl(void** slots, std::index_sequence<K...>) {
  ((slots[K] = reinterpret_cast<void*>(&Impl<K, typename tc::Method<K>::Arguments>::Fn)), ...);
}

class TemplateFormsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_calls.clear();
    g_behaviour = nullptr;
    LoggerFactory* factory = standin::KernelLoggers(host());
    // Loggers are requested in the table's order but stored at their method's index, so the
    // wrapper finds method m's loggers at slot m whatever the order.
    for (unsigned n = 0; n < 2 * tc::kMethodCount; ++n) {
      LoggerRequest r = MethodLoggerRequest(tc::kTable, n);
      const MethodInfo& m = tc::kMethods[r.method];
      (r.performance ? perf_ : app_)[r.method] =
          r.performance ? factory->loggerGet(factory, m.perfLogger, m.perfLoggerLength)
                        : factory->loggerGet(factory, m.appLogger, m.appLoggerLength);
    }
    classData_.appLoggers = app_;
    classData_.perfLoggers = perf_;
    metadata_.methods = descriptors_;
    classObject_.classData = &classData_;
    classObject_.metadata = &metadata_;
    FillImpl(implementations_, std::make_index_sequence<tc::kMethodCount>{});
    memory_ = host().NewMemoryContext(host().NewAllocator("test class").get());
    component_.implementations = implementations_;
    component_.memory = memory_;
    compRef_.classObject = &classObject_;
    compRef_.component = &component_;
    compRef_.lock.tag = kHostLockFastTag;
    context_ = std::make_unique<WrapperCallContext>(host());
    standin::SetErrorText(*context_, u"bad");
    standin::SetLoggerLevel(host(), "App.TestClass", 2);
  }
  void TearDown() override {
    context_.reset();
    HostTest::TearDown();
  }
  // Every argument is cast to a uint64_t word, the wrapper's calling form, so tests pass pointers
  // as uintptr_t.
  template <unsigned K, typename... A>
  StatusCode Call(A... words) {
    return MethodWrapper<tc::Table, K>::Call(&compRef_, *context_, static_cast<uint64_t>(words)...);
  }
  // Each line is prefixed with its level, as in "2:DOK CALL ...".
  std::vector<std::string> Lines(unsigned k) {
    std::vector<std::string> lines;
    std::string name = "App.TestClass.TestClass." + std::string(tc::kMethods[k].loggerPath);
    for (const auto& l : host().LoggedLines())
      if (l.logger == name) lines.push_back(std::to_string(l.level) + ":" + l.text);
    return lines;
  }
  std::string Ref() const {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&compRef_)));
    return text;
  }

  Logger* app_[tc::kMethodCount] = {};
  Logger* perf_[tc::kMethodCount] = {};
  ClassData classData_{};
  ClassMetadata metadata_{};
  MethodDescriptor descriptors_[12]{};
  ClassObject classObject_{};
  void* implementations_[tc::kMethodCount] = {};
  MemoryContext* memory_ = nullptr;
  ComponentImpl component_{};
  InstanceHandle compRef_{};
  std::unique_ptr<WrapperCallContext> context_;
};

TEST_F(TemplateFormsTest, LoggerRequestOrderOfItsOwn) {
  std::vector<std::string> order;
  for (unsigned n = 0; n < 2 * tc::kMethodCount; ++n) {
    LoggerRequest r = MethodLoggerRequest(tc::kTable, n);
    order.push_back(std::to_string(r.method) + (r.performance ? "P" : "A"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0A", "0P", "1A", "1P", "2A", "2P", "3A", "4A", "3P", "4P", "5A", "5P"}));
}

// The setter traces its value as PackageId=9 only on the call line; the return line carries no
// values and is written at level 3.
TEST_F(TemplateFormsTest, PropertySetterTracesItsValueOnTheCallOnly) {
  EXPECT_EQ(Call<tc::kPackageIdSet>(int64_t{9}), 0u);
  EXPECT_EQ(Lines(tc::kPackageIdSet),
            (std::vector<std::string>{"2:DOK CALL {compRef:" + Ref() + "}->TestClass::PackageIdSet(): PackageId=9",
                                      "3:DOK RETURN 0={compRef:" + Ref() + "}->TestClass::PackageIdSet()"}));
  // The setter records descriptor 7, the one PackageIdGet uses.
  EXPECT_EQ(context_->get()->currentMethod, &descriptors_[7]) << "PackageIdSet shares PackageIdGet's descriptor";
}

// Init passes all four words to its implementation, but the call trace shows only index and
// encoding.
TEST_F(TemplateFormsTest, WordsAreNotTracedValuesAre) {
  int64_t package = 0x4242;
  EXPECT_EQ(Call<tc::kInit>(package, int64_t{4}, reinterpret_cast<uintptr_t>("utf-8"), int64_t{1}), 0u);
  EXPECT_EQ(Lines(tc::kInit),
            (std::vector<std::string>{"2:DOK CALL {compRef:" + Ref() + "}->TestClass::Init(): index=4 encoding=\"utf-8\"",
                                      "2:DOK RETURN 0={compRef:" + Ref() + "}->TestClass::Init():"}));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], (std::vector<uint64_t>{0x4242, 4, reinterpret_cast<uintptr_t>("utf-8"), 1}));
}

// Each null word passed for an array argument reaches the implementation as a ValueArray with one
// column and is traced as [0x1]().
TEST_F(TemplateFormsTest, ArraysOf32BitValuesAreReplacedWithTheirElementType) {
  std::vector<uint32_t> columns;
  g_behaviour = [&](unsigned, std::vector<uint64_t>& w) {
    for (int i : {0, 1}) columns.push_back(FromWord<ValueArray*>(w[i])->columns);
    return StatusCode{0};
  };
  EXPECT_EQ(Call<tc::kAddCompanions>(uint64_t{0}, uint64_t{0}), 0u);
  EXPECT_EQ(columns, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(Lines(tc::kAddCompanions)[0],
            "2:DOK CALL {compRef:" + Ref() + "}->TestClass::AddCompanions(): type=[0x1]() name=[0x1]()");
}

// When the call fails with 0x80000001, SendIt's output keeps 0x77, while ParentGet's output is set
// to null.
TEST_F(TemplateFormsTest, OutputWithoutClearFlagKeepsItsValueOnFailure) {
  g_behaviour = [](unsigned, std::vector<uint64_t>&) { return StatusCode{0x80000001u}; };
  void* retval = reinterpret_cast<void*>(uintptr_t{0x77});
  EXPECT_EQ(Call<tc::kSendIt>(reinterpret_cast<uintptr_t>("ARCHIVE"), reinterpret_cast<uintptr_t>(&retval)),
            0x80000001u);
  EXPECT_EQ(retval, reinterpret_cast<void*>(uintptr_t{0x77}));
  void* parent = reinterpret_cast<void*>(uintptr_t{0x78});
  EXPECT_EQ(Call<tc::kParentGet>(reinterpret_cast<uintptr_t>(&parent)), 0x80000001u);
  EXPECT_EQ(parent, nullptr);
}

}  // namespace
}  // namespace zor::testing
