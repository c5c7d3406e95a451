// The checks over nested packages: a package contains a nested package of
// an id (or itself, below the top), and every nested package is open.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "package/nesting_bounds.h"
#include "package/records.h"
#include "publish/publish_request.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

// The walks keep their path in the host's task memory.
class ContainsNestedPackageTest : public HostTest {};
class CheckNestedPackagesOpenTest : public HostTest {};

// Package records linked by hand; nothing here is allocated by the host.
class Packages {
 public:
  PackageRecord* Make(uint32_t id) {
    packages_.push_back(std::make_unique<PackageRecord>());
    packages_.back()->packageId = id;
    return packages_.back().get();
  }
  // Appends a nested-package entry holding `nested` (null: not loaded) and,
  // to show that other entries are passed over, a file entry before it.
  void Nest(PackageRecord* parent, PackageRecord* nested) {
    Append(parent, kEntryBinaryFile, nullptr);
    Append(parent, kEntryNestedPackage, nested);
  }
  // A look-up of the open packages by id.
  struct Open {
    std::vector<PackageRecord*> records;
    OpenPackageLookup lookup() const {
      return {this, [](const void* context, uint32_t id) {
                auto* open = static_cast<const Open*>(context);
                for (const PackageRecord* p : open->records)
                  if (p->packageId == id) return true;
                return false;
              }};
    }
  };

 private:
  void Append(PackageRecord* parent, uint32_t type, PackageRecord* nested) {
    entries_.push_back(std::make_unique<NestedPackageEntry>());
    NestedPackageEntry* e = entries_.back().get();
    e->head.entryType = type;
    e->package = type == kEntryNestedPackage ? nested : nullptr;
    EntryRecord** tail = &parent->firstEntry;
    while (*tail != nullptr) tail = &(*tail)->head.next;
    *tail = reinterpret_cast<EntryRecord*>(e);
  }
  std::vector<std::unique_ptr<PackageRecord>> packages_;
  std::vector<std::unique_ptr<NestedPackageEntry>> entries_;
};

// The check with these packages open.
StatusCode CheckOpen(PackageRecord* package, std::vector<PackageRecord*> open) {
  const Packages::Open lookup{std::move(open)};
  return CheckNestedPackagesOpen(package, lookup.lookup());
}

int32_t Contains(uint32_t id, PackageRecord* package) {
  int32_t found = 7;  // the check sets it either way
  EXPECT_EQ(ContainsNestedPackage(id, package, &found), 0u);
  return found;
}

TEST_F(ContainsNestedPackageTest, FindsAnIdAtAnyDepthButNotTheTopItself) {
  Packages p;
  PackageRecord* a = p.Make(1);
  PackageRecord* b = p.Make(2);
  PackageRecord* c = p.Make(3);
  p.Nest(a, b);
  p.Nest(b, c);
  p.Nest(a, nullptr);  // a nested entry whose record is not loaded
  EXPECT_EQ(Contains(2, a), 1);
  EXPECT_EQ(Contains(3, a), 1);  // two levels down
  EXPECT_EQ(Contains(1, a), 0);  // the top is not below itself
  EXPECT_EQ(Contains(9, a), 0);
  EXPECT_EQ(Contains(1, p.Make(1)), 0);  // no entries
}

TEST_F(ContainsNestedPackageTest, SelfDeepAndCycleAreFound) {
  Packages p;
  // Self: a nested package with the top's id.
  PackageRecord* top = p.Make(5);
  p.Nest(top, p.Make(5));
  EXPECT_EQ(Contains(5, top), 1);

  // Deep: three levels down.
  PackageRecord* a = p.Make(1);
  PackageRecord* b = p.Make(2);
  PackageRecord* c = p.Make(3);
  p.Nest(a, b);
  p.Nest(b, c);
  p.Nest(c, p.Make(1));
  EXPECT_EQ(Contains(1, a), 1);

  // Cycle below the top: B in A, B in B. The walk ends and reports it,
  // whatever id is looked for.
  PackageRecord* outer = p.Make(10);
  PackageRecord* inner = p.Make(11);
  p.Nest(outer, inner);
  p.Nest(inner, inner);
  EXPECT_EQ(Contains(10, outer), 1);
  EXPECT_EQ(Contains(99, outer), 1);

  // Two entries of one package side by side are no cycle.
  PackageRecord* twice = p.Make(20);
  PackageRecord* shared = p.Make(21);
  p.Nest(twice, shared);
  p.Nest(twice, shared);
  EXPECT_EQ(Contains(20, twice), 0);
}

TEST_F(CheckNestedPackagesOpenTest, EveryNestedIdMustBeOpenAtAnyDepth) {
  Packages p;
  PackageRecord* a = p.Make(1);
  PackageRecord* b = p.Make(2);
  PackageRecord* c = p.Make(3);
  p.Nest(a, b);
  p.Nest(b, c);
  // Open records are found by id, not by address.
  PackageRecord* openB = p.Make(2);
  PackageRecord* openC = p.Make(3);
  EXPECT_EQ(CheckOpen(a, {p.Make(1), openB, openC}), 0u);

  Packages q;
  PackageRecord* x = q.Make(1);
  PackageRecord* y = q.Make(2);
  PackageRecord* z = q.Make(3);
  q.Nest(x, y);
  q.Nest(y, z);
  EXPECT_EQ(CheckOpen(x, {q.Make(1), q.Make(2)}), kStatusNestedNotOpen);  // z ended
  EXPECT_EQ(CheckOpen(x, {}), kStatusNestedNotOpen);
  EXPECT_EQ(CheckOpen(q.Make(4), {}), 0u);  // nothing nested
}

TEST_F(CheckNestedPackagesOpenTest, ACycleIsNotDescendedTwice) {
  Packages p;
  PackageRecord* a = p.Make(1);
  PackageRecord* b = p.Make(2);
  p.Nest(a, b);
  p.Nest(b, b);
  EXPECT_EQ(CheckOpen(a, {p.Make(1), p.Make(2)}), 0u);
  EXPECT_EQ(CheckOpen(a, {p.Make(1)}), kStatusNestedNotOpen);
}

// The walks' table of keys: a key set to 0 leaves it, and every key after
// it in its probe run is still found (runs are certain with thousands of
// keys in a table at most half full); keys come and go many times over.
TEST_F(CheckNestedPackagesOpenTest, KeysLeavingTheWalksTableLeaveTheRestFound) {
  KeyCounts table(ModuleHost()->taskAllocator);
  constexpr uint64_t kKeys = 5000;
  auto key = [](uint64_t i) { return (i * 0x9E3779B97F4A7C15ull) | 1; };
  std::vector<uint32_t> expected(kKeys, 0);
  for (uint64_t i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(table.Set(key(i), static_cast<uint32_t>(i % 7 + 1)));
    expected[i] = static_cast<uint32_t>(i % 7 + 1);
  }
  for (int round = 0; round < 3; ++round) {
    // A scattered half leaves, then comes back with another count.
    for (uint64_t i = round; i < kKeys; i += 2 + round) {
      ASSERT_TRUE(table.Set(key(i), 0));
      expected[i] = 0;
    }
    for (uint64_t i = 0; i < kKeys; ++i) ASSERT_EQ(table.Find(key(i)), expected[i]) << "round " << round << ", " << i;
    for (uint64_t i = round; i < kKeys; i += 2 + round) {
      ASSERT_TRUE(table.Set(key(i), 9));
      expected[i] = 9;
    }
  }
  for (uint64_t i = 0; i < kKeys; ++i) ASSERT_TRUE(table.Set(key(i), 0));
  for (uint64_t i = 0; i < kKeys; ++i) EXPECT_EQ(table.Find(key(i)), 0u);
  EXPECT_TRUE(table.Set(key(kKeys), 0)) << "a key not in the table";
}

// The same table against a map, in tables of 64 slots (the first size)
// where a probe run often crosses the end and comes round to slot 0: keys
// of a small pool set, set again and set to 0 in a random order, every
// key of the pool looked up after each change.
TEST_F(CheckNestedPackagesOpenTest, KeysLeavingRunsThatCrossTheTablesEndLeaveTheRestFound) {
  std::mt19937_64 random(20261216);
  constexpr int kPool = 24;  // at most 24 keys held: the table stays at 64 slots
  for (int trial = 0; trial < 2000; ++trial) {
    KeyCounts table(ModuleHost()->taskAllocator);
    std::unordered_map<uint64_t, uint32_t> model;
    uint64_t pool[kPool];
    for (uint64_t& key : pool) key = random() | 1;
    for (int step = 0; step < 120; ++step) {
      const uint64_t key = pool[random() % kPool];
      const auto count = static_cast<uint32_t>(random() % 3);
      ASSERT_TRUE(table.Set(key, count));
      if (count == 0) {
        model.erase(key);
      } else {
        model[key] = count;
      }
      for (uint64_t k : pool) {
        const auto it = model.find(k);
        ASSERT_EQ(table.Find(k), it == model.end() ? 0u : it->second) << "trial " << trial << ", step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace zor::testing
