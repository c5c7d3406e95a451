// Open packages that many entries hold, and many open packages, through
// PUBCALL and ZORADDEN loaded by name: the chains of holders stay linked
// both ways whatever ends first, the block's list and index stay whole
// when the last package or a package inside a probe run of the index ends
// (runs that wrap past the table's end among them), and ZORADDEN finds an
// open package without walking the open list.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "frame/call_routine.h"
#include "package/records.h"
#include "tests/callroutines/module_fixture.h"

namespace zor::testing {
namespace {


class HeldPackagesTest : public ModuleRoutineTest {
 protected:
  // The owners of the entries on the package's chain of holders, each as
  // many times as it holds the package, walked from the head; every entry
  // must be a nested entry of an open package that holds this package, and
  // its back link must name the entry before it.
  std::multiset<uint32_t> Holders(uint32_t id) {
    std::multiset<uint32_t> owners;
    PackageRecord* record = OpenPackage(id);
    if (record == nullptr) {
      ADD_FAILURE() << "package " << id << " is not open";
      return owners;
    }
    EntryRecord* previous = nullptr;
    size_t steps = 0;
    for (EntryRecord* e = record->holders; e != nullptr; previous = e, e = e->head.holderNext) {
      if (++steps > 100000) {
        ADD_FAILURE() << "the chain of " << id << " does not end";
        break;
      }
      EXPECT_EQ(e->head.holderPrevious, previous) << "back link on the chain of " << id;
      EXPECT_EQ(e->head.entryType, kEntryNestedPackage);
      EXPECT_EQ(EntryAs<NestedPackageEntry>(e)->package, record);
      PackageRecord* owner = e->head.owner;
      // An entry of an ended package is no longer on any chain.
      EXPECT_TRUE(owner != nullptr && OpenPackage(owner->packageId) == owner)
          << "an entry of an ended package is on the chain of " << id;
      if (owner != nullptr) owners.insert(owner->packageId);
    }
    return owners;
  }
  // The open packages in the block's order, checked against the back links
  // and against the last package the index keeps.
  std::vector<uint32_t> Listed() {
    std::vector<uint32_t> ids;
    OpenPackageBlock* block = PackageBlock();
    if (block == nullptr) return ids;
    PackageRecord* previous = nullptr;
    for (PackageRecord* p = block->first; p != nullptr; previous = p, p = p->next) {
      EXPECT_EQ(p->previous, previous) << "back link of " << p->packageId;
      ids.push_back(p->packageId);
    }
    EXPECT_EQ(block->index->last, previous) << "the index's last package";
    return ids;
  }
  int64_t Examined() { return recorder().Work("ZORADDEN", "PackagesExamined"); }
};

// A, B and D hold C (A twice), C and A hold E. Each order ends the four
// holders and held packages differently: after every end each open
// package's chain holds exactly the entries of the open packages that nest
// it, linked both ways, and no entry of an ended package (a later end
// would write into it).
TEST_F(HeldPackagesTest, ChainsOfHoldersStayLinkedBothWaysInEveryEndOrder) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
  // Which packages each one nests, in the order its entries hold them.
  const std::vector<std::vector<int>> nests = {{2, 4, 2}, {2}, {4}, {2}, {}};
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {2, 0, 3, 1, 4}, {1, 0, 4, 3, 2},
                                                {3, 4, 2, 0, 1}, {0, 2, 4, 1, 3}, {4, 3, 1, 2, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<uint32_t> ids;
    for (const std::string& name : names) ids.push_back(Begin(name));
    for (size_t p = 0; p < nests.size(); ++p)
      for (int n : nests[p]) ASSERT_EQ(AddNested(ids[p], ids[static_cast<size_t>(n)]), 0u);
    std::vector<bool> ended(ids.size(), false);
    for (int which : order) {
      ASSERT_EQ(End(ids[static_cast<size_t>(which)]), 0u);
      ended[static_cast<size_t>(which)] = true;
      for (size_t held = 0; held < ids.size(); ++held) {
        if (ended[held]) continue;
        std::multiset<uint32_t> expected;
        for (size_t p = 0; p < nests.size(); ++p)
          for (int n : nests[p])
            if (!ended[p] && static_cast<size_t>(n) == held) expected.insert(ids[p]);
        EXPECT_EQ(Holders(ids[held]), expected) << "holders of " << names[held];
      }
    }
    EXPECT_EQ(PackageBlock(), nullptr);
  }
}

// One package held by thousands of entries of one holder, with entries of
// two other holders among them: the holder ends and its entries leave the
// chain from every place on it; the others keep theirs.
TEST_F(HeldPackagesTest, AHolderOfManyEntriesEndsAndLeavesTheOthersOnTheChain) {
  constexpr int kEntries = 3000;
  const uint32_t held = Begin("held");
  const uint32_t holder = Begin("holder");
  const uint32_t left = Begin("left");
  const uint32_t right = Begin("right");
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(AddNested(holder, held), 0u);
    if (i % 1000 == 0) {
      ASSERT_EQ(AddNested(left, held), 0u);
    }
    if (i % 1000 == 999) {
      ASSERT_EQ(AddNested(right, held), 0u);
    }
  }
  EXPECT_EQ(Holders(held).count(holder), static_cast<size_t>(kEntries));
  ASSERT_EQ(End(holder), 0u);
  EXPECT_EQ(Holders(held), (std::multiset<uint32_t>{left, left, left, right, right, right}));
  ASSERT_EQ(End(held), 0u);
  for (uint32_t id : {left, right}) {
    int entries = 0;
    for (EntryRecord* e = OpenPackage(id)->firstEntry; e != nullptr; e = e->head.next, ++entries)
      EXPECT_EQ(EntryAs<NestedPackageEntry>(e)->package, nullptr);
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(End(id), 0u);
  }
}

// The package begun last ends and another is begun: it follows the one
// before the ended package, however often that happens.
TEST_F(HeldPackagesTest, APackageBegunAfterTheLastEndedFollowsTheOneBefore) {
  const uint32_t a = Begin("A");
  const uint32_t b = Begin("B");
  ASSERT_EQ(End(b), 0u);
  const uint32_t c = Begin("C");
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{a, c}));
  ASSERT_EQ(End(c), 0u);
  const uint32_t d = Begin("D");
  const uint32_t e = Begin("E");
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{a, d, e}));
  ASSERT_EQ(AddNested(e, a), 0u);  // ZORADDEN finds both
  ASSERT_EQ(End(a), 0u);
  ASSERT_EQ(End(e), 0u);
  const uint32_t f = Begin("F");
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{d, f}));
  for (uint32_t id : {d, f}) EXPECT_EQ(End(id), 0u);
  EXPECT_EQ(PackageBlock(), nullptr);
}

// Packages taken from the middle of probe runs of the block's index: every
// package after them in their run is still found, by PACKAGE_END, by
// ZORADDEN and by the publish's check that nested packages are open. Ids
// count up, so packages share a home slot only when their ids are apart by
// a multiple of the table's size: the fixture learns each id's home from
// where the package lands in the declared index while no two share one,
// then keeps three packages per home for a set of homes, among them the
// table's last slots, so that runs cross the table's end.
TEST_F(HeldPackagesTest, PackagesTakenFromTheMiddleOfProbeRunsLeaveTheRestFound) {
  const uint32_t holder = Begin("holder");  // keeps the block (and its index) alive
  auto index = [&] { return PackageBlock()->index; };
  auto slotOf = [&](uint32_t id) {
    const OpenPackageIndex* x = index();
    for (uint32_t s = 0; s < x->capacity; ++s)
      if (x->slots[s] != nullptr && x->slots[s]->packageId == id) return s;
    ADD_FAILURE() << id << " is not in the index";
    return 0u;
  };
  // A thousand open packages make a table of 2,048 slots, which the rest
  // of the test keeps below half full.
  std::vector<uint32_t> first;
  for (int i = 0; i < 1000; ++i) first.push_back(Begin("p"));
  const uint32_t capacity = index()->capacity;
  ASSERT_EQ(capacity, 2048u);
  std::map<uint32_t, uint32_t> home;  // id below the table's size -> its home
  home[holder] = slotOf(holder);
  for (uint32_t id : first) home[id] = slotOf(id);
  for (uint32_t id : first) ASSERT_EQ(End(id), 0u);
  for (uint32_t id = first.back() + 1; id < capacity; ++id) {
    ASSERT_EQ(Begin("p"), id);
    home[id] = slotOf(id);
    ASSERT_EQ(End(id), 0u);
  }
  // The homes kept: the table's last four slots and two hundred others.
  std::set<uint32_t> kept;
  for (const auto& [id, slot] : home)
    if (slot + 4 >= capacity || (id >= 2 && id < 202)) kept.insert(id);
  std::set<uint32_t> open = {holder};
  for (uint32_t id = capacity; id < 4 * capacity; ++id) {
    ASSERT_EQ(Begin("p"), id);
    if (kept.count(id % capacity) != 0) {
      open.insert(id);
    } else {
      ASSERT_EQ(End(id), 0u);
    }
  }
  ASSERT_EQ(index()->capacity, capacity);
  // The middle package of every run of three or more (the holder kept).
  const OpenPackageIndex* x = index();
  ASSERT_TRUE(x->slots[capacity - 2] != nullptr && x->slots[capacity - 1] != nullptr && x->slots[0] != nullptr)
      << "no probe run across the table's end";
  std::vector<uint32_t> middles;
  for (uint32_t s = 0; s < capacity; ++s) {
    const uint32_t before = (s + capacity - 1) & (capacity - 1);
    const uint32_t after = (s + 1) & (capacity - 1);
    if (x->slots[s] != nullptr && x->slots[before] != nullptr && x->slots[after] != nullptr &&
        x->slots[s]->packageId != holder)
      middles.push_back(x->slots[s]->packageId);
  }
  ASSERT_GE(middles.size(), 100u);
  // The holder nests every package that stays.
  std::set<uint32_t> staying = open;
  staying.erase(holder);
  for (uint32_t id : middles) staying.erase(id);
  for (uint32_t id : staying) ASSERT_EQ(AddNested(holder, id), 0u) << id;
  for (uint32_t id : middles) ASSERT_EQ(End(id), 0u) << id;
  for (uint32_t id : middles) open.erase(id);

  Args publish = {RoutineArgument::Number(holder), RoutineArgument::Text("TO_QUEUE"),
                  RoutineArgument::NumberVariable(7), RoutineArgument::Text(""), RoutineArgument::Text("d")};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", publish, 3)), 0u) << "every nested package is open";
  for (uint32_t id : staying) EXPECT_EQ(AddNested(id, holder), 0u) << id;
  // One more ends: the publish finds it not open.
  const uint32_t last = *staying.rbegin();
  ASSERT_EQ(End(last), 0u);
  open.erase(last);
  publish[2] = RoutineArgument::NumberVariable(7);
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", publish, 3)), kNestedNotOpen);
  for (uint32_t id : middles) EXPECT_EQ(End(id), kNoOpenPackage) << id;
  for (uint32_t id : open) ASSERT_EQ(End(id), 0u) << id;
  EXPECT_EQ(PackageBlock(), nullptr);
}

// Packages taken from probe runs that wrap past the table's end: the hole
// is at the end and the package after it, past the end, is moved into it
// when its home is the hole and stays when it is at its own home. Each run
// is laid out alone beside the holder, from homes given from the table's
// end (-1 its last slot, 0 its first), which the fixture learns as above;
// then one package ends and every other one is still found, by ZORADDEN
// and by PACKAGE_END.
TEST_F(HeldPackagesTest, PackagesTakenFromRunsAcrossTheTablesEndLeaveTheRestFound) {
  const uint32_t holder = Begin("holder");  // keeps the block (and its index) alive
  const uint32_t capacity = PackageBlock()->index->capacity;
  auto slotOf = [&](uint32_t id) {
    const OpenPackageIndex* x = PackageBlock()->index;
    for (uint32_t s = 0; s < x->capacity; ++s)
      if (x->slots[s] != nullptr && x->slots[s]->packageId == id) return static_cast<int64_t>(s);
    return int64_t{-1};
  };
  // Ids a multiple of the table's size apart share a home: one id of each
  // remainder, each begun beside the holder only, lands at its home.
  std::map<uint32_t, int64_t> home;  // id modulo the table's size -> its home
  home[holder % capacity] = slotOf(holder);
  for (uint32_t id = holder + 1; id <= capacity; ++id) {
    ASSERT_EQ(Begin("p"), id);
    home[id % capacity] = slotOf(id);
    ASSERT_EQ(End(id), 0u);
  }
  std::set<int64_t> homes;
  for (const auto& [rest, slot] : home) homes.insert(slot);
  ASSERT_EQ(homes.size(), capacity) << "two ids below the table's size share a home";
  auto slotFromEnd = [&](int offset) { return (int64_t{capacity} + offset) % capacity; };
  for (int offset : {-2, -1, 0}) ASSERT_NE(slotOf(holder), slotFromEnd(offset)) << "the holder is in the way";
  // The next id whose home is the slot; the ids passed on the way end.
  uint32_t next = capacity + 1;
  auto beginAt = [&](int64_t slot) {
    for (uint32_t tried = 0; tried < capacity; ++tried, ++next) {
      EXPECT_EQ(Begin("p"), next);
      if (home[next % capacity] == slot) return next++;
      EXPECT_EQ(End(next), 0u);
    }
    ADD_FAILURE() << "no id has its home at " << slot;
    return 0u;
  };

  struct Run {
    const char* what;
    std::vector<int> homes;  // of the packages, begun in this order
    std::vector<int> slots;  // where they land
    size_t ended;
  };
  const Run runs[] = {
      {"the next package's home is the hole", {-1, -1}, {-1, 0}, 0},
      {"a middle package ends; the next one's home is the hole", {-2, -1, -1}, {-2, -1, 0}, 1},
      {"one at its own home is passed; the next one's home is the hole", {-2, -1, -2}, {-2, -1, 0}, 0},
      {"the next package is at its own home", {-1, 0}, {-1, 0}, 0},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<uint32_t> ids;
    for (size_t k = 0; k < run.homes.size(); ++k) {
      ids.push_back(beginAt(slotFromEnd(run.homes[k])));
      ASSERT_EQ(slotOf(ids[k]), slotFromEnd(run.slots[k])) << "package " << k;
    }
    ASSERT_EQ(End(ids[run.ended]), 0u);
    for (size_t k = 0; k < ids.size(); ++k) {
      if (k != run.ended) {
        EXPECT_EQ(AddNested(holder, ids[k]), 0u) << "ZORADDEN finds package " << k;
      }
    }
    for (size_t k = 0; k < ids.size(); ++k)
      EXPECT_EQ(End(ids[k]), k == run.ended ? kNoOpenPackage : 0u) << "PACKAGE_END of package " << k;
    ASSERT_EQ(PackageBlock()->index->capacity, capacity);
  }
  EXPECT_EQ(End(holder), 0u);
  EXPECT_EQ(PackageBlock(), nullptr);
}

// ZORADDEN finds the packages it adds to by id through the block's index:
// with a thousand packages open, nesting each in the one begun before it
// looks at a few slots per package, not at the open list up to it.
TEST_F(HeldPackagesTest, ZoraddenFindsAnOpenPackageWithoutWalkingTheList) {
  constexpr int kPackages = 1000;
  std::vector<uint32_t> ids;
  for (int i = 0; i < kPackages; ++i) ids.push_back(Begin("p"));
  const int64_t before = Examined();
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(AddNested(ids[i - 1], ids[i]), 0u);
  const int64_t examined = Examined() - before;
  const int64_t lookups = 2 * (kPackages - 1);
  EXPECT_GE(examined, lookups);
  EXPECT_LE(examined, 3 * lookups) << "more than a few slots per look-up";
  EXPECT_EQ(AddNested(ids[0], 999999), standin::kStatusNoPackage) << "no package of that id";
  for (uint32_t id : ids) ASSERT_EQ(End(id), 0u);
}

}  // namespace
}  // namespace zor::testing
