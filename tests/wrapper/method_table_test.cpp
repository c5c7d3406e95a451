// The ResultPackage method table against the class's published contract:
// logger names and their request order, COM slot types, interface
// positions, trace texts, forms and cleared outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/CDOKrpkgci/result_package_class.h"
#include "src/CDOKrpkgci/result_package_methods.h"

namespace {

using namespace zor;
namespace rp = zor::result_package_methods;

// Keeps only the low byte of each of the n UTF-16 units, enough for comparing ASCII names; n
// bounds the read, so the text need not be terminated.
std::string Narrow(const char16_t* s, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

// The 74 logger names in the order the class requests them.
std::vector<std::string> RequestedLoggerNames() {
  // Replays the class's request sequence: the two class-level loggers first, then 2 * kMethodCount
  // requests that MethodLoggerRequest maps to a method index and an application or performance
  // flag.
  std::vector<std::string> names;
  names.push_back(Narrow(rp::kTable.appLogger, rp::kTable.appLoggerLength));
  names.push_back(Narrow(rp::kTable.perfLogger, rp::kTable.perfLoggerLength));
  for (unsigned n = 0; n < 2u * rp::kMethodCount; ++n) {
    LoggerRequest r = MethodLoggerRequest(rp::kTable, n);
    const MethodInfo& m = rp::kMethods[r.method];
    names.push_back(r.performance ? Narrow(m.perfLogger, m.perfLoggerLength)
                                  : Narrow(m.appLogger, m.appLoggerLength));
  }
  return names;
}

TEST(ResultPackageMethodTable, LoggerNamesInRequestOrder) {
  // Paths are listed by method index; AddEntry, AddFileEntry and AddHTMLEntry appear again at
  // indexes 32 to 34 with the same paths, so a logger name alone does not identify a method.
  const char* paths[36] = {
      "Container.Get", "Close", "CreationDateTime.Get", "ExpirationDateTime.Get", "Description.Get",
      "Abstract.Get", "NameValues.Get", "BrowseOnly.Get", "EntryCount.Get", "Transport.Get",
      "TransportInformation.Get", "GetProperties", "GetNameValuePairs", "ListEntries", "GetEntry",
      "AddEntry", "AddFileEntry", "AddHTMLEntry", "AddLibraryMemberEntry", "AddReferenceEntry",
      "AddViewerEntry", "ExpandViewer", "GetDependency", "Publish", "PublishReturningPackage", "Init",
      "RemoveEntry", "StreamDeleteNotify", "TrackStream", "EntryAddr", "PackageAddr", "TransportAddr",
      "AddEntry", "AddFileEntry", "AddHTMLEntry", "PackageExists.Get"};
  // Each path is expected as its application name directly followed by its performance name, which
  // fixes that this table's request order never swaps two requests.
  std::vector<std::string> expected = {"App.ResultPackage", "Perf.ARM.DOK.ResultPackage"};
  for (const char* p : paths) {
    expected.push_back(std::string("App.ResultPackage.ResultPackage.") + p);
    expected.push_back(std::string("Perf.ARM.DOK.ResultPackage.ResultPackage.") + p);
  }
  // 74 = the two class loggers plus one application and one performance logger for each of the 36
  // paths.
  EXPECT_EQ(LoggerRequestCount(rp::kTable), 74u);
  EXPECT_EQ(RequestedLoggerNames(), expected);
}

// Checks a sample of methods for their argument slot types in order, their property-getter flag,
// their position in each of the three interfaces and their descriptor index.
TEST(ResultPackageMethodTable, ComSlotTypesAndPositions) {
  struct Row {
    unsigned k;
    std::vector<int> slots;
    bool propertyGet;
    int position[3];  // per interface, -1 when absent
  };
  const std::vector<Row> rows = {
      {0, {32}, true, {0, 0, 0}},
      {1, {}, false, {1, 1, 1}},
      {2, {30}, true, {2, 2, 2}},
      {7, {18}, true, {7, 7, 7}},
      {8, {22}, true, {8, 8, 8}},
      {11, {27}, false, {11, 11, 11}},
      {13, {10, 27, 27, 27}, false, {13, 13, 13}},
      {14, {6, 32}, false, {14, 14, 14}},
      {16, {10, 10, 6, 10, 2, 10, 32}, false, {16, 16, 16}},
      {17, {10, 10, 6, 10, 10, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 32}, false, {17, 17, 17}},
      {18, {10, 10, 11, 10, 10, 10, 32}, false, {18, 18, 18}},
      {20, {10, 10, 11, 6, 10, 2, 10, 10, 32}, false, {20, 20, 20}},
      {23, {10, 11, 11}, false, {23, 23, 23}},
      {24, {10, 11, 11, 32}, false, {24, 24, 24}},
      {25, {0}, false, {-1, -1, -1}},
      {31, {0}, false, {-1, -1, -1}},
      {32, {16, 11, 32}, false, {-1, 25, 25}},
      {33, {10, 10, 11, 6, 10, 2, 10, 32}, false, {-1, 26, 26}},
      {34, {10, 10, 11, 6, 10, 10, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 32}, false, {-1, 27, 27}},
      {35, {18}, true, {-1, -1, 28}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.k);
    const MethodInfo& m = rp::kMethods[row.k];
    std::vector<int> slots;
    for (unsigned a = 0; a < m.argumentCount; ++a) slots.push_back(m.arguments[a].slotType);
    EXPECT_EQ(slots, row.slots);
    EXPECT_EQ((m.flags & kMethodPropertyGet) != 0, row.propertyGet);
    // Position -1 means absent; method 32 is missing from interface 0 but sits at 25 in interfaces
    // 1 and 2, right after the 25 methods all three share.
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(InterfacePositionOf(rp::kTable, i, row.k), row.position[i]);
    // Descriptor indexes run three ahead of method indexes, e.g. method 14 uses descriptor 17.
    EXPECT_EQ(m.descriptorIndex, row.k + 3);
  }
  EXPECT_EQ(rp::kTable.interfaceCount, 3u);
  // From the rows: interface 0 holds the 25 shared methods, interface 1 adds 32 to 34 at positions
  // 25 to 27, and interface 2 also adds 35 at 28.
  EXPECT_EQ(rp::kInterfaces[0].methodCount, 25u);
  EXPECT_EQ(rp::kInterfaces[1].methodCount, 28u);
  EXPECT_EQ(rp::kInterfaces[2].methodCount, 29u);
  // Methods 25 to 31 are on no interface; every other index is on at least one.
  for (unsigned k = 0; k < rp::kMethodCount; ++k) {
    EXPECT_EQ(MethodOnInterface(rp::kTable, k), k < 25 || k > 31) << k;
  }
}

// Derives every method's flags from its form: getters (0, 2 to 10, 35) leave before tracing and
// skip the logger check, while internal methods (25 to 31) raise no call events and trace no
// arguments.
TEST(ResultPackageMethodTable, FormsEventsAndClearedOutputs) {
  for (unsigned k = 0; k < rp::kMethodCount; ++k) {
    SCOPED_TRACE(k);
    const MethodInfo& m = rp::kMethods[k];
    const bool getter = k == 0 || (k >= 2 && k <= 10) || k == 35;
    const bool internal = k >= 25 && k <= 31;
    EXPECT_EQ((m.flags & kMethodLeaveBeforeTrace) != 0, getter);
    EXPECT_EQ((m.flags & kMethodLoggerCheck) != 0, !getter);
    EXPECT_EQ((m.flags & kMethodCallEvents) != 0, !internal);
    // Call values need a non-getter with arguments, result values only arguments, so Close, with
    // no arguments, has neither.
    EXPECT_EQ((m.flags & kMethodCallValues) != 0, !getter && m.argumentCount > 0);
    EXPECT_EQ((m.flags & kMethodResultValues) != 0, m.argumentCount > 0);
    for (unsigned a = 0; a < m.argumentCount; ++a) {
      const ArgumentInfo& arg = m.arguments[a];
      // Only outputs that carry a pointer (object, string or any array kind) are expected to be
      // cleared.
      const bool pointerOut = arg.direction == kArgOut &&
                              (arg.kind == ValueKind::Object || arg.kind == ValueKind::String || IsArrayKind(arg.kind));
      EXPECT_EQ((arg.flags & kArgCleared) != 0, pointerOut) << arg.name;
      EXPECT_EQ((arg.flags & kArgTraced) != 0, !internal) << arg.name;
      const bool properties = std::string(arg.name) == "properties" && arg.direction == kArgIn;
      const bool destinations = std::string(arg.name).rfind("destination", 0) == 0;
      const bool listing = m.index == rp::kListEntries && arg.direction == kArgOut;
      // Expected dimensions: 2 for an input named properties, 1 for a name starting with
      // destination or any ListEntries output, and 0 otherwise.
      EXPECT_EQ(arg.arrayDimensions, properties ? 2 : destinations || listing ? 1 : 0) << arg.name;
      // Array outputs name the element type they are made with.
      if (arg.direction == kArgOut && IsArrayKind(arg.kind)) {
        EXPECT_NE(arg.elementType, 0) << arg.name;
      }
    }
  }
  // ListEntries makes enumeration (13), string (10) and integer (6) arrays.
  const MethodInfo& listing = rp::kMethods[rp::kListEntries];
  EXPECT_EQ(listing.arguments[1].elementType, kElementInt32);
  EXPECT_EQ(listing.arguments[2].elementType, kElementString);
  EXPECT_EQ(listing.arguments[3].elementType, kElementInteger);
}

// Fixes GetEntry's four trace formats (call, early return, failed return with the error text,
// success) and the label written before its index argument.
TEST(ResultPackageMethodTable, TraceTexts) {
  const MethodInfo& get = rp::kMethods[rp::kGetEntry];
  EXPECT_EQ(Narrow(get.callFormat, get.callFormatLength), "DOK CALL {compRef:%p}->ResultPackage::GetEntry():");
  EXPECT_EQ(Narrow(get.earlyFormat, get.earlyFormatLength),
            "DOK RETURN (early) %d={compRef:%p}->ResultPackage::GetEntry()");
  EXPECT_EQ(Narrow(get.failedFormat, get.failedFormatLength),
            "DOK RETURN %d={compRef:%p}->ResultPackage::GetEntry(): text=%.*s");
  EXPECT_EQ(Narrow(get.successFormat, get.successFormatLength),
            "DOK RETURN 0={compRef:%p}->ResultPackage::GetEntry():");
  EXPECT_EQ(Narrow(get.arguments[0].label, get.arguments[0].labelLength), " index=");
  const MethodInfo& add2 = rp::kMethods[rp::kAddEntry_2];
  // The _2 suffix of the method name appears in its call trace.
  EXPECT_EQ(Narrow(add2.callFormat, add2.callFormatLength), "DOK CALL {compRef:%p}->ResultPackage::AddEntry_2():");
  // The class frame names the class and its source unit from the table
  // (its destructor and class-level traces are built from that name).
  static_assert(&ResultPackageClass::kName == &rp::kClassName);
  static_assert(&ResultPackageClass::kSourceUnit == &rp::kSourceUnit);
  // The table carries both names as plain C strings, unlike the UTF-16 logger names.
  EXPECT_STREQ(rp::kTable.className, "ResultPackage");
  EXPECT_STREQ(rp::kTable.sourceUnit, "src/CDOKrpkgci");
}

// The function types the table gives to the implementation slots, the
// wrappers and the in-process entries.
static_assert(std::is_same_v<ImplementationOf<rp::Method<rp::kGetEntry>>,
                             StatusCode (*)(ComponentImpl*, CallContext*, int64_t, void**)>);
// The entry takes the index as int32_t where the implementation takes int64_t.
static_assert(std::is_same_v<EntryOf<rp::Method<rp::kGetEntry>>,
                             StatusCode (*)(void*, CallContext*, int32_t, void**)>);
// At the wrapper every argument arrives as a uint64_t word, so GetEntry's wrapper takes two words
// and Close's none.
static_assert(std::is_same_v<WrapperOf<rp::Method<rp::kGetEntry>>,
                             StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t)>);
static_assert(std::is_same_v<WrapperOf<rp::Method<rp::kClose>>, StatusCode (*)(InstanceHandle*, CallContext*)>);
// Publish's implementation gets one string and two ValueArray pointers.
static_assert(std::is_same_v<ImplementationOf<rp::Method<rp::kPublish>>,
                             StatusCode (*)(ComponentImpl*, CallContext*, const char*, ValueArray*, ValueArray*)>);
static_assert(std::is_same_v<ImplementationOf<rp::Method<rp::kRemoveEntry>>,
                             StatusCode (*)(ComponentImpl*, CallContext*, int64_t, InstanceHandle*)>);
static_assert(std::is_same_v<EntryOf<rp::Method<rp::kAddFileEntry>>,
                             StatusCode (*)(void*, CallContext*, const char*, const char*, int32_t, const char*,
                                            uint8_t, const char*, void**)>);

}  // namespace
