// The wrappers of ResultPackageService in the real pubsvc module: their
// traces, call events, method descriptors and the outputs they clear.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/init_record.h"
#include "frame/transport_table.h"
#include "platform/host/locks.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "platform/host/parent_object.h"
#include "platform/host/values.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

std::string Hex(const void* p) {
  char text[24];
  // Prints the pointer as 16 zero-padded uppercase hex digits, the form the trace lines use for
  // compRef. The 24-byte buffer fits those digits and the terminator.
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

class ServiceWrapperTest : public ServiceModuleTest {
 protected:
  // Lines of method k's application logger at a level (-1: any).
  std::vector<std::string> Lines(unsigned k, int level = -1) {
    std::vector<std::string> out;
    // The logger name is a fixed prefix plus the loggerPath of method k.
    const std::string name = "App.ResultPackageService.ResultPackageService." + std::string(ps::kMethods[k].loggerPath);
    // Keeps lines whose logger matches exactly, and whose level matches unless level is negative.
    for (const auto& line : host().LoggedLines())
      if (line.logger == name && (level < 0 || line.level == level)) out.push_back(line.text);
    return out;
  }
  std::string Head(const char* what, const char* method) {
    // For example, Head("DOK CALL ", "ParentGet") gives "DOK CALL {compRef:<hex of
    // service_>}->ResultPackageService::ParentGet()".
    return std::string(what) + "{compRef:" + Hex(service_) + "}->ResultPackageService::" + method + "()";
  }
  // Indexes the class metadata's method table; the tests compare the result with
  // ctx()->currentMethod.
  const MethodDescriptor* Descriptor(unsigned entry) { return &serviceClass_->metadata->methods[entry]; }
};

TEST_F(ServiceWrapperTest, TextsOfInitParentGetAndThePackageIdAccessors) {
  // At level 2, Init writes a CALL and a RETURN line with trailing colons and nothing at level 3.
  // ParentGet writes its CALL at level 3 and a RETURN line carrying Parent=.
  standin::SetLoggerLevel(host(), "App.ResultPackageService", 2);
  // A second service, initialised with the texts on.
  InstanceHandle* other = nullptr;
  // A second service is used so that Init's lines carry its compRef, not service_'s, and it is
  // destroyed right after.
  ASSERT_EQ(kqObjectCreate(ctx(), &kResultPackageServiceClassId, &other), 0u);
  ASSERT_EQ(Call(other, ps::kInit, parent_), 0u);
  const std::string ref = Hex(other);
  EXPECT_EQ(Lines(ps::kInit, 2), (std::vector<std::string>{
                                     "DOK CALL {compRef:" + ref + "}->ResultPackageService::Init():",
                                     "DOK RETURN 0={compRef:" + ref + "}->ResultPackageService::Init():"}));
  EXPECT_TRUE(Lines(ps::kInit, 3).empty());
  Destroy(other);

  void* parent = nullptr;
  ASSERT_EQ(Service(ps::kParentGet, &parent), 0u);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(PackageOf(parent), parent_) << "the parent as its Utilities interface";
  // ParentGet handed back a reference, so it is released here.
  Release(parent);
  auto parentLines = Lines(ps::kParentGet);
  ASSERT_EQ(parentLines.size(), 2u);
  EXPECT_EQ(Lines(ps::kParentGet, 3), std::vector<std::string>{Head("DOK CALL ", "ParentGet")});
  // rfind at position 0 returning 0 is a starts-with check.
  EXPECT_EQ(parentLines[1].rfind(Head("DOK RETURN 0=", "ParentGet") + ": Parent=", 0), 0u) << parentLines[1];

  ASSERT_EQ(Service(ps::kPackageIdSet, int32_t{42}), 0u);
  auto setLines = Lines(ps::kPackageIdSet);
  ASSERT_EQ(setLines.size(), 2u);
  // PackageIdSet puts PackageId= and the value on its call line, and writes a bare RETURN at level
  // 3. PackageIdGet does the reverse.
  EXPECT_EQ(setLines[0].rfind(Head("DOK CALL ", "PackageIdSet") + ": PackageId=", 0), 0u) << setLines[0];
  EXPECT_NE(setLines[0].find("42"), std::string::npos) << setLines[0];
  EXPECT_EQ(Lines(ps::kPackageIdSet, 3), std::vector<std::string>{Head("DOK RETURN 0=", "PackageIdSet")});

  int32_t id = 0;
  ASSERT_EQ(Service(ps::kPackageIdGet, &id), 0u);
  EXPECT_EQ(id, 42);
  auto getLines = Lines(ps::kPackageIdGet);
  ASSERT_EQ(getLines.size(), 2u);
  EXPECT_EQ(getLines[0], Head("DOK CALL ", "PackageIdGet"));
  EXPECT_EQ(getLines[1].rfind(Head("DOK RETURN 0=", "PackageIdGet") + ": PackageId=", 0), 0u) << getLines[1];
  // No call here was refused, so no line may carry the "(early)" marker.
  for (const auto& line : ServiceTraces()) EXPECT_EQ(line.find("(early)"), std::string::npos) << line;
}

TEST_F(ServiceWrapperTest, RefusedCallsWriteTheEarlyTextAndClearOnlyParentAndRetval) {
  // With the primary task interrupted, each call below is refused with 8 and writes a CALL line
  // and an early RETURN line.
  standin::SetLoggerLevel(host(), "App.ResultPackageService", 3);
  standin::SetTaskInterrupt(host(), host().primaryTask(), true);
  // A nonzero sentinel shows whether a wrapper overwrote an output; it is never dereferenced.
  void* const sentinel = reinterpret_cast<void*>(uintptr_t{0x10});

  void* parent = sentinel;
  EXPECT_EQ(Service(ps::kParentGet, &parent), 8u);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(Lines(ps::kParentGet), (std::vector<std::string>{Head("DOK CALL ", "ParentGet"),
                                                             Head("DOK RETURN (early) 8=", "ParentGet")}));

  void* retval = sentinel;
  EXPECT_EQ(Service(ps::kCreateResultPackage, "d", "", static_cast<ValueArray*>(nullptr), &retval), 8u);
  EXPECT_EQ(retval, nullptr);
  retval = sentinel;
  EXPECT_EQ(Service(ps::kBrowseResultPackage, "QUEUE", "", static_cast<ValueArray*>(nullptr), &retval), 8u);
  EXPECT_EQ(retval, nullptr);

  // Outputs the wrappers leave as they are.
  int32_t id = 77;
  EXPECT_EQ(Service(ps::kPackageIdGet, &id), 8u);
  EXPECT_EQ(id, 77);
  InstanceHandle* package = static_cast<InstanceHandle*>(sentinel);
  InitRecord init{};
  EXPECT_EQ(Service(ps::kCreatePackage, &init, &package), 8u);
  EXPECT_EQ(package, sentinel);
  TransportEntry* entry = static_cast<TransportEntry*>(sentinel);
  StatusCode status = 5;
  EXPECT_EQ(Service(ps::kLookupTransport, "QUEUE", &entry, &status), 8u);
  EXPECT_EQ(entry, sentinel);
  EXPECT_EQ(status, 5u);
  retval = sentinel;
  EXPECT_EQ(Service(ps::kSendIt, static_cast<PackageRecord*>(nullptr), "QUEUE", static_cast<ValueArray*>(nullptr),
                    static_cast<ValueArray*>(nullptr), &retval),
            8u);
  EXPECT_EQ(retval, sentinel);
  // The interrupt is cleared so the next call reaches its implementation.
  standin::SetTaskInterrupt(host(), host().primaryTask(), false);

  // A failing implementation: the error form of the result text, retval null.
  ValueArray* threeColumns = Strings({{"A", "B", "C"}});
  retval = sentinel;
  // A one-row, three-column properties array is refused by the implementation with
  // kStatusPropertiesNotTwoColumns, and retval is set to null.
  EXPECT_EQ(Service(ps::kCreateResultPackage, "d", "", threeColumns, &retval), kStatusPropertiesNotTwoColumns);
  EXPECT_EQ(retval, nullptr);
  auto lines = Lines(ps::kCreateResultPackage);
  ASSERT_FALSE(lines.empty());
  // The status is printed as a signed decimal, hence the int32_t cast.
  EXPECT_EQ(lines.back().rfind("DOK RETURN " + std::to_string(static_cast<int32_t>(kStatusPropertiesNotTwoColumns)) +
                                   "={compRef:" + Hex(service_) + "}->ResultPackageService::CreateResultPackage(): text=",
                               0),
            0u)
      << lines.back();
  DestroyArray(threeColumns);
}

// Each row names a method, a call, whether a pair of call events is expected, and the descriptor
// entry left current. PackageIdGet and PackageIdSet share entry 11.
TEST_F(ServiceWrapperTest, EventsAndDescriptorsOfEachMethod) {
  // (method, call, events expected, descriptor entry)
  struct Row {
    unsigned k;
    std::function<StatusCode()> call;
    bool events;
    unsigned descriptor;
  };
  void* out = nullptr;
  int32_t id = 0;
  InstanceHandle* package = nullptr;
  TransportEntry* entry = nullptr;
  StatusCode status = 0;
  InitRecord init{};
  InstanceHandle* other = nullptr;
  // A fresh instance for the Init row, since service_ is already initialised.
  ASSERT_EQ(kqObjectCreate(ctx(), &kResultPackageServiceClassId, &other), 0u);
  void* sent = nullptr;
  // SendIt needs a real package record, taken from a package made here.
  ASSERT_EQ(Service(ps::kCreateResultPackage, "sent", "", static_cast<ValueArray*>(nullptr), &sent), 0u);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(PackageOf(sent), result_package_methods::kPackageAddr, &record), 0u);
  const Row rows[] = {
      {ps::kParentGet, [&] { return Service(ps::kParentGet, &out); }, true, 3},
      {ps::kBrowseResultPackage,
       [&] { return Service(ps::kBrowseResultPackage, "NONE", "", static_cast<ValueArray*>(nullptr), &out); }, true, 4},
      {ps::kCreateResultPackage,
       [&] { return Service(ps::kCreateResultPackage, "d", "", static_cast<ValueArray*>(nullptr), &out); }, true, 5},
      {ps::kDeleteResultPackage,
       [&] { return Service(ps::kDeleteResultPackage, "NONE", "", static_cast<ValueArray*>(nullptr)); }, true, 6},
      {ps::kInit, [&] { return Call(other, ps::kInit, parent_); }, false, 7},
      {ps::kCreatePackage, [&] { return Service(ps::kCreatePackage, &init, &package); }, false, 8},
      {ps::kLookupTransport, [&] { return Service(ps::kLookupTransport, "NONE", &entry, &status); }, false, 9},
      {ps::kSendIt,
       [&] {
         return Service(ps::kSendIt, record, "NONE", static_cast<ValueArray*>(nullptr),
                        static_cast<ValueArray*>(nullptr), static_cast<void**>(nullptr));
       },
       false, 10},
      {ps::kPackageIdGet, [&] { return Service(ps::kPackageIdGet, &id); }, true, 11},
      {ps::kPackageIdSet, [&] { return Service(ps::kPackageIdSet, int32_t{7}); }, true, 11},
      {ps::kRemoveEntry, [&] { return Service(ps::kRemoveEntry, package); }, false, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ps::kMethods[row.k].name);
    // Only the events this row's call adds are compared, so the slice starts at the earlier count.
    const size_t before = CallEventStates().size();
    row.call();
    const std::vector<int> all = CallEventStates();
    const std::vector<int> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Methods with events must add exactly states 2 then 1; the others must add none.
    const std::vector<int> expected = row.events ? std::vector<int>{2, 1} : std::vector<int>{};
    EXPECT_EQ(events, expected);
    // Methods that call a package's wrapper leave the package's descriptor.
    if (row.k != ps::kCreateResultPackage && row.k != ps::kCreatePackage) {
      EXPECT_EQ(ctx()->currentMethod, Descriptor(row.descriptor));
    }
    // These two hand back a reference in out. It is released and reset so the next row starts from
    // null.
    if (row.k == ps::kParentGet || row.k == ps::kCreateResultPackage) {
      Release(out);
      out = nullptr;
    }
  }
  ASSERT_NE(package, nullptr);
  Destroy(package);  // creation's reference; RemoveEntry gave back the table's
  Destroy(other);
  Release(sent);

  // The two that nest, refused before their implementation runs.
  standin::SetTaskInterrupt(host(), host().primaryTask(), true);
  EXPECT_EQ(Service(ps::kCreateResultPackage, "d", "", static_cast<ValueArray*>(nullptr), &out), 8u);
  EXPECT_EQ(ctx()->currentMethod, Descriptor(5));
  EXPECT_EQ(Service(ps::kCreatePackage, &init, &package), 8u);
  EXPECT_EQ(ctx()->currentMethod, Descriptor(8));
  standin::SetTaskInterrupt(host(), host().primaryTask(), false);
}

// Fails only the second ValueArray-sized value allocation. SendIt must return kStatusNoMemory with
// no trace lines, and without calling the queue module's Entry.
TEST_F(ServiceWrapperTest, FailingDestinationsReplacementEndsSendItQuietly) {
  standin::SetLoggerLevel(host(), "App.ResultPackageService", 2);
  int creations = 0;
  // Other sizes never fail and are not counted. With ++creations == 2, the first ValueArray
  // creation succeeds and the second fails.
  standin::SetValueFailure(host(), [&](int64_t size) {
    if (size != static_cast<int64_t>(sizeof(ValueArray))) return false;
    return ++creations == 2;
  });
  void* retval = nullptr;
  EXPECT_EQ(Service(ps::kSendIt, static_cast<PackageRecord*>(nullptr), "QUEUE", static_cast<ValueArray*>(nullptr),
                    static_cast<ValueArray*>(nullptr), &retval),
            kStatusNoMemory);
  // A count of 2 shows that the first replacement went through before the second one failed.
  EXPECT_EQ(creations, 2) << "properties were replaced first";
  EXPECT_TRUE(Lines(ps::kSendIt).empty()) << "no call text and no result text";
  EXPECT_TRUE(Calls("ZORPUBQ", "Entry").empty()) << "the implementation did not run";
  // The replacement made for properties was destroyed: no leak is reported.
}

}  // namespace
}  // namespace zor::testing
