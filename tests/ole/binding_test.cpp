// The IUnknown and IDispatch members of the COM tables: reference counts,
// QueryInterface and the last Release inside "COM MTA" (with the host's
// abort), GetTypeInfo with its cache, GetIDsOfNames and Invoke.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "tests/ole/com_fixture.h"

namespace zor::testing {
namespace {

// Each test gets a fresh registered type library, one ComInstance and the host doubles; the
// instance's wrapper starts with one reference, so the first Release that reaches zero is handed
// to the host.
class ComBindingTest : public HostTest {
 protected:
  // HostTest::SetUp runs first so the kernel exists before Install writes the doubles' entries
  // into it; InstallServer then points the instance's server hooks at the same doubles.
  void SetUp() override {
    HostTest::SetUp();
    doubles.Install(host().kernel());
    doubles.InstallServer(&instance.server);
  }
  void TearDown() override {
    // The cached type information is given back first, so the reference check below sees only what
    // a test itself failed to release.
    instance.DropTypeInfo();
    // library is null when a test reset it to leave the type library unregistered, and there is
    // nothing to check then.
    if (library) {
      EXPECT_EQ(library->registration.liveReferences(), 0) << "type library references left";
    }
    HostTest::TearDown();
  }

  // Its constructor registers the component type library; resetting it unregisters the library for
  // the whole test.
  std::unique_ptr<RegisteredTypeLibrary> library = std::make_unique<RegisteredTypeLibrary>();
  ComInstance instance;
  ComHostDoubles doubles;
};

using Trace = std::vector<std::string>;

// ---------------------------------------------------------------- counts

TEST_F(ComBindingTest, AddRefAndReleaseCountWithoutTheHostUntilZero) {
  // All four interface objects share one wrapper count starting at 1, so the calls below move it
  // 1, 2, 3, 2, 1 whichever interface is used.
  void* iface = instance.iface(0);
  EXPECT_EQ(CallAddRef(iface), 2u);
  EXPECT_EQ(CallAddRef(instance.iface(3)), 3u);  // one count for every interface of the instance
  EXPECT_EQ(CallRelease(instance.iface(1)), 2u);
  EXPECT_EQ(CallRelease(iface), 1u);
  EXPECT_EQ(doubles.enters, 0) << "a Release that leaves a count never enters COM MTA";
  EXPECT_TRUE(doubles.trace.empty());
}

TEST_F(ComBindingTest, LastReleaseHandsTheWrapperBackInsideComMta) {
  // The count drops from 1 to 0, so the release goes to the host: enter, attach, a call context
  // with an area of size 224, the wrapper release, then the context and its monitor are released
  // and the entry is undone in reverse order. The status the wrapper release returns is not
  // examined.
  EXPECT_EQ(CallRelease(instance.iface(2)), 0u);
  EXPECT_EQ(doubles.trace, (Trace{"enter COM MTA sink", "attach", "context 224", "wrapper-release", "release-context",
                                  "release-monitor", "detach", "leave"}));
}

TEST_F(ComBindingTest, ContextThatKeepsItsMonitorReleasesOnlyItself) {
  // The context double then carries flag 0x04000000, and the trace below lacks the monitor
  // release.
  doubles.contextKeepsMonitor = true;
  EXPECT_EQ(CallRelease(instance.iface(0)), 0u);
  EXPECT_EQ(doubles.trace,
            (Trace{"enter COM MTA sink", "attach", "context 224", "wrapper-release", "release-context", "detach", "leave"}));
}

// Each failing step of the host entry: QueryInterface gives E_FAIL, the
// last Release its count 0, and what was acquired is given back.
TEST_F(ComBindingTest, HostEntryFailuresReleaseWhatWasAcquired) {
  struct Case {
    const char* name;
    bool enterFails, attachFails;
    StatusCode contextStatus;
    Trace queryTrace;
  };
  // Each failure ends the entry at that step and only what succeeded is undone: a failed enter
  // leaves nothing to leave, a failed attach is followed by leave, and a failed context (status
  // 0x803FE053) by detach and leave, with no context release.
  const Case cases[] = {
      {"thread context", true, false, 0, {"enter COM MTA sink"}},
      {"attachment", false, true, 0, {"enter COM MTA sink", "attach", "leave"}},
      {"call context", false, false, 0x803FE053u, {"enter COM MTA sink", "attach", "context 224", "detach", "leave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles.enterFails = c.enterFails;
    doubles.attachFails = c.attachFails;
    doubles.contextStatus = c.contextStatus;

    doubles.trace.clear();
    // A non-null starting value; only the HRESULT and the trace are checked.
    void* result = &instance;
    EXPECT_EQ(CallQueryInterface(instance.iface(0), kResultPackageInterface2Id, &result), kE_FAIL);
    EXPECT_EQ(doubles.trace, c.queryTrace);

    doubles.trace.clear();
    // The previous Release brought the count to 0, so it is set back to 1 for this Release to be
    // the last again.
    instance.wrapper.refCount = 1;
    EXPECT_EQ(CallRelease(instance.iface(0)), 0u);
    EXPECT_EQ(doubles.trace, c.queryTrace) << "the host is not told of the release";
  }
}

TEST_F(ComBindingTest, QueryInterfaceAnswersFromTheComServer) {
  struct Case {
    const char* name;
    StatusCode status;
    int32_t found;
    HRESULT expected;
    bool converted;
  };
  // A host status goes through the server's conversion: 0x8003C123 keeps its low 16 bits, 0xC123,
  // under 0xA0000000, giving 0xA000C123. A query that succeeds without finding the interface gives
  // E_NOINTERFACE with no conversion.
  const Case cases[] = {
      {"found", 0, 1, kS_OK, false},
      {"not offered", 0, 0, kE_NOINTERFACE, false},
      {"host failure", 0x8003C123u, 0, static_cast<HRESULT>(0xA000C123u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles.trace.clear();
    doubles.queryStatus = c.status;
    doubles.queryFound = c.found;
    int other = 0;
    // The query double writes this address into the result only when its status is 0 and it found
    // the interface.
    doubles.queryResult = &other;
    void* result = nullptr;
    EXPECT_EQ(CallQueryInterface(instance.iface(1), kResultPackageInterface3Id, &result), c.expected);
    if (c.expected == kS_OK) {
      EXPECT_EQ(result, &other);
    }
    // After every outcome the context and monitor are released and the thread detached and left;
    // the conversion, if any, sits between query and release.
    Trace expected = {"enter COM MTA sink", "attach", "context 224", "query"};
    if (c.converted) expected.push_back("convert");
    for (const char* step : {"release-context", "release-monitor", "detach", "leave"}) expected.push_back(step);
    EXPECT_EQ(doubles.trace, expected);
  }
}

TEST_F(ComBindingTest, HostAbortInQueryInterfaceWritesTheMessageAndReturnsEFail) {
  // The query double longjmps through Abort once, writing number 7 and the message into the attach
  // block; the message is printed at severity 2 with a %hs format, nothing is reported, and the
  // entry is still undone in order.
  doubles.abortsInQuery = 1;
  doubles.abortNumber = 7;
  doubles.abortMessage = "the host gave up";
  void* result = nullptr;
  EXPECT_EQ(CallQueryInterface(instance.iface(0), kResultPackageInterface1Id, &result), kE_FAIL);
  ASSERT_EQ(doubles.printed.size(), 1u);
  EXPECT_EQ(doubles.printed[0].severity, 2);
  EXPECT_EQ(doubles.printed[0].format, u"%hs");
  EXPECT_EQ(doubles.printed[0].text, "the host gave up");
  EXPECT_TRUE(doubles.reported.empty());
  EXPECT_EQ(doubles.trace, (Trace{"enter COM MTA sink", "attach", "context 224", "query", "print", "release-context",
                                  "release-monitor", "detach", "leave"}));
}

TEST_F(ComBindingTest, AbortWhileTheAbortMessageIsWrittenReportsItsNumber) {
  doubles.abortsInQuery = 1;
  doubles.abortsInPrint = 1;
  // Print aborts before it records anything, so nothing is printed; the second abort carries 41 +
  // 1 = 42, which comes back as a report with status kStatusAbortDuringAbort.
  doubles.abortNumber = 41;  // the second abort carries 42
  void* result = nullptr;
  EXPECT_EQ(CallQueryInterface(instance.iface(0), kResultPackageInterface1Id, &result), kE_FAIL);
  EXPECT_TRUE(doubles.printed.empty());
  ASSERT_EQ(doubles.reported.size(), 1u);
  EXPECT_EQ(doubles.reported[0].severity, 2);
  EXPECT_EQ(static_cast<uint32_t>(doubles.reported[0].status), kStatusAbortDuringAbort);
  EXPECT_EQ(doubles.reported[0].argument, 42);
  EXPECT_EQ(doubles.trace.back(), "leave");
}

TEST_F(ComBindingTest, HostAbortInTheLastReleaseStillReturnsZero) {
  doubles.abortsInQuery = 1;  // the wrapper release aborts
  doubles.abortMessage = "abort in release";
  // The abort's message is printed, yet the last Release still returns 0 and still releases the
  // context and the monitor.
  EXPECT_EQ(CallRelease(instance.iface(1)), 0u);
  ASSERT_EQ(doubles.printed.size(), 1u);
  EXPECT_EQ(doubles.printed[0].text, "abort in release");
  EXPECT_EQ(doubles.trace, (Trace{"enter COM MTA sink", "attach", "context 224", "wrapper-release", "print",
                                  "release-context", "release-monitor", "detach", "leave"}));
}

// ---------------------------------------------------------------- type information

TEST_F(ComBindingTest, GetTypeInfoCountIsOne) {
  uint32_t count = 0;
  // There is no typed helper for GetTypeInfoCount, so the entry is read from the interface's table
  // by its index.
  auto fn = reinterpret_cast<ComGetTypeInfoCountFn>(Entries(instance.iface(0))[kComGetTypeInfoCount]);
  EXPECT_EQ(fn(instance.iface(0), &count), kS_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ComBindingTest, GetTypeInfoRefusesOtherIndexesAndANullAddress) {
  // A non-null value that is never dereferenced, to see whether the out-pointer gets written.
  auto* untouched = reinterpret_cast<ComTypeInfo*>(uintptr_t{0x1234});
  ComTypeInfo* info = untouched;
  // Index 1 is refused before the out-pointer is cleared, and a null out-pointer gives E_POINTER;
  // neither call loads the library.
  EXPECT_EQ(CallGetTypeInfo(instance.iface(0), 1, 0x0409, &info), kTYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, untouched);
  EXPECT_EQ(CallGetTypeInfo(instance.iface(0), 0, 0x0409, nullptr), kE_POINTER);
  EXPECT_EQ(library->registration.loads(), 0);
}

TEST_F(ComBindingTest, LocaleChoosesTheLibraryLanguage) {
  struct Case {
    uint32_t lcid;
    HRESULT expected;
    int loads;
    uint32_t locale;
  };
  // 0x0409 and 0x0809 load the library with locale 9, 0x0000 and 0x0400 with locale 0, and 0x0809
  // with 0x10000 added still loads with 9; 0x0407 is refused with no load.
  const Case cases[] = {
      {0x0409, kS_OK, 1, 9}, {0x0809, kS_OK, 1, 9}, {0x0000, kS_OK, 1, 0},
      {0x0407, kDISP_E_UNKNOWNLCID, 0, 0}, {0x0400, kS_OK, 1, 0}, {0x0809 | 0x10000, kS_OK, 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    // A fresh instance per case has an empty cache, so each accepted locale causes a load; the
    // doubles' server hooks are moved to it.
    ComInstance object;
    doubles.InstallServer(&object.server);
    const int before = library->registration.loads();
    auto* untouched = reinterpret_cast<ComTypeInfo*>(uintptr_t{0x1234});
    ComTypeInfo* info = untouched;
    EXPECT_EQ(CallGetTypeInfo(object.iface(2), 0, c.lcid, &info), c.expected);
    EXPECT_EQ(library->registration.loads() - before, c.loads);
    if (c.loads != 0) {
      EXPECT_EQ(library->registration.loadLocales().back(), c.locale);
    }
    if (c.expected == kS_OK) {
      ASSERT_NE(info, nullptr);
      // Gives back the caller's reference; DropTypeInfo below gives back the one the object
      // cached.
      info->table->Release(info);
    } else {
      EXPECT_EQ(info, nullptr) << "the address is cleared before the locale is checked";
    }
    object.DropTypeInfo();
  }
}

TEST_F(ComBindingTest, TypeInformationIsLoadedOnceAndKeptByTheObject) {
  ComTypeInfo* first = nullptr;
  ComTypeInfo* second = nullptr;
  // The first call loads with the locale and fills object 1's cache; the second, with locale 0, is
  // answered from the cache without a load.
  ASSERT_EQ(CallGetTypeInfo(instance.iface(1), 0, 0x0409, &first), kS_OK);
  const int afterFirst = library->registration.liveReferences();
  ASSERT_EQ(CallGetTypeInfo(instance.iface(1), 0, 0, &second), kS_OK);
  EXPECT_EQ(library->registration.loads(), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(instance.objects[1].typeInfo, first);
  EXPECT_EQ(library->registration.liveReferences(), afterFirst + 1) << "each caller gets its own reference";
  first->table->Release(first);
  second->table->Release(second);
  EXPECT_EQ(library->registration.liveReferences(), 1) << "the cache keeps one reference, the library none";
}

// Another thread fills the cache while this one loads: this one's
// reference is given back and the winner's type information is used.
struct Winner {
  // The object whose cache slot the hook fills while GetTypeInfo on that object is loading.
  ComInterfaceObject* object;
  // Stored without an added reference, so the reference taken for it becomes the cache's.
  ComTypeInfo* info;
};
// Runs through the load hook: puts the winner's type information in the cache slot and clears the
// hook so it acts on this one load only.
void InstallWinner(void* argument) {
  auto* winner = static_cast<Winner*>(argument);
  winner->object->typeInfo = winner->info;
  SetLoadRegTypeLibHook(nullptr, nullptr);
}

TEST_F(ComBindingTest, CacheInstallLoserGivesItsReferenceBack) {
  ComTypeInfo* winnerInfo = nullptr;
  ComInstance other;
  ASSERT_EQ(CallGetTypeInfo(other.iface(0), 0, 0, &winnerInfo), kS_OK);  // a reference for the cache
  // Counts other's cached reference and the one winnerInfo holds.
  const int before = library->registration.liveReferences();
  Winner winner{&instance.objects[0], winnerInfo};
  SetLoadRegTypeLibHook(&InstallWinner, &winner);
  ComTypeInfo* info = nullptr;
  // This load finds the slot already filled, gives back its own reference and answers with the
  // winner's type information, adding one reference for the caller.
  ASSERT_EQ(CallGetTypeInfo(instance.iface(0), 0, 0x0409, &info), kS_OK);
  EXPECT_EQ(info, winnerInfo);
  EXPECT_EQ(instance.objects[0].typeInfo, winnerInfo);
  EXPECT_EQ(library->registration.liveReferences(), before + 1) << "only the caller's reference was added";
  info->table->Release(info);
  // winnerInfo's own reference now belongs to instance's object 0 and is given back by TearDown.
  other.DropTypeInfo();
}

TEST_F(ComBindingTest, EachInterfaceGetsItsOwnTypeInformation) {
  ComTypeInfo* infos[3] = {};
  // Each interface object fills its own cache slot, so the three type informations are distinct.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CallGetTypeInfo(instance.iface(i), 0, 0, &infos[i]), kS_OK);
  EXPECT_NE(infos[0], infos[1]);
  EXPECT_NE(infos[1], infos[2]);
  int32_t dispId = 0;
  // PackageExistsGet is a member of interface 3 only.
  char16_t* names[1] = {const_cast<char16_t*>(u"PackageExistsGet")};
  EXPECT_EQ(infos[1]->table->GetIDsOfNames(infos[1], names, 1, &dispId), kDISP_E_UNKNOWNNAME);
  EXPECT_EQ(infos[2]->table->GetIDsOfNames(infos[2], names, 1, &dispId), kS_OK);
  EXPECT_EQ(dispId, 29);
  for (auto* info : infos) info->table->Release(info);
}

TEST_F(ComBindingTest, GetIDsOfNamesNeedsTheNullInterfaceId) {
  int32_t dispId = 0;
  // Only the null interface id is accepted; any other id is refused before anything is loaded.
  EXPECT_EQ(CallGetIDsOfNames(instance.iface(0), kResultPackageInterface1Id, u"Publish", &dispId),
            kDISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(library->registration.loads(), 0) << "nothing is loaded for a foreign interface id";
  // The name matches without regard to case.
  EXPECT_EQ(CallGetIDsOfNames(instance.iface(0), kNullGuid, u"publish", &dispId), kS_OK);
  EXPECT_EQ(dispId, 24);  // position 23 + 1
  EXPECT_EQ(CallGetIDsOfNames(instance.iface(0), kNullGuid, u"EntryCount", &dispId), kS_OK);
  EXPECT_EQ(dispId, 9);
  EXPECT_EQ(CallGetIDsOfNames(instance.iface(0), kNullGuid, u"NoSuchMethod", &dispId), kDISP_E_UNKNOWNNAME);
  // An unknown name sets the id to -1 rather than leaving it as it was.
  EXPECT_EQ(dispId, -1);
  // One load serves all three lookups through the cache.
  EXPECT_EQ(library->registration.loads(), 1);
}

TEST_F(ComBindingTest, NamesAndMemberIdsAtTheEdgesOfTheTypeInformation) {
  // A name is found whatever its case, but not a prefix, an extension or
  // the empty name.
  struct NameCase {
    const char16_t* name;
    HRESULT hr;
    int32_t dispId;
  };
  const NameCase names[] = {
      {u"ENTRYCOUNT", kS_OK, 9},           {u"entryCOUNT", kS_OK, 9},
      {u"EntryCoun", kDISP_E_UNKNOWNNAME, -1}, {u"EntryCounts", kDISP_E_UNKNOWNNAME, -1},
      {u"", kDISP_E_UNKNOWNNAME, -1},
  };
  for (const NameCase& c : names) {
    // Each char16_t unit is narrowed to char, which is enough for these ASCII names.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    int32_t dispId = 0;
    EXPECT_EQ(CallGetIDsOfNames(instance.iface(0), kNullGuid, c.name, &dispId), c.hr);
    EXPECT_EQ(dispId, c.dispId);
  }
  // Member ids run from 1 to the interface's member count. A named argument
  // makes a found member fail without being called.
  const auto count = static_cast<int32_t>(rp::kTable.interfaces[0].methodCount);
  DISPID namedId = 0;
  VARIANT argument;
  VariantInit(&argument);
  // One argument, also named, with id 0: cArgs and cNamedArgs are both 1.
  DISPPARAMS named{&argument, &namedId, 1, 1};
  VARIANT result;
  VariantInit(&result);
  // Ids 1 and count reach a member and fail on the named argument; count + 1, 0, -1 and the
  // smallest int32_t lie outside 1..count.
  const std::pair<int32_t, HRESULT> ids[] = {{1, kDISP_E_PARAMNOTFOUND},     {count, kDISP_E_PARAMNOTFOUND},
                                             {count + 1, kDISP_E_MEMBERNOTFOUND}, {0, kDISP_E_MEMBERNOTFOUND},
                                             {-1, kDISP_E_MEMBERNOTFOUND},
                                             {std::numeric_limits<int32_t>::min(), kDISP_E_MEMBERNOTFOUND}};
  for (const auto& [dispId, hr] : ids) {
    SCOPED_TRACE(dispId);
    EXPECT_EQ(CallInvoke(instance.iface(0), dispId, kNullGuid, DISPATCH_METHOD, &named, &result), hr);
  }
}

// GetIDsOfNames and Invoke use the object's cached type information
// without taking a reference of their own: the cache's one reference is
// all that is left after many calls, and the locale is checked on every
// call, before and after the cache is filled.
TEST_F(ComBindingTest, NamesAndInvokeBorrowTheCachedTypeInformation) {
  void* iface = instance.iface(0);
  auto getIds = reinterpret_cast<ComGetIDsOfNamesFn>(Entries(iface)[kComGetIDsOfNames]);
  auto invoke = reinterpret_cast<ComInvokeFn>(Entries(iface)[kComInvoke]);
  char16_t* names[1] = {const_cast<char16_t*>(u"EntryCount")};
  int32_t dispId = 0;
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  // A refused locale fails before the type information is loaded.
  EXPECT_EQ(getIds(iface, &kNullGuid, names, 1, 0x0407, &dispId), kDISP_E_UNKNOWNLCID);
  EXPECT_EQ(library->registration.loads(), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(getIds(iface, &kNullGuid, names, 1, 0x0409, &dispId), kS_OK);
    // 999 lies outside the interface's members.
    EXPECT_EQ(invoke(iface, 999, &kNullGuid, 0x0409, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              kDISP_E_MEMBERNOTFOUND);
  }
  EXPECT_EQ(dispId, 9);
  EXPECT_EQ(library->registration.loads(), 1);
  EXPECT_EQ(library->registration.liveReferences(), 1) << "only the cache holds the type information";
  EXPECT_EQ(getIds(iface, &kNullGuid, names, 1, 0x0407, &dispId), kDISP_E_UNKNOWNLCID);
  // With the cache filled the locale is still refused, for Invoke with the valid id 9 too.
  EXPECT_EQ(invoke(iface, 9, &kNullGuid, 0x0407, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            kDISP_E_UNKNOWNLCID);
  EXPECT_EQ(library->registration.liveReferences(), 1);
}

TEST_F(ComBindingTest, InvokeClearsTheErrorInformationAndNeedsTheNullInterfaceId) {
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  // Counts SetErrorInfo calls so far; the difference shows whether Invoke cleared the error
  // information.
  const int callsBefore = SetErrorInfoCalls();
  EXPECT_EQ(CallInvoke(instance.iface(0), 2, kResultPackageInterface1Id, DISPATCH_METHOD, &none, &result),
            kDISP_E_UNKNOWNINTERFACE);
  // A foreign interface id is refused before the error information is touched.
  EXPECT_EQ(SetErrorInfoCalls(), callsBefore);
  // A member the type information does not have: the error information is
  // cleared before the type information answers.
  EXPECT_EQ(CallInvoke(instance.iface(0), 999, kNullGuid, DISPATCH_METHOD, &none, &result), kDISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(SetErrorInfoCalls(), callsBefore + 1);
  EXPECT_EQ(CurrentErrorInfo(), nullptr);
}

TEST_F(ComBindingTest, UnregisteredLibraryFailsAsThePlatformSays) {
  // With the fixture's library gone, TearDown skips its reference check.
  library.reset();
  // Neither registration satisfies the lookup, as the expected result shows: one uses another id,
  // the other version 1.5 of the component library id.
  TypeLibraryRegistration otherId{kResultPackageClassId, 1, 6};
  TypeLibraryRegistration tooOld{kComponentTypeLibraryId, 1, 5};
  ComTypeInfo* info = nullptr;
  EXPECT_EQ(CallGetTypeInfo(instance.iface(0), 0, 0, &info), kTYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);
  // A failed load leaves the cache empty.
  EXPECT_EQ(instance.objects[0].typeInfo, nullptr);
}

}  // namespace
}  // namespace zor::testing
