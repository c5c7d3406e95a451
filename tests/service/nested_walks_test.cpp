// Stores that lie and chains that are deep, browsed through the real pubsvc
// module and used through the real pubobj module: a store that names one
// id twice and a package that names itself, a store changed after its
// browse, chains handed by a retrieve module past the nesting bound and at
// it, a wide store, and a module without LoadNestedPackage. Each walk over
// the nested packages (browse, copy, id taking, dependency search, counts,
// publish, CSV conversion, package XML, free) ends with an answer within
// bounded work and a small stack: a damaged store is 0x801499F0, a store
// past the bounds 0x801499F2.
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/class_frame.h"
#include "frame/method_wrapper.h"
#include "package/records.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/data_sets.h"
#include "platform/host/tasks.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr StatusCode kStatusPackageDamaged = 0x801499F0u;
constexpr StatusCode kStatusPackageTooLarge = 0x801499F2u;
constexpr StatusCode kStatusNestedPackageUnavailable = 0x80149843u;
constexpr StatusCode kStatusNoDependency = 0x801498DFu;
constexpr int kNestingBound = 256;
constexpr int64_t kWalkBound = 1000000;  // nested packages one walk enters

// Package records a test hands to the browse as a retrieve module would
// hand them with the record it read: zero-filled blocks the test owns.
class Records {
 public:
  PackageRecord* Package(uint32_t id) {
    auto* p = Block<PackageRecord>(sizeof(PackageRecord));
    p->packageId = id;
    return p;
  }
  // Appends a nested-package entry holding `nested` to the parent's list.
  void Nest(PackageRecord* parent, PackageRecord* nested) {
    auto* e = Block<NestedPackageEntry>(sizeof(NestedPackageEntry));
    e->head.entryType = kEntryNestedPackage;
    e->head.flags = kEntryFlagsMade;
    e->package = nested;
    Append(parent, reinterpret_cast<EntryRecord*>(e));
  }
  // A data set entry WORK.CLASS to convert to CSV.
  void DataSet(PackageRecord* parent) {
    auto* d = Block<DataSetEntry>(sizeof(DataSetEntry));
    d->head.entryType = kEntryDataSet;
    d->head.flags = kEntryFlagsMade;
    std::memcpy(d->library, "WORK    ", 8);
    std::memcpy(d->member, "CLASS", 5);
    d->memberLength = 5;
    d->transformation = 1;
    Append(parent, reinterpret_cast<EntryRecord*>(d));
  }
  // A chain of `levels` nested packages below a new record, each naming
  // the next; ids from `firstId` (0: none). The deepest one holds a data
  // set of the dependency name "foot". Every record's count is left at 0,
  // as a careless module leaves it.
  PackageRecord* Chain(int levels, uint32_t firstId) {
    std::vector<PackageRecord*> chain;
    for (int i = 0; i <= levels; ++i) chain.push_back(Package(firstId == 0 ? 0 : firstId + static_cast<uint32_t>(i)));
    for (int i = 0; i < levels; ++i) Nest(chain[static_cast<size_t>(i)], chain[static_cast<size_t>(i) + 1]);
    DataSet(chain.back());
    chain.back()->firstEntry->head.dependencyName = foot_;
    for (PackageRecord* p : chain) p->entryCount = 0;
    return chain.front();
  }
  // `count` distinct packages without ids appended to the parent, made in
  // one block.
  void Wide(PackageRecord* parent, int64_t count) {
    constexpr size_t kPair = sizeof(PackageRecord) + sizeof(NestedPackageEntry);
    static_assert(kPair % alignof(std::max_align_t) == 0);
    auto* bytes = reinterpret_cast<unsigned char*>(Block<std::max_align_t>(kPair * static_cast<size_t>(count)));
    for (int64_t i = 0; i < count; ++i) {
      auto* package = reinterpret_cast<PackageRecord*>(bytes + kPair * static_cast<size_t>(i));
      auto* e = reinterpret_cast<NestedPackageEntry*>(package + 1);
      e->head.entryType = kEntryNestedPackage;
      e->head.flags = kEntryFlagsMade;
      e->package = package;
      Append(parent, reinterpret_cast<EntryRecord*>(e));
    }
  }
  // A data set of the dependency name "foot" at the end of the package.
  void Foot(PackageRecord* package) {
    DataSet(package);
    last_[package]->head.dependencyName = foot_;
  }
  // A diamond: `levels` + 1 packages, each naming the one below it twice;
  // element h is the package h levels above the deepest, of id `firstId`
  // + h (0: none). A whole walk of element h enters 2^(h+1) - 1 packages.
  std::vector<PackageRecord*> Diamond(int levels, uint32_t firstId) {
    std::vector<PackageRecord*> diamond{Package(firstId)};
    for (int h = 1; h <= levels; ++h) {
      PackageRecord* p = Package(firstId == 0 ? 0 : firstId + static_cast<uint32_t>(h));
      Nest(p, diamond.back());
      Nest(p, diamond.back());
      diamond.push_back(p);
    }
    return diamond;
  }

 private:
  template <typename T>
  T* Block(size_t size) {
    // Left uninitialised here (a value-initialised block of max_align_t
    // is zeroed slowly, one long double at a time) and zeroed below.
    blocks_.emplace_back(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
    std::memset(blocks_.back().get(), 0, size);
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  void Append(PackageRecord* parent, EntryRecord* entry) {
    EntryRecord*& last = last_[parent];
    (last == nullptr ? parent->firstEntry : last->head.next) = entry;
    last = entry;
    parent->entryCount += 1;
  }
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::unordered_map<PackageRecord*, EntryRecord*> last_;  // each parent's last entry
  char foot_[5] = {'f', 'o', 'o', 't', '\0'};
};

class NestedWalksTest : public ServiceModuleTest {
 protected:
  void TearDown() override {
    ServiceModuleTest::TearDown();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }

  StatusCode Browse(const std::string& path, const char* loadNested, void** retval) {
    ValueArray* properties = Strings({{"LOAD_NESTED", loadNested}});
    *retval = nullptr;
    const StatusCode status = Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), properties, retval);
    DestroyArray(properties);
    return status;
  }

  // Each record of a plain stored package the archive hands out (one
  // without entries: the browsed package, or one it loads) gets `nested`
  // as its nested entry on its way to the caller, `handing` run first; the
  // entry goes again before the module frees the record, so the module
  // frees only what it made.
  void HandWith(PackageRecord* nested, std::function<void()> handing = nullptr) {
    auto entry = std::make_shared<NestedPackageEntry>();
    entry->head.entryType = kEntryNestedPackage;
    entry->head.flags = kEntryFlagsMade;
    entry->package = nested;
    auto* handedEntry = reinterpret_cast<EntryRecord*>(entry.get());
    standin::ModuleRecorder::Get().OnRetrieved(
        "ZORRETAR",
        [handedEntry, handing](void* record) {
          auto* top = static_cast<PackageRecord*>(record);
          if (top->firstEntry != nullptr) return;  // only a plain stored package
          if (handing) handing();
          top->firstEntry = handedEntry;
          top->entryCount = 1;
        },
        [handedEntry, entry](void* record) {
          auto* top = static_cast<PackageRecord*>(record);
          if (top->firstEntry != handedEntry) return;
          top->firstEntry = nullptr;
          top->entryCount = 0;
        });
  }

  // A new package of the service, with `source` added as its entry.
  StatusCode CopyInto(void* source, void** copy) {
    *copy = nullptr;
    if (StatusCode status = Service(ps::kCreateResultPackage, "Copy", "", static_cast<ValueArray*>(nullptr), copy))
      return status;
    void* added = nullptr;
    const StatusCode status = Call(PackageOf(*copy), rp::kAddEntry, source, &added);
    Release(added);
    return status;
  }

  // `browsed` copied below a new package, the copy searched for a missing
  // dependency on every path and published to the subscribers of `channel`
  // (one event goes out), then both go.
  void CopyPublishAndClose(void* browsed, const char* channel) {
    void* copy = nullptr;
    EXPECT_EQ(CopyInto(browsed, &copy), 0u);
    bool found = true;
    EXPECT_EQ(Search(copy, "nope", &found), kStatusNoDependency);
    ValueArray* destinations = List({channel});
    EXPECT_EQ(Call(PackageOf(copy), rp::kPublish, "TO_SUBSCRIBERS", static_cast<ValueArray*>(nullptr), destinations),
              0u);
    DestroyArray(destinations, 1);
    EXPECT_EQ(Calls("ZOREPUBQ", "Publish").size(), 1u) << "the event went out";
    Release(copy);
    EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
    Release(browsed);
  }

  // A stored diamond: the package `name` and `levels` packages below it,
  // each naming the next twice (every path a record of its own, read one
  // level per load); ids from 1 at the top, or none. The deepest holds a
  // reference of the dependency name "foot".
  std::string StoreDiamond(const std::string& name, int levels, bool ids) {
    standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
    std::string top;
    std::string dir = name;
    for (int level = 0; level <= levels; ++level) {
      std::string fields;
      if (ids) {
        const std::string id = std::to_string(level + 1);
        fields = "id " + std::to_string(id.size()) + ":" + id + "\n";
      }
      fields += level < levels ? "entry 1:1\npackage 1:n\nentry 1:1\npackage 1:n\n"
                               : "entry 2:10\nreference 4:foot\ndependency 4:foot\n";
      const std::string stored = StorePackage(dir, fields);
      if (level == 0) top = stored;
      dir += "/n";
    }
    return top;
  }

  // GetDependency of a package: its status, and whether an entry came.
  StatusCode Search(void* package, const char* name, bool* found) {
    void* entry = nullptr;
    const StatusCode status = Call(PackageOf(package), rp::kGetDependency, name, &entry);
    *found = entry != nullptr;
    Release(entry);
    return status;
  }

  // Every record the module handed out went back to it.
  void ExpectEveryRecordBack() {
    size_t handed = 0;
    for (const auto& c : Calls("ZORRETAR", "RetrievePackage")) handed += c.result == 0 ? 1 : 0;
    for (const auto& c : Calls("ZORRETAR", "LoadNestedPackage")) handed += c.result == 0 ? 1 : 0;
    size_t freed = 0;
    for (const auto& c : Calls("ZORRETAR", "FreePackage")) freed += c.result == 0 ? 1 : 0;
    EXPECT_EQ(freed, handed);
  }
};

// A store read one level per load whose nested package meets itself again
// only past the browse: a package rewritten to name itself after its
// browse. The copy loads the records itself and ends with the damaged
// status, leaving the store's records to the module and nothing
// half-made; the dependency search ends on the package that names itself
// as damaged.
TEST_F(NestedWalksTest, WalksPastTheBrowseEndOnACycleWithTheDamagedStatus) {
  struct Case {
    const char* name;
    std::function<std::string()> store;
    std::function<void()> afterBrowse;
    StatusCode search;
  };
  const Case cases[] = {
      {"rewritten to name itself after the browse",
       [this] {
         const std::string top = StorePackage("changed", "id 1:1\nentry 1:1\npackage 1:n\n");
         StorePackage("changed/n", "id 1:2\nentry 1:1\npackage 1:m\n");
         StorePackage("changed/n/m", "id 1:3\n");
         return top;
       },
       [this] { StorePackage("changed/n", "id 1:2\nentry 1:1\npackage 1:.\n"); }, kStatusPackageDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ModuleRecorder::Get().Reset();
    standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
    void* browsed = nullptr;
    ASSERT_EQ(Browse(c.store(), "NO", &browsed), 0u);
    c.afterBrowse();
    void* copy = nullptr;
    EXPECT_EQ(CopyInto(browsed, &copy), kStatusPackageDamaged);
    int32_t count = -1;
    EXPECT_EQ(Call(PackageOf(copy), rp::kEntryCountGet, &count), 0u);
    EXPECT_EQ(count, 0) << "nothing of the copy is left";
    void* found = nullptr;
    EXPECT_EQ(Call(PackageOf(browsed), rp::kGetDependency, "nope", &found), c.search);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(PackageOf(browsed)->lock.owner, nullptr) << "the package's lock is free again";
    Release(copy);
    Release(browsed);
  }
}

// Ids repeat: a package of an id a walk has walked is another package
// unless it is the same stored package or the same record. A leaf of id 5
// beside a second package of id 5 above a diamond (every package of id 5,
// the foot holding the dependency "foot"), stored and read one level per
// load or handed whole with the stored package: the browse walks the
// second package and counts the diamond's paths, so a diamond past the
// walk bound is refused, and one within it is searched (the foot found)
// and copied whole. Each naming of a stored package is loaded once by the
// browse and once by the search however many paths lead to it. A second
// package of the leaf's id that names itself is a damaged store at the
// browse. Every record goes back to the module.
TEST_F(NestedWalksTest, APackageOfARepeatedIdIsWalkedAsAnyOther) {
  constexpr uint32_t kId = 5;
  const std::string id = "id 1:5\n";
  const std::string names = "entry 1:1\npackage 1:n\n";
  const std::string foot = "entry 2:10\nreference 4:foot\ndependency 4:foot\n";
  const std::string top = id + "entry 1:1\npackage 4:leaf\nentry 1:1\npackage 6:second\n";
  struct Case {
    const char* name;
    bool stored;
    int levels;  // of the diamond below the second package; 0: it names itself
    StatusCode browse;
  };
  const Case cases[] = {
      {"stored, a diamond within the bound", true, 10, 0},
      {"stored, a diamond past the bound", true, 19, kStatusPackageTooLarge},
      {"stored, the second package naming itself", true, 0, kStatusPackageDamaged},
      {"handed whole, a diamond within the bound", false, 10, 0},
      {"handed whole, a diamond past the bound", false, 19, kStatusPackageTooLarge},
  };
  const std::string plain = StorePackage("plain", "description 5:Plain\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ModuleRecorder::Get().Reset();
    Records records;
    std::string path = plain;
    if (c.stored) {
      standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
      const std::string name = std::string("repeated-") + std::to_string(c.levels);
      path = StorePackage(name, top);
      StorePackage(name + "/leaf", id + "description 4:leaf\n");
      std::string dir = name + "/second";
      StorePackage(dir, id + (c.levels > 0 ? names : "entry 1:1\npackage 1:.\n"));
      for (int level = 0; c.levels > 0 && level <= c.levels; ++level) {
        dir += "/n";
        StorePackage(dir, id + (level < c.levels ? names + names : foot));
      }
    } else {
      const std::vector<PackageRecord*> diamond = records.Diamond(c.levels, kId);
      for (PackageRecord* p : diamond) p->packageId = kId;
      records.Foot(diamond.front());
      PackageRecord* second = records.Package(kId);
      records.Nest(second, diamond.back());
      PackageRecord* handed = records.Package(0);
      records.Nest(handed, records.Package(kId));
      records.Nest(handed, second);
      HandWith(handed);
    }
    void* browsed = nullptr;
    EXPECT_EQ(Browse(path, c.stored ? "NO" : "YES", &browsed), c.browse);
    const size_t loadedByBrowse = Calls("ZORRETAR", "LoadNestedPackage").size();
    if (c.stored) {
      EXPECT_LE(loadedByBrowse, 2 * static_cast<size_t>(c.levels) + 4) << "each naming loaded once";
    }
    if (c.browse != 0) {
      EXPECT_EQ(browsed, nullptr);
    } else {
      ASSERT_NE(browsed, nullptr);
      bool found = false;
      EXPECT_EQ(Search(browsed, "foot", &found), 0u);
      EXPECT_TRUE(found);
      if (c.stored) {
        EXPECT_LE(Calls("ZORRETAR", "LoadNestedPackage").size() - loadedByBrowse,
                  2 * static_cast<size_t>(c.levels) + 3)
            << "each package searched once";
      }
      EXPECT_EQ(Search(browsed, "nope", &found), kStatusNoDependency);
      void* copy = nullptr;
      EXPECT_EQ(CopyInto(browsed, &copy), 0u);
      Release(copy);
      EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
      Release(browsed);
    }
    // Records loaded into a package's entries go back with its own record.
    if (c.browse != 0 || !c.stored) ExpectEveryRecordBack();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// The archive module's reading runs out of memory in the C++ runtime
// (std::bad_alloc, as in a process whose address space is limited) at
// each of its package reads in turn, while a stored diamond (4 levels,
// read one level per load) is browsed, copied below a new package and
// searched. Each call answers the host's out-of-memory status until the
// reads it needs come before the failure, and then its own answer: no
// exception reaches the client. A failed browse hands out no package and
// gives back every record it loaded; a failed copy leaves nothing in its
// package. Whatever the module read goes back (the fixture finds no block
// of any allocator left).
TEST_F(NestedWalksTest, MemoryRunningOutInTheModulesReadingEndsEveryWalkWithAStatus) {
  constexpr int kLevels = 4;
  constexpr StatusCode kStatusNoMemory = 0x80000803u;
  const std::string path = StoreDiamond("diamond", kLevels, true);
  enum class Walk { kBrowse, kCopy, kSearch };
  for (const Walk walk : {Walk::kBrowse, Walk::kCopy, Walk::kSearch}) {
    SCOPED_TRACE(walk == Walk::kBrowse ? "browse" : walk == Walk::kCopy ? "copy" : "search");
    const StatusCode done = walk == Walk::kSearch ? kStatusNoDependency : 0u;
    StatusCode status = kStatusNoMemory;
    int reads = 0;
    while (status == kStatusNoMemory && ++reads < 100) {
      SCOPED_TRACE(reads);
      standin::ModuleRecorder::Get().Reset();
      standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
      void* browsed = nullptr;
      if (walk != Walk::kBrowse) {
        ASSERT_EQ(Browse(path, "NO", &browsed), 0u);
      }
      standin::ModuleRecorder::Get().RunOutOfMemoryAfterReading(reads);
      switch (walk) {
        case Walk::kBrowse:
          status = Browse(path, "NO", &browsed);
          EXPECT_EQ(browsed != nullptr, status == 0);
          if (browsed == nullptr) ExpectEveryRecordBack();
          break;
        case Walk::kCopy: {
          void* copy = nullptr;
          status = CopyInto(browsed, &copy);
          int32_t count = -1;
          EXPECT_EQ(Call(PackageOf(copy), rp::kEntryCountGet, &count), 0u);
          EXPECT_EQ(count, status == 0 ? 1 : 0);
          Release(copy);
          break;
        }
        case Walk::kSearch: {
          bool found = true;
          status = Search(browsed, "nope", &found);
          EXPECT_FALSE(found);
          break;
        }
      }
      standin::ModuleRecorder::Get().RunOutOfMemoryAfterReading(0);
      if (status != done) {
        EXPECT_EQ(status, kStatusNoMemory);
      }
      if (browsed != nullptr) {
        EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
        Release(browsed);
      }
    }
    EXPECT_EQ(status, done) << "with memory enough for its reads the walk ends as it would";
    EXPECT_GT(reads, 1) << "the walk met the failure first";
  }
}

// A package of id 500 with 101 levels below it, walked first at level 2
// and named again at the foot of a chain of `chain` levels, at level
// chain + 2; `throughAnother`: the package named twice is one of id 501
// above it, whose levels below it are those the first walk counted for 500.
PackageRecord* MetAgainDeeper(Records& r, bool throughAnother, int chain = 200) {
  PackageRecord* top = r.Package(0);
  PackageRecord* shared = r.Package(500);
  r.Nest(shared, r.Chain(100, 2000));
  r.Nest(top, shared);
  if (throughAnother) {
    PackageRecord* above = r.Package(501);
    r.Nest(above, shared);
    r.Nest(top, above);
    shared = above;
  }
  PackageRecord* at = top;
  for (int level = 0; level < chain; ++level) {
    PackageRecord* next = r.Package(3000 + static_cast<uint32_t>(level));
    r.Nest(at, next);
    at = next;
  }
  r.Nest(at, shared);
  return top;
}

// Records a module hands with the stored package that no walk can take
// whole: chains past the nesting bound (with ids and without), packages
// with ids or without named on more paths than a walk enters, and a
// package met again by its id where its levels below pass the bound. The
// browse refuses them, within bounded work, and every record goes back.
TEST_F(NestedWalksTest, StoresPastTheBoundsAreRefusedAtTheBrowse) {
  struct Case {
    const char* name;
    std::function<PackageRecord*(Records&)> build;
  };
  const Case cases[] = {
      {"a chain one level past the bound", [](Records& r) { return r.Chain(kNestingBound, 1000); }},
      {"a chain of 4,100", [](Records& r) { return r.Chain(4100, 1000); }},
      {"a chain of 20,000", [](Records& r) { return r.Chain(20000, 1000); }},
      {"a chain of 100,000", [](Records& r) { return r.Chain(100000, 1000); }},
      {"a chain of 100,000 without ids", [](Records& r) { return r.Chain(100000, 0); }},
      {"20 levels each naming the next twice, with ids",
       [](Records& r) { return r.Diamond(20, 1000).back(); }},
      {"a package met again by its id deeper than its first walk reached",
       [](Records& r) { return MetAgainDeeper(r, false); }},
      {"a package met again by its id, its levels below a package it met again",
       [](Records& r) { return MetAgainDeeper(r, true); }},
      {"30 levels each naming the next twice, without ids",
       [](Records& r) {
         PackageRecord* top = r.Package(0);
         PackageRecord* at = top;
         for (int level = 0; level < 30; ++level) {
           PackageRecord* next = r.Package(0);
           r.Nest(at, next);
           r.Nest(at, next);
           at = next;
         }
         return top;
       }},
  };
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ModuleRecorder::Get().Reset();
    Records records;
    HandWith(c.build(records));
    void* browsed = nullptr;
    EXPECT_EQ(Browse(path, "YES", &browsed), kStatusPackageTooLarge);
    EXPECT_EQ(browsed, nullptr);
    ExpectEveryRecordBack();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// The browse counts what a whole walk of the store enters, a package met
// again by its id as often as it is named: parts of a diamond whose paths
// come to exactly the nested packages a walk may enter are browsed and
// searched; one package more is refused.
TEST_F(NestedWalksTest, TheBrowseCountsEveryPathAWalkEnters) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "one package past the bound" : "at the bound");
    standin::ModuleRecorder::Get().Reset();
    Records records;
    const std::vector<PackageRecord*> diamond = records.Diamond(18, 1000);
    // A walk from the stored package enters the handed package and below
    // it 2^(h+1) - 1 packages for each part h: 1 + 999,999 nested packages.
    PackageRecord* handed = records.Package(0);
    int64_t nested = 1;
    for (const int h : {18, 17, 16, 15, 13, 8, 5, 1, 1}) {
      records.Nest(handed, diamond[static_cast<size_t>(h)]);
      nested += (int64_t{2} << h) - 1;
    }
    ASSERT_EQ(nested, kWalkBound);
    if (past) records.Nest(handed, diamond[0]);
    HandWith(handed);
    void* browsed = nullptr;
    const StatusCode status = Browse(path, "YES", &browsed);
    if (past) {
      EXPECT_EQ(status, kStatusPackageTooLarge);
      EXPECT_EQ(browsed, nullptr);
    } else {
      ASSERT_EQ(status, 0u);
      bool found = true;
      EXPECT_EQ(Search(browsed, "nope", &found), kStatusNoDependency);
      EXPECT_FALSE(found);
      EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
      Release(browsed);
    }
    ExpectEveryRecordBack();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// The walk's bound reached by entering packages, none met again: a
// package handed with the stored one holding that many distinct packages
// that a walk of the store enters exactly the bound (the stored package,
// the handed one and 999,999 below it) is browsed; one more is refused.
TEST_F(NestedWalksTest, TheWalkBoundIsReachedByEnteringDistinctPackages) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "one package past the bound" : "at the bound");
    standin::ModuleRecorder::Get().Reset();
    Records records;
    PackageRecord* handed = records.Package(0);
    records.Wide(handed, kWalkBound - 1 + (past ? 1 : 0));
    HandWith(handed);
    void* browsed = nullptr;
    EXPECT_EQ(Browse(path, "YES", &browsed), past ? kStatusPackageTooLarge : 0u);
    EXPECT_EQ(browsed != nullptr, !past);
    if (browsed != nullptr) {
      EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
      Release(browsed);
    }
    ExpectEveryRecordBack();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// A stored diamond of 20 levels with ids, read one level per load: its
// browse loads each package's two namings once, counts the 2^21 - 1 paths
// every other walk would enter, and refuses the store; every record goes
// back to the module.
TEST_F(NestedWalksTest, AStoredDiamondPastTheWalkBoundIsRefusedAtTheBrowse) {
  constexpr int kLevels = 20;
  const std::string path = StoreDiamond("diamond", kLevels, true);
  void* browsed = nullptr;
  EXPECT_EQ(Browse(path, "NO", &browsed), kStatusPackageTooLarge);
  EXPECT_EQ(browsed, nullptr);
  EXPECT_LE(Calls("ZORRETAR", "LoadNestedPackage").size(), size_t{2} * kLevels);
  ExpectEveryRecordBack();
}

// A stored diamond the browse accepts (10 levels with ids, 2^11 - 1
// paths, read one level per load) is used whole: searched for a missing
// dependency and for the foot's, each package's second naming loaded only
// to learn that it agrees with the first; copied below a new package (a record per path, with
// ids of its own and without the producers' dependency names), the copy
// searched on every path; the copy published to subscribers. The records
// the package loaded go back to the module with its own.
TEST_F(NestedWalksTest, AStoredDiamondWithinTheBoundsIsSearchedCopiedAndPublished) {
  constexpr int kLevels = 10;
  standin::StoreRepository repository;
  standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "q.diamond", 0, "", ""}};
  repository.channels.emplace_back("diamond", std::move(channel));
  standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
  const std::string path = StoreDiamond("diamond", kLevels, true);
  void* browsed = nullptr;
  ASSERT_EQ(Browse(path, "NO", &browsed), 0u);

  const size_t loadedByBrowse = Calls("ZORRETAR", "LoadNestedPackage").size();
  bool found = true;
  EXPECT_EQ(Search(browsed, "nope", &found), kStatusNoDependency);
  EXPECT_FALSE(found);
  EXPECT_LE(Calls("ZORRETAR", "LoadNestedPackage").size() - loadedByBrowse, size_t{2} * kLevels)
      << "each package searched once, not once per path";
  EXPECT_EQ(Search(browsed, "foot", &found), 0u);
  EXPECT_TRUE(found);

  CopyPublishAndClose(browsed, "diamond");
}

// What a retrieve module may write at +72 of a nested entry: the stand-in
// archive's directory (no placing of the test's), one tag for every
// entry, or the directory's own name.
struct PlacingModule {
  const char* name;
  std::function<std::string(const std::string&)> place;
};
std::vector<PlacingModule> PlacingModules() {
  return {{"the archive's directory", nullptr},
          {"one tag for every entry", [](const std::string&) { return std::string("TAG"); }},
          {"the directory's own name",
           [](const std::string& directory) { return std::filesystem::path(directory).filename().string(); }}};
}

// What a retrieve module writes at +72 of a nested entry is its own: the
// stand-in archive writes the nested package's directory, a host's own
// module may write one tag for every entry, or the directory's own name,
// which directories in different places share. Stores read one level per
// load, every package with an id of its own: a chain of two levels below
// the top, its foot holding a reference of the dependency name "foot";
// two packages side by side, the second holding the foot; and the second
// above a diamond (each level naming the next twice, the foot at its
// bottom) within the walk bound or past it. Whatever the module writes,
// the browse takes the same loads (one per nested entry of each package
// it walks, none per path), accepts the chain and the stores within the
// bounds, and refuses the store past the walk bound, where the count is
// passed, not in a later walk; GetDependency finds the foot; the browsed
// package is copied and the copy published to subscribers.
TEST_F(NestedWalksTest, ThePlaceAModuleWritesIsAHintNotAnIdentity) {
  constexpr int kWithin = 8;  // diamond levels: 2^9 - 1 packages by their paths
  constexpr int kPast = 19;   // 2^20 - 1, past the walk bound
  auto id = [](int value) {
    const std::string text = std::to_string(value);
    return "id " + std::to_string(text.size()) + ":" + text + "\n";
  };
  auto names = [](const std::string& name) {
    return "entry 1:1\npackage " + std::to_string(name.size()) + ":" + name + "\n";
  };
  const std::string foot = "entry 2:10\nreference 4:foot\ndependency 4:foot\n";
  // `name`, its first package beside a second one above a diamond of
  // `levels` levels, each package's directory named n.
  auto sideBySide = [&](const std::string& name, int levels) {
    StorePackage(name + "/a/n", id(2) + "description 4:leaf\n");
    std::string dir = name + "/b/n";
    for (int level = 0; level <= levels; ++level, dir += "/n")
      StorePackage(dir, id(3 + level) + (level < levels ? names("n") + names("n") : foot));
    return StorePackage(name, id(1) + names("a/n") + names("b/n"));
  };
  struct Store {
    const char* name;
    std::string path;
    StatusCode browse;
    size_t loads;  // by the browse; past the bound, at most
  };
  StorePackage("chain/n/n", id(3) + foot);
  StorePackage("chain/n", id(2) + names("n"));
  const Store stores[] = {
      {"a chain", StorePackage("chain", id(1) + names("n")), 0, 2},
      {"two packages side by side", sideBySide("side", 0), 0, 2},
      {"side by side, a diamond within the bound", sideBySide("within", kWithin), 0, 2 + 2 * kWithin},
      {"side by side, a diamond past the bound", sideBySide("past", kPast), kStatusPackageTooLarge, 2 + 2 * kPast},
  };
  const std::vector<PlacingModule> modules = PlacingModules();
  for (const PlacingModule& m : modules) {
    SCOPED_TRACE(m.name);
    for (const Store& s : stores) {
      SCOPED_TRACE(s.name);
      standin::ModuleRecorder::Get().Reset();
      standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
      standin::ModuleRecorder::Get().PlaceNested("ZORRETAR", m.place);
      OneQueueSubscriber([](const std::string& text) { return text; });
      void* browsed = nullptr;
      const StatusCode status = Browse(s.path, "NO", &browsed);
      EXPECT_EQ(status, s.browse);
      const size_t loads = Calls("ZORRETAR", "LoadNestedPackage").size();
      if (status != 0 || s.browse != 0) {
        // Refused, or browsed when it is not to be: a walk of it would
        // run to the walk bound.
        EXPECT_LE(loads, s.loads);
        if (browsed != nullptr) {
          EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
          Release(browsed);
        }
        ExpectEveryRecordBack();
        continue;
      }
      EXPECT_EQ(loads, s.loads);
      bool found = false;
      EXPECT_EQ(Search(browsed, "foot", &found), 0u);
      EXPECT_TRUE(found);
      EXPECT_EQ(Search(browsed, "nope", &found), kStatusNoDependency);
      CopyPublishAndClose(browsed, "C1");
    }
  }
}

// A package a module hands with a nested package it loads, where the
// entry names no place, is told by its record's address only while the
// loaded package holds it: once that goes back to the module, the address
// is the module's to reuse for another package. A store read with its
// nested packages on demand, each load whole: packages side by side, each
// holding one below it, the last holding a chain past the nesting bound.
// The archive writing nothing at +72, its allocator giving the blocks of
// the packages that went back to the next load's records; or a module
// handing one block of its own with two loads, a leaf with the first and
// the head of the chain with the second. The browse walks the chain and
// refuses the store, rather than hand out a package whose dependency
// search then ends past the bound; every record goes back.
TEST_F(NestedWalksTest, ARecordAtTheAddressOfOneGivenBackIsWalked) {
  struct Case {
    const char* name;
    std::function<std::string(Records&)> store;
  };
  const Case cases[] = {
      {"the archive's blocks reused, no place written",
       [this](Records&) {
         standin::ModuleRecorder::Get().PlaceNested("ZORRETAR", [](const std::string&) { return std::string(); });
         const std::string names = "entry 1:1\npackage 1:n\n";
         std::string fields;
         for (const char* side : {"a", "b", "c"}) {
           fields += std::string("entry 1:1\npackage 1:") + side + "\n";
           StorePackage(std::string("reused/") + side, names);
           StorePackage(std::string("reused/") + side + "/n", "description 4:leaf\n");
         }
         fields += "entry 1:1\npackage 4:deep\n";
         std::string dir = "reused/deep";
         for (int level = 0; level <= kNestingBound + 1; ++level, dir += "/n")
           StorePackage(dir, level <= kNestingBound ? names : "entry 2:10\nreference 4:foot\ndependency 4:foot\n");
         return StorePackage("reused", fields);
       }},
      {"one block of the module's handed with two loads",
       [this](Records& records) {
         PackageRecord* block = records.Package(0);
         HandWith(block, [block, loads = std::make_shared<int>(0), &records] {
           if (++*loads == 2) records.Nest(block, records.Chain(kNestingBound, 0));
         });
         StorePackage("handed/a", "description 1:a\n");
         StorePackage("handed/b", "description 1:b\n");
         return StorePackage("handed", "entry 1:1\npackage 1:a\nentry 1:1\npackage 1:b\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ModuleRecorder::Get().Reset();
    Records records;
    void* browsed = nullptr;
    EXPECT_EQ(Browse(c.store(records), "NO", &browsed), kStatusPackageTooLarge);
    if (browsed != nullptr) {
      bool found = false;
      EXPECT_EQ(Search(browsed, "foot", &found), 0u) << "a store the browse accepts is searched";
      EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
      Release(browsed);
    } else {
      ExpectEveryRecordBack();
    }
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// Dependency searches of stored packages read one level per load, each
// for a missing name first and then for the foot's: many nested packages
// side by side, each with a package below it, before the one holding the
// foot (the search steps back out of every package it passes); packages
// without ids side by side, the foot below the last (a package without an
// id is searched on every path); one id named twice, the foot below it.
TEST_F(NestedWalksTest, ADependencySearchFindsWhatIsBelowThePackagesItPasses) {
  constexpr int kSideBySide = 300;
  const std::string foot = "entry 2:10\nreference 4:foot\ndependency 4:foot\n";
  auto id = [](int value) {
    const std::string text = std::to_string(value);
    return "id " + std::to_string(text.size()) + ":" + text + "\n";
  };
  auto names = [](const std::string& name) {
    return "entry 1:1\npackage " + std::to_string(name.size()) + ":" + name + "\n";
  };
  struct Case {
    const char* name;
    std::function<std::string()> store;
  };
  const Case cases[] = {
      {"side by side with ids",
       [&] {
         std::string fields = id(1);
         for (int i = 0; i < kSideBySide; ++i) {
           const std::string dir = "s" + std::to_string(i);
           fields += names(dir);
           StorePackage("wide/" + dir, id(100 + i) + names("c"));
           StorePackage("wide/" + dir + "/c", id(1000 + i));
         }
         StorePackage("wide/last", id(2) + foot);
         return StorePackage("wide", fields + names("last"));
       }},
      {"side by side without ids",
       [&] {
         std::string fields;
         for (int i = 0; i < kSideBySide; ++i) fields += names("s");
         StorePackage("plain/s", names("c"));
         StorePackage("plain/s/c", "description 1:c\n");
         StorePackage("plain/last", names("foot"));
         StorePackage("plain/last/foot", foot);
         return StorePackage("plain", fields + names("last"));
       }},
      {"one id named twice, the foot below it",
       [&] {
         StorePackage("twice/m", id(2) + names("../a"));
         StorePackage("twice/a", id(3) + names("b"));
         StorePackage("twice/a/b", id(4) + foot);
         return StorePackage("twice", id(1) + names("m") + names("a"));
       }},
  };
  standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* browsed = nullptr;
    ASSERT_EQ(Browse(c.store(), "NO", &browsed), 0u);
    bool found = true;
    EXPECT_EQ(Search(browsed, "nope", &found), kStatusNoDependency);
    EXPECT_FALSE(found);
    EXPECT_EQ(Search(browsed, "foot", &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(PackageOf(browsed)->lock.owner, nullptr) << "the package's lock is free again";
    Release(browsed);
  }
}

// A chain exactly at the nesting bound, every count left wrong by the
// module, a data set at its foot, used on a thread of 1 MiB of stack: it
// is browsed, searched for the foot's dependency through every level, walked
// down with GetEntry to its foot (each level counting its own entries),
// copied (below a new package only as deep as the bound allows), published
// to subscribers with its data set converted, and freed.
TEST_F(NestedWalksTest, AChainAtTheBoundIsUsedWholeOnASmallStack) {
  standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}}, {}};
  table.observations = {{standin::TestValue::Text("Alfred")}};
  standin::RegisterDataSet(host(), table);
  standin::StoreRepository repository;
  standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "q.deep", 0, "", ""}};
  repository.channels.emplace_back("deep", std::move(channel));
  standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));

  Records records;
  // The stored package is level 0; the chain's first record is level 1.
  HandWith(records.Chain(kNestingBound - 1, 1000));
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  ValueArray* properties = Strings({{"LOAD_NESTED", "YES"}});
  ValueArray* destinations = List({"deep"});

  struct Outcome {
    StatusCode browse = 1;
    StatusCode dependency = 1;
    int levels = 0;         // levels GetEntry walked down, each counted right
    StatusCode walk = 0;    // the first failure on the way down
    StatusCode whole = 1;   // the browsed package copied below a new one
    StatusCode copy = 1;
    StatusCode publish = 1;
    StatusCode close = 1;
  } out;
  auto run = [&] {
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    auto call = [&context](InstanceHandle* target, unsigned k, auto... args) {
      return CallWrapper(target, k, context, args...);
    };
    auto release = [&context](void* handed) {
      if (handed != nullptr) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(handed), context);
    };
    void* browsed = nullptr;
    out.browse = CallWrapper(service_, ps::kBrowseResultPackage, context, "ARCHIVE", path.c_str(), properties,
                             &browsed);
    if (out.browse != 0) return;
    // The search reaches the foot through every level's list.
    void* foot = nullptr;
    out.dependency = call(PackageOf(browsed), rp::kGetDependency, "foot", &foot);
    release(foot);
    // Down the chain: entry 0 of each level is the next level; the foot
    // holds the data set alone.
    std::vector<void*> levels{browsed};
    for (int level = 0; level <= kNestingBound; ++level) {
      int32_t count = -1;
      out.walk = call(PackageOf(levels.back()), rp::kEntryCountGet, &count);
      if (out.walk != 0 || count != 1) break;
      if (level == kNestingBound) {
        out.levels = level;
        break;
      }
      void* next = nullptr;
      out.walk = call(PackageOf(levels.back()), rp::kGetEntry, int64_t{0}, &next);
      if (out.walk != 0 || next == nullptr) break;
      levels.push_back(next);
      out.levels = level;
    }
    // The browsed package below a new one would nest one level past the
    // bound; its first nested package fits exactly.
    void* copy = nullptr;
    out.copy = CallWrapper(service_, ps::kCreateResultPackage, context, "Copy", "", static_cast<ValueArray*>(nullptr),
                           &copy);
    void* added = nullptr;
    if (out.copy == 0) out.whole = call(PackageOf(copy), rp::kAddEntry, browsed, &added);
    release(added);
    added = nullptr;
    if (out.copy == 0 && levels.size() > 1) out.copy = call(PackageOf(copy), rp::kAddEntry, levels[1], &added);
    release(added);
    if (out.copy == 0)
      out.publish = call(PackageOf(copy), rp::kPublish, "TO_SUBSCRIBERS", static_cast<ValueArray*>(nullptr),
                         destinations);
    release(copy);
    while (levels.size() > 1) {
      release(levels.back());
      levels.pop_back();
    }
    // Closed, the browsed package gives its records back now, while the
    // test's records are there.
    out.close = call(PackageOf(browsed), rp::kClose);
    release(browsed);
  };

  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t{1} << 20), 0);
  std::function<void()> work = run;
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* w) -> void* {
                  (*static_cast<std::function<void()>*>(w))();
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  DestroyArray(properties);
  DestroyArray(destinations, 1);

  EXPECT_EQ(out.browse, 0u);
  EXPECT_EQ(out.dependency, 0u);
  EXPECT_EQ(out.walk, 0u);
  EXPECT_EQ(out.levels, kNestingBound) << "GetEntry reaches the foot, every level counting its entries";
  EXPECT_EQ(out.whole, kStatusPackageTooLarge);
  EXPECT_EQ(out.copy, 0u);
  EXPECT_EQ(out.publish, 0u);
  EXPECT_EQ(Calls("ZOREPUBQ", "Publish").size(), 1u) << "the event went out";
  EXPECT_EQ(out.close, 0u);
  ExpectEveryRecordBack();
}

// A flat store, one package naming many distinct packages without ids, is
// a wide store, not a damaged one: browsed, counted and copied whole.
TEST_F(NestedWalksTest, AWideStoreIsReadWhole) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  for (const int width : {4100, 100000}) {
    SCOPED_TRACE(width);
    standin::ModuleRecorder::Get().Reset();
    Records records;
    PackageRecord* wide = records.Package(0);
    for (int i = 0; i < width; ++i) records.Nest(wide, records.Package(0));
    HandWith(wide);
    void* browsed = nullptr;
    ASSERT_EQ(Browse(path, "YES", &browsed), 0u);
    void* nested = nullptr;
    ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, int64_t{0}, &nested), 0u);
    int32_t count = -1;
    EXPECT_EQ(Call(PackageOf(nested), rp::kEntryCountGet, &count), 0u);
    EXPECT_EQ(count, width);
    void* copy = nullptr;
    EXPECT_EQ(CopyInto(nested, &copy), 0u);
    Release(copy);
    Release(nested);
    EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
    Release(browsed);
    ExpectEveryRecordBack();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }
}

// A stored chain at the bound, read one level per load, gets one more
// level after its browse: walked down with GetEntry, the package at the
// bound hands out no package below it.
TEST_F(NestedWalksTest, NoPackageObjectNestsPastTheBound) {
  standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
  std::string dir = "chain";
  const std::string path = StorePackage(dir, "entry 1:1\npackage 1:n\n");
  for (int level = 1; level <= kNestingBound; ++level) {
    dir += "/n";
    StorePackage(dir, level < kNestingBound ? "entry 1:1\npackage 1:n\n" : "");
  }
  void* browsed = nullptr;
  ASSERT_EQ(Browse(path, "NO", &browsed), 0u);
  StorePackage(dir, "entry 1:1\npackage 1:n\n");
  StorePackage(dir + "/n", "description 4:Past\n");
  std::vector<void*> levels{browsed};
  StatusCode status = 0;
  while (status == 0) {
    void* next = nullptr;
    status = Call(PackageOf(levels.back()), rp::kGetEntry, int64_t{0}, &next);
    if (next != nullptr) levels.push_back(next);
  }
  EXPECT_EQ(status, kStatusPackageTooLarge);
  EXPECT_EQ(levels.size(), static_cast<size_t>(kNestingBound) + 1) << "every level to the bound, none past it";
  while (!levels.empty()) {
    Release(levels.back());
    levels.pop_back();
  }
}

// A retrieve module whose vector leaves LoadNestedPackage empty cannot load
// a nested package the browse needs: a status, not a call through null.
TEST_F(NestedWalksTest, AModuleWithoutLoadNestedPackageAnswersAStatus) {
  standin::ModuleRecorder::Get().LeaveEmpty("ZORRETAR", "LoadNestedPackage");
  const std::string path = StorePackage("holder", "id 1:1\nentry 1:1\npackage 1:n\n");
  StorePackage("holder/n", "id 1:2\n");
  void* browsed = nullptr;
  EXPECT_EQ(Browse(path, "NO", &browsed), kStatusNestedPackageUnavailable);
  EXPECT_EQ(browsed, nullptr);
  ExpectEveryRecordBack();
}

// A package met again by its id is not walked again: the browse counts
// the levels its first walk found below it from where it is met again.
// With the stored package at level 0 and the handed one at level 1, a
// package of id 500 (101 levels below it, the deepest at level 103) met
// again below a chain of 153 levels reaches the nesting bound exactly and
// is browsed; below 154 levels it passes it and the store is refused. The
// same when the package met again is one above 500 (id 501, one level
// more below it): 152 and 153 levels.
TEST_F(NestedWalksTest, APackageMetAgainCountsItsLevelsFromWhereItIsMet) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  for (const bool throughAnother : {false, true}) {
    const int atTheBound = throughAnother ? 152 : 153;
    for (const int chain : {atTheBound, atTheBound + 1}) {
      SCOPED_TRACE(::testing::Message() << (throughAnother ? "501 above 500" : "500") << " met again below "
                                        << chain << " levels");
      standin::ModuleRecorder::Get().Reset();
      Records records;
      HandWith(MetAgainDeeper(records, throughAnother, chain));
      void* browsed = nullptr;
      const StatusCode status = Browse(path, "YES", &browsed);
      EXPECT_EQ(status, chain == atTheBound ? 0u : kStatusPackageTooLarge);
      if (browsed != nullptr) {
        bool found = false;
        EXPECT_EQ(Search(browsed, "foot", &found), 0u);
        EXPECT_TRUE(found);
        EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
        Release(browsed);
      }
      ExpectEveryRecordBack();
      standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
    }
  }
}

// Two stored packages side by side, each at a place of its own but named
// by the module at one place (one tag for every entry, or the directory's
// own name, n for both) or by its directory, the second holding the
// reference of the dependency name "foot" and the first another. What
// each record says of itself (id, entry count, description) tells them
// apart where any one of the three differs: the browse loads both, and
// GetDependency finds the foot. Where all three agree at one place they
// are one package by design (the module says nothing that tells them
// apart): the second is passed over as the first, searched already, and
// the foot is not found; at places of their own they are two.
TEST_F(NestedWalksTest, PackagesAtOnePlaceAreToldApartByAnyOfWhatTheySayOfThemselves) {
  const std::string other = "entry 2:10\nreference 5:other\n";
  const std::string foot = "entry 2:10\nreference 4:foot\ndependency 4:foot\n";
  struct Pair {
    const char* name;
    std::string first;
    std::string second;
    bool one;  // the two say the same of themselves
  };
  const Pair pairs[] = {
      {"only the id differs", "id 1:2\ndescription 4:same\n" + other, "id 1:3\ndescription 4:same\n" + foot, false},
      {"only the entry count differs", "id 1:2\ndescription 4:same\n" + other,
       "id 1:2\ndescription 4:same\n" + other + foot, false},
      {"only the description differs", "id 1:2\ndescription 4:leaf\n" + other,
       "id 1:2\ndescription 4:foot\n" + foot, false},
      {"only the description differs, no ids", "description 4:leaf\n" + other, "description 4:foot\n" + foot,
       false},
      {"all three agree", "id 1:2\ndescription 4:same\n" + other, "id 1:2\ndescription 4:same\n" + foot, true},
  };
  const std::vector<PlacingModule> modules = PlacingModules();
  auto names = [](const std::string& name) {
    return "entry 1:1\npackage " + std::to_string(name.size()) + ":" + name + "\n";
  };
  int stored = 0;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const std::string name = "pair" + std::to_string(++stored);
    StorePackage(name + "/a/n", pair.first);
    StorePackage(name + "/b/n", pair.second);
    const std::string path = StorePackage(name, "id 1:1\n" + names("a/n") + names("b/n"));
    for (const PlacingModule& m : modules) {
      SCOPED_TRACE(m.name);
      const bool one = pair.one && m.place != nullptr;
      standin::ModuleRecorder::Get().Reset();
      standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
      standin::ModuleRecorder::Get().PlaceNested("ZORRETAR", m.place);
      void* browsed = nullptr;
      ASSERT_EQ(Browse(path, "NO", &browsed), 0u);
      EXPECT_EQ(Calls("ZORRETAR", "LoadNestedPackage").size(), 2u);
      bool found = false;
      EXPECT_EQ(Search(browsed, "foot", &found), one ? kStatusNoDependency : 0u);
      EXPECT_EQ(found, !one);
      EXPECT_EQ(Call(PackageOf(browsed), rp::kClose), 0u);
      Release(browsed);
    }
  }
}

}  // namespace
}  // namespace zor::testing
