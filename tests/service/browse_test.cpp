// Browsing, deleting and removing packages through the real pubsvc module:
// prefix rules, properties passed to the retrieve module, nested packages
// loaded before the object is made, and the references the service's table
// holds on the packages it made.
#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "package/records.h"
#include "platform/host/status_notes.h"
#include "platform/host/values.h"
#include "platform/modules/standin_modules.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr StatusCode kStatusNoRetrieveModule = 0x8014997Du;
constexpr StatusCode kStatusScripted = 0x80FF0A01u;

class BrowseTest : public ServiceModuleTest {
 protected:
  StatusCode Browse(const char* transport, const char* information, ValueArray* properties, void** retval) {
    *retval = nullptr;
    return Service(ps::kBrowseResultPackage, transport, information, properties, retval);
  }
  StatusCode Delete(const char* transport, const char* information, ValueArray* properties = nullptr) {
    return Service(ps::kDeleteResultPackage, transport, information, properties);
  }
  PackageRecord* RecordOf(InstanceHandle* package) {
    PackageRecord* record = nullptr;
    EXPECT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
    return record;
  }
  int32_t NextId() {
    int32_t id = 0;
    EXPECT_EQ(Service(ps::kPackageIdGet, &id), 0u);
    return id;
  }
  // A stored package three levels deep: Top > L1 > L2 > L3.
  std::string StoreDeepPackage() {
    const std::string nest = "entry 1:1\npackage 11:nested-0001\n";
    std::string top = StorePackage("deep", "id 2:77\ndescription 3:Top\n" + nest);
    StorePackage("deep/nested-0001", "description 2:L1\n" + nest);
    StorePackage("deep/nested-0001/nested-0001", "description 2:L2\n" + nest);
    StorePackage("deep/nested-0001/nested-0001/nested-0001", "description 2:L3\n");
    return top;
  }
};

// The transport argument is the client's text, in the session's
// characters: its FROM_ and TO_ prefixes and the keyword after them are
// read in them, in every session.
using SessionBrowseTest = InEachSession<BrowseTest>;

TEST_P(SessionBrowseTest, PrefixesOfBrowseAndDelete) {
  struct Case {
    const char* transport;
    bool browse;
    StatusCode status;
  };
  const Case cases[] = {
      {"FROM_QUEUE", true, 0},          {"TO_QUEUE", true, 0},
      {"from_queue", true, 0},          {"QUEUE", true, 0},
      {"FROM_", true, kStatusUnknownTransport}, {"TO_", true, kStatusUnknownTransport},
      {"FROM_QUEUE", false, 0},         {"QUEUE", false, 0},
      {"TO_QUEUE", false, kStatusUnknownTransport}, {"FROM_", false, kStatusUnknownTransport},
      {"TO_", false, kStatusUnknownTransport},
  };
  int browsed = 0;
  int deleted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + (c.browse ? " browse" : " delete"));
    const std::string transport = Session(c.transport);
    const std::string information = Session("somewhere");
    if (c.browse) {
      void* retval = nullptr;
      EXPECT_EQ(Browse(transport.c_str(), information.c_str(), nullptr, &retval), c.status);
      EXPECT_EQ(retval != nullptr, c.status == 0);
      browsed += c.status == 0 ? 1 : 0;
      Release(retval);
    } else {
      EXPECT_EQ(Delete(transport.c_str(), information.c_str()), c.status);
      deleted += c.status == 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(Calls("ZORRETQ", "RetrievePackage").size(), static_cast<size_t>(browsed));
  EXPECT_EQ(Calls("ZORRETQ", "Delete").size(), static_cast<size_t>(deleted));
  EXPECT_EQ(Calls("ZORRETQ", "Entry").size(), 1u) << "the module stays loaded in the service";
  EXPECT_TRUE(Calls("ZORRETQ", "Open").size() == static_cast<size_t>(browsed)) << "deleting opens nothing";
  const auto deletes = Calls("ZORRETQ", "Delete");
  ASSERT_FALSE(deletes.empty());
  EXPECT_EQ(deletes[0].texts[0], Session("somewhere"));
}

// A property's name and value, the client's texts, reach the retrieve
// module without the trailing blanks of the session (0x40 in CP037 and
// CP1047), as a client's fixed-width texts end.
TEST_P(SessionBrowseTest, PropertiesReachTheModuleWithoutTheSessionsTrailingBlanks) {
  ValueArray* properties = Strings({{Session("KNOWN  "), Session("two values   ")}});
  void* retval = nullptr;
  EXPECT_EQ(Browse(Session("QUEUE").c_str(), Session("somewhere").c_str(), properties, &retval), 0u);
  Release(retval);
  DestroyArray(properties);
  auto set = Calls("ZORRETQ", "SetProperty");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].texts, (std::vector<std::string>{Session("KNOWN"), Session("two values")}));
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionBrowseTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

TEST_F(BrowseTest, EmailHasNoRetrieveModule) {
  for (const char* transport : {"EMAIL", "TO_EMAIL"}) {
    SCOPED_TRACE(transport);
    const size_t before = standin::StatusArgumentSets(host()).size();
    void* retval = nullptr;
    EXPECT_EQ(Browse(transport, "x", nullptr, &retval), kStatusNoRetrieveModule);
    EXPECT_EQ(retval, nullptr);
    auto sets = standin::StatusArgumentSets(host());
    ASSERT_EQ(sets.size(), before + 1);
    EXPECT_EQ(sets.back(), std::vector<std::string>{std::string("EMAIL", 6)}) << "the keyword with its zero";
  }
  EXPECT_EQ(Delete("EMAIL", "x"), kStatusTransportCannotRetrieve);
  standin::ModuleRecorder::Get().LeaveEmpty("ZORRETR", "Delete");
  EXPECT_EQ(Delete("REQUESTER", "x"), kStatusModuleCannotDelete) << "a module that cannot delete";
}

TEST_F(BrowseTest, PropertiesReachTheRetrieveModule) {
  // A property the module does not know is skipped; names and values lose
  // their trailing blanks.
  standin::ModuleRecorder::Get().Fail("ZORRETQ", "SetProperty", kStatusNotThisModulesOption, "UNKNOWN");
  ValueArray* properties = Strings({{"UNKNOWN", "1"}, {"KNOWN  ", "two  "}});
  void* retval = nullptr;
  EXPECT_EQ(Browse("QUEUE", "q", properties, &retval), 0u);
  Release(retval);
  auto set = Calls("ZORRETQ", "SetProperty");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].texts, (std::vector<std::string>{"KNOWN", "two"}));
  DestroyArray(properties);

  // Any other refusal ends the call with its status, before the module opens.
  standin::ModuleRecorder::Get().Fail("ZORRETQ", "SetProperty", kStatusScripted, "BAD");
  properties = Strings({{"BAD", "1"}});
  EXPECT_EQ(Browse("QUEUE", "q", properties, &retval), kStatusScripted);
  EXPECT_EQ(Delete("QUEUE", "q", properties), kStatusScripted);
  DestroyArray(properties);

  // One column: refused before anything is opened.
  const size_t opens = Calls("ZORRETQ", "Open").size();
  properties = Strings({{"A"}});
  EXPECT_EQ(Browse("QUEUE", "q", properties, &retval), kStatusPropertiesNotTwoColumns);
  EXPECT_EQ(Delete("QUEUE", "q", properties), kStatusPropertiesNotTwoColumns);
  EXPECT_EQ(Calls("ZORRETQ", "Open").size(), opens);
  DestroyArray(properties);
}

TEST_F(BrowseTest, NestedPackagesAreLoadedBeforeTheObjectAndGivenBack) {
  const std::string path = StoreDeepPackage();
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  const int32_t id = NextId();
  void* retval = nullptr;
  ASSERT_EQ(Browse("FROM_ARCHIVE", path.c_str(), properties, &retval), 0u);
  DestroyArray(properties);
  InstanceHandle* package = PackageOf(retval);
  EXPECT_EQ(Text(package, rp::kDescriptionGet), "Top");
  EXPECT_EQ(RecordOf(package)->packageId, static_cast<uint32_t>(id)) << "a new id replaces the stored one";
  EXPECT_EQ(NextId(), id + 1);

  // The walk loaded the nested chain before the package object was made,
  // and gave back what it loaded once its descent was over.
  auto trace = standin::ModuleRecorder::Get().Trace();
  auto at = [&](const std::string& call) {
    return std::find(trace.rbegin(), trace.rend(), call).base() - trace.begin();
  };
  EXPECT_LT(at("ZORRETAR.LoadNestedPackage"), at("ZORDTDTD.Add"));
  EXPECT_LT(at("ZORRETAR.FreePackage"), at("ZORDTDTD.Add"));
  auto loads = Calls("ZORRETAR", "LoadNestedPackage");
  auto frees = Calls("ZORRETAR", "FreePackage");
  ASSERT_EQ(loads.size(), 1u) << "the module reads the chain below the first level with it";
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].result, 0u);
  Release(retval);
  // The package object gives the top-level record back when it ends.
  EndService();
  frees = Calls("ZORRETAR", "FreePackage");
  ASSERT_EQ(frees.size(), 2u);
  EXPECT_EQ(frees[1].result, 0u);
}

// What a package adds to a browsed record is the package's, not the
// retrieve module's: a name a publish gives a package that has none yet,
// and a viewer entry ExpandViewer appends. The package frees them itself
// when it ends and hands each record back as the module made it: a
// queue's empty package, an archive package stored without a name, and
// its nested package on its own.
TEST_F(BrowseTest, WhatAPackageAddsToABrowsedRecordEndsWithThePackage) {
  const std::string path = StorePackage("unnamed", "id 1:5\nentry 1:1\npackage 11:nested-0001\n");
  StorePackage("unnamed/nested-0001", "description 6:Nested\n");
  auto publish = [&](InstanceHandle* package) {
    EXPECT_EQ(RecordOf(package)->generatedName, nullptr);
    EXPECT_EQ(Call(package, rp::kPublish, "QUEUE", static_cast<ValueArray*>(nullptr), static_cast<ValueArray*>(nullptr)),
              0u);
    EXPECT_NE(RecordOf(package)->generatedName, nullptr) << "the publish named the package";
  };
  auto expandViewer = [&](InstanceHandle* package) {
    const int32_t before = RecordOf(package)->entryCount;
    void* viewer = nullptr;
    EXPECT_EQ(Call(package, rp::kExpandViewer, "viewer", "", static_cast<ValueArray*>(nullptr), int64_t{1},
                   "/tmp/viewer.htm", uint8_t{1}, "text/html", "utf-8", &viewer),
              0u);
    EXPECT_EQ(RecordOf(package)->entryCount, before + 1);
    if (viewer != nullptr) Release(viewer);
  };
  struct Case {
    const char* what;
    const char* transport;
    const char* information;
    bool nested;  // the nested package at index 0, else the browsed one
    std::function<void(InstanceHandle*)> add;
  };
  const Case cases[] = {
      {"a queue's package published", "FROM_QUEUE", "information", false, publish},
      {"an archive package published", "ARCHIVE", path.c_str(), false, publish},
      {"its nested package published", "ARCHIVE", path.c_str(), true, publish},
      {"a queue's package with a viewer", "FROM_QUEUE", "information", false, expandViewer},
      {"an archive package with a viewer", "ARCHIVE", path.c_str(), false, expandViewer},
      {"its nested package with a viewer", "ARCHIVE", path.c_str(), true, expandViewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* browsed = nullptr;
    ASSERT_EQ(Browse(c.transport, c.information, nullptr, &browsed), 0u);
    void* nested = nullptr;
    if (c.nested) {
      ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, 0, &nested), 0u);
    }
    c.add(PackageOf(nested != nullptr ? nested : browsed));
    if (nested != nullptr) Release(nested);
    Release(browsed);
  }
  // The service ends the packages; the fixture then finds every block given back.
  EndService();
}

// A stored package that names itself as its nested package, read one level
// per load. With an id or without, the walk knows the package on its own
// path by the place its entry names and the record loaded there, at the
// first nested load that meets that place again and agrees with the
// package there (the browsed package came by its transport information,
// not by a nested entry, so the top record is told by its address); the
// browse fails with a damaged package's status, and every record goes
// back.
TEST_F(BrowseTest, NestedPackagesReferringBackToEachOtherAreADamagedPackage) {
  constexpr StatusCode kStatusPackageDamaged = 0x801499F0u;
  struct Case {
    const char* name;
    const char* fields;
    StatusCode status;
    size_t loads;
  };
  const Case cases[] = {
      {"with an id", "id 2:41\ndescription 4:Loop\nentry 1:1\npackage 1:.\n", kStatusPackageDamaged, 2},
      {"without an id", "description 4:Loop\nentry 1:1\npackage 1:.\n", kStatusPackageDamaged, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ModuleRecorder::Get().Reset();
    const std::string path = StorePackage(std::string("loop ") + c.name, c.fields);
    standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
    ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
    void* retval = nullptr;
    EXPECT_EQ(Browse("ARCHIVE", path.c_str(), properties, &retval), c.status);
    DestroyArray(properties);
    EXPECT_EQ(retval, nullptr);
    auto loads = Calls("ZORRETAR", "LoadNestedPackage");
    auto frees = Calls("ZORRETAR", "FreePackage");
    EXPECT_EQ(loads.size(), c.loads);
    ASSERT_EQ(frees.size(), loads.size() + 1) << "every nested record and the top-level one go back";
    for (const auto& f : frees) EXPECT_EQ(f.result, 0u);
  }
}

// Stores of nested packages browsed through the archive: stores that name
// one package twice at each level (2^19 - 1 paths for 19 levels, 2^41 - 1
// for 41), and a chain of 200 genuine nested packages. With ids or
// without, the walk costs one load per naming of a stored package, not
// one per path: the second naming of a stored package walked before is
// loaded once, agrees with it (the place its entry names, its id,
// description and entry count) and is passed. It counts the paths every
// other walk of the store would enter: 41 levels are more than a walk
// enters, refused once the count passes it. A chain within the nesting bound loads whole. The
// archive module reads a whole tree in one load only up to its own bound
// of records.
struct NestedStoreCase {
  const char* name;
  int levels;
  int times;        // how often each package but the last names the next
  bool ids;         // whether the packages carry ids
  bool loadNested;  // LOAD_NESTED=YES: the module reads the tree with the package
  bool oneLevel;    // the module's LoadNestedPackage reads one level
  StatusCode status;
  size_t loads;     // the LoadNestedPackage calls
};

std::ostream& operator<<(std::ostream& out, const NestedStoreCase& c) { return out << c.name; }

constexpr StatusCode kStatusArchiveDamaged = 0x80FF0104u;
constexpr StatusCode kStatusTooLarge = 0x801499F2u;

class NestedStoreTest : public BrowseTest, public ::testing::WithParamInterface<NestedStoreCase> {
 protected:
  // Packages <name>, <name>/n, <name>/n/n, ...; package i has id 100 + i
  // when asked and names the next one `times` times.
  std::string StoreNesting(const NestedStoreCase& c) {
    std::string top;
    std::string dir = c.name;
    for (int level = 0; level < c.levels; ++level) {
      std::string fields;
      if (c.ids) {
        const std::string id = std::to_string(100 + level);
        fields += "id " + std::to_string(id.size()) + ":" + id + "\n";
      }
      for (int t = 0; level + 1 < c.levels && t < c.times; ++t) fields += "entry 1:1\npackage 1:n\n";
      const std::string path = StorePackage(dir, fields);
      if (level == 0) top = path;
      dir += "/n";
    }
    return top;
  }
  // The levels of nested records below a record, through each one's first entry.
  static int LoadedLevels(PackageRecord* record) {
    int levels = 0;
    for (EntryRecord* e = record->firstEntry; e != nullptr && e->head.entryType == kEntryNestedPackage;) {
      PackageRecord* nested = reinterpret_cast<NestedPackageEntry*>(e)->package;
      if (nested == nullptr) break;
      ++levels;
      e = nested->firstEntry;
    }
    return levels;
  }
};

TEST_P(NestedStoreTest, IsBrowsedOrRefusedWithWorkBoundedByTheStore) {
  const NestedStoreCase& c = GetParam();
  const std::string path = StoreNesting(c);
  if (c.oneLevel) standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
  // A walk by paths would not end: past this many loads every load fails,
  // so such a walk ends with the wrong status and count instead of hanging.
  constexpr size_t kLoadLimit = 10000;
  constexpr StatusCode kStatusTooManyLoads = 0x80FF0A03u;
  size_t calls = 0;
  standin::ModuleRecorder::Get().OnCall("ZORRETAR", "LoadNestedPackage", [&calls] {
    if (++calls == kLoadLimit) standin::ModuleRecorder::Get().Fail("ZORRETAR", "LoadNestedPackage", kStatusTooManyLoads);
  });
  ValueArray* properties = Strings({{"LOAD_NESTED", c.loadNested ? "YES" : "NO"}});
  void* retval = nullptr;
  EXPECT_EQ(Browse("ARCHIVE", path.c_str(), properties, &retval), c.status);
  DestroyArray(properties);
  const auto loads = Calls("ZORRETAR", "LoadNestedPackage");
  EXPECT_EQ(loads.size(), c.loads);
  size_t loaded = 0;
  for (const auto& load : loads) loaded += load.result == 0 ? 1 : 0;
  if (c.status == 0) {
    EXPECT_EQ(loaded, loads.size());
    ASSERT_NE(retval, nullptr);
    if (c.loadNested) {
      EXPECT_EQ(LoadedLevels(RecordOf(PackageOf(retval))), c.levels - 1) << "the chain is whole";
    }
    Release(retval);
  } else {
    EXPECT_EQ(retval, nullptr);
  }
  // Every record loaded for the walk went back, and on a failure the
  // retrieved one with them (a package object holds it on success).
  const auto retrieved = Calls("ZORRETAR", "RetrievePackage");
  ASSERT_EQ(retrieved.size(), 1u);
  const size_t top = c.status != 0 && retrieved[0].result == 0 ? 1 : 0;
  const auto frees = Calls("ZORRETAR", "FreePackage");
  EXPECT_EQ(frees.size(), loaded + top);
  for (const auto& f : frees) EXPECT_EQ(f.result, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, NestedStoreTest,
    ::testing::Values(
        // Each level naming the next twice: each naming loaded once. Past
        // the walk bound, the count passes it on the way back up, 19
        // second namings after the 40 first ones.
        NestedStoreCase{"TwiceEachLevelOneLevelLoads", 19, 2, true, false, true, 0, 36},
        NestedStoreCase{"TwiceEachLevelPastTheWalkBoundOneLevelLoads", 41, 2, true, false, true,
                        kStatusTooLarge, 59},
        // The module reading the whole tree in one load stops at its bound.
        NestedStoreCase{"TwiceEachLevelWholeTree", 41, 2, true, true, false, kStatusArchiveDamaged, 0},
        NestedStoreCase{"TwiceEachLevelNestedTrees", 41, 2, true, false, false, kStatusArchiveDamaged, 1},
        // Without ids alike: the place tells the package, not its id.
        NestedStoreCase{"TwiceEachLevelWithoutIds", 12, 2, false, false, true, 0, 22},
        // A chain of 200 loads whole, however it is read.
        NestedStoreCase{"ChainOneLevelLoads", 200, 1, true, false, true, 0, 199},
        NestedStoreCase{"ChainWholeTree", 200, 1, true, true, false, 0, 0},
        NestedStoreCase{"ChainWithoutIdsWholeTree", 200, 1, false, true, false, 0, 0},
        NestedStoreCase{"ChainNestedTree", 200, 1, true, false, false, 0, 1}),
    [](const ::testing::TestParamInfo<NestedStoreCase>& info) { return std::string(info.param.name); });

// The walk's own memory (its stack of packages, its tables of packages
// and of places) cannot be had: the browse fails with no memory and gives
// back every record.
TEST_F(BrowseTest, AWalkWithoutMemoryGivesEveryRecordBack) {
  const std::string nest = "entry 1:1\npackage 11:nested-0001\n";
  const std::string path = StorePackage("numbered", "id 1:1\n" + nest);
  StorePackage("numbered/nested-0001", "id 1:2\n");
  standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
  standin::CountingAllocator& allocator = *standin::CountingAllocator::From(service_->component->allocator);
  // 16 frames of 56 bytes; 64 slots of 16 bytes; 64 places of 32 bytes.
  for (const int64_t size : {int64_t{16 * 56}, int64_t{64 * 16}, int64_t{64 * 32}}) {
    SCOPED_TRACE(size);
    const size_t frees = Calls("ZORRETAR", "FreePackage").size();
    const size_t loads = Calls("ZORRETAR", "LoadNestedPackage").size();
    ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
    allocator.SetFailure([size](int64_t s, uint32_t) { return s == size; });
    void* retval = nullptr;
    EXPECT_EQ(Browse("ARCHIVE", path.c_str(), properties, &retval), kStatusNoMemory);
    allocator.SetFailure(nullptr);
    DestroyArray(properties);
    EXPECT_EQ(retval, nullptr);
    const size_t loaded = Calls("ZORRETAR", "LoadNestedPackage").size() - loads;
    EXPECT_EQ(Calls("ZORRETAR", "FreePackage").size() - frees, loaded + 1) << "the loaded records and the retrieved one";
  }
}

TEST_F(BrowseTest, FailingNestedLoadGivesEveryRecordBackOnce) {
  const std::string path = StoreDeepPackage();
  standin::ModuleRecorder::Get().Fail("ZORRETAR", "LoadNestedPackage", kStatusScripted);
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  void* retval = nullptr;
  const size_t adds = Calls("ZORDTDTD", "Add").size();
  EXPECT_EQ(Browse("ARCHIVE", path.c_str(), properties, &retval), kStatusScripted);
  DestroyArray(properties);
  EXPECT_EQ(retval, nullptr);
  auto frees = Calls("ZORRETAR", "FreePackage");
  ASSERT_EQ(frees.size(), 1u) << "the retrieved record, given back once";
  EXPECT_EQ(frees[0].result, 0u);
  EXPECT_EQ(Calls("ZORDTDTD", "Add").size(), adds) << "no object was made";
}

TEST_F(BrowseTest, ObjectFailuresKeepRecordsAndReferencesStraight) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  // The tracker refuses the new package: no memory, no retval, the
  // object's destructor gave the record back.
  standin::ModuleRecorder::Get().Idle("ZORDTDTD", "Add", {}, 1);
  void* retval = nullptr;
  EXPECT_EQ(Browse("ARCHIVE", path.c_str(), nullptr, &retval), kStatusNoMemory);
  EXPECT_EQ(retval, nullptr);
  EXPECT_EQ(Calls("ZORRETAR", "FreePackage").size(), 1u);

  // Init fails (its copy of the properties cannot be made): its status; the
  // package is destroyed inside the service's call, re-enters the service's
  // RemoveEntry on the same task and finds itself untracked.
  ValueArray* properties = Strings({{"LOAD_NESTED", "YES"}});
  standin::SetValueFailure(host(), [](int64_t) { return true; });
  EXPECT_NE(Browse("ARCHIVE", path.c_str(), properties, &retval), 0u);
  standin::SetValueFailure(host(), nullptr);
  EXPECT_EQ(retval, nullptr);
  EXPECT_EQ(Calls("ZORRETAR", "FreePackage").size(), 2u);
  EXPECT_EQ(service_->lock.owner, nullptr) << "the service's lock is free again";
  DestroyArray(properties);

  // The service still works afterwards.
  ASSERT_EQ(Browse("ARCHIVE", path.c_str(), nullptr, &retval), 0u);
  InstanceHandle* package = PackageOf(retval);
  EXPECT_EQ(package->refCount, 3) << "the instance's own, the table's and the retval's";
  // Close ends the package: its own reference and the table's go.
  EXPECT_EQ(Call(package, rp::kClose), 0u);
  EXPECT_EQ(package->refCount, 1);
  // RemoveEntry of a package the table no longer holds gives nothing back.
  EXPECT_EQ(Service(ps::kRemoveEntry, package), 0u);
  EXPECT_EQ(package->refCount, 1);
  Release(retval);
}

TEST_F(BrowseTest, ServiceEndsLivePackagesBeforeItsModules) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "one", "", static_cast<ValueArray*>(nullptr), &first), 0u);
  ASSERT_EQ(Browse("QUEUE", "q", nullptr, &second), 0u);
  // The client lets go; the service's table still holds both.
  Release(first);
  Release(second);
  const size_t before = standin::ModuleRecorder::Get().Trace().size();
  EndService();
  auto trace = standin::ModuleRecorder::Get().Trace();
  std::vector<std::string> after(trace.begin() + static_cast<std::ptrdiff_t>(before), trace.end());
  auto first_terminate = std::find_if(after.begin(), after.end(),
                                      [](const std::string& c) { return c.find(".Terminate") != std::string::npos; });
  ASSERT_NE(first_terminate, after.end());
  // The queue package's record went back to its module before any module ended.
  auto freed = std::find(after.begin(), after.end(), "ZORRETQ.FreePackage");
  EXPECT_LT(freed - after.begin(), first_terminate - after.begin());
}

}  // namespace
}  // namespace zor::testing
