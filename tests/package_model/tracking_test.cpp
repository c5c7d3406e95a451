// A package's children in the service's tracking table: release
// callbacks, streams, and the package-update registration.
#include <cstring>
#include <optional>
#include <string>

#include "frame/class_frame.h"
#include "frame/host_slots.h"
#include "platform/host/locks.h"
#include "platform/host/named_objects.h"
#include "platform/host/stream_objects.h"
#include "tests/package_model/package_fixture.h"

namespace zor::testing {
namespace {

// Two callbacks that do nothing; the tests only compare their addresses to tell which callback a
// table slot holds.
StatusCode OtherRelease(TrackedItem*) { return 0; }
StatusCode ThirdRelease(TrackedItem*) { return 0; }

// Each TrackingTableSetRelease call answers the callback the slot held before it: nullptr for an
// empty slot 3, then OtherRelease, then ThirdRelease.
TEST_F(PackageTest, SetReleaseAnswersNoneFirstThenThePrevious) {
  TrackingTable* table = ServiceStateOf(service_)->table;
  EXPECT_EQ(TrackingTableSetRelease(table, 3, &OtherRelease), nullptr);
  EXPECT_EQ(TrackingTableSetRelease(table, 3, &ThirdRelease), &OtherRelease);
  // Setting nullptr empties the slot and still answers the callback it replaces.
  EXPECT_EQ(TrackingTableSetRelease(table, 3, nullptr), &ThirdRelease);
}

// The first package made fills kinds 1 to 8 with one package release callback and leaves kind 0
// alone. A later package finds kind 1 already set and changes no kind, not even an empty kind 2.
TEST_F(PackageTest, InitKeepsAKindOneCallbackAndSetsAllKindsOtherwise) {
  TrackingTable* table = ServiceStateOf(service_)->table;
  NewPackage(NewRecord("first"));
  // The callback the first creation installed, read back from kind 1 and used as the reference for
  // every other kind.
  TrackingReleaseFn packageRelease = table->releaseCallbacks[1];
  ASSERT_NE(packageRelease, nullptr);
  for (uint32_t kind = 1; kind <= 8; ++kind) EXPECT_EQ(table->releaseCallbacks[kind], packageRelease) << kind;
  EXPECT_NE(table->releaseCallbacks[0], packageRelease) << "kind 0 is the service's";

  // Kind 1 gets a different callback and kind 2 is emptied before the second creation, so the test
  // can see that creation leaves both alone.
  TrackingTableSetRelease(table, 1, &OtherRelease);
  TrackingTableSetRelease(table, 2, nullptr);
  NewPackage(NewRecord("second"));
  EXPECT_EQ(table->releaseCallbacks[1], &OtherRelease);
  EXPECT_EQ(table->releaseCallbacks[2], nullptr) << "the kinds are left as they are";
  // Restores kinds 1 and 2 to the callback the first creation installed, so the table ends the
  // test as that creation set it.
  TrackingTableSetRelease(table, 1, packageRelease);
  TrackingTableSetRelease(table, 2, packageRelease);
}

// Adds helpers for streams that a package tracks in the service's table, and for packages the test
// holds a reference to.
class StreamTest : public PackageTest {
 protected:
  InstanceHandle* Stream(InstanceHandle* package, const ComGuid& classId = kBinaryStreamClassId) {
    auto notify = reinterpret_cast<standin::StreamDeleteNotifyFn>(package->classObject->wrappers[rp::kStreamDeleteNotify]);
    return standin::NewStream(host(), ctx(), classId, package, notify);
  }
  // A package the test holds besides the service's table.
  InstanceHandle* HeldPackage(const char* description) {
    // The test keeps the reference ServiceCreatePackage hands out; a failed create is recorded,
    // and whatever pointer was written is still returned.
    InitRecord init{};
    init.record = NewRecord(description);
    InstanceHandle* package = nullptr;
    EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0u);
    return package;
  }
  // Gives up one reference, as the stream's opener would.
  void Drop(InstanceHandle* object) {
    kqInstanceRelease(object, ctx(), nullptr);
  }
};

// Tracking a stream adds the table's own reference. Destroying the package closes and ends each
// tracked stream, which the host's stream counts show, and leaves one live instance.
TEST_F(StreamTest, PackageReleaseClosesAndEndsItsStreamsFirst) {
  InstanceHandle* package = HeldPackage("with streams");
  ASSERT_NE(package, nullptr);
  InstanceHandle* seven = Stream(package);
  InstanceHandle* eight = Stream(package, kBinaryStream2ClassId);
  EXPECT_EQ(Call(package, rp::kTrackStream, int64_t{7}, seven), 0u);
  EXPECT_EQ(Call(package, rp::kTrackStream, int64_t{8}, eight), 0u);
  // 2 is the opener's reference plus the one the table took when it tracked the stream.
  EXPECT_EQ(seven->refCount, 2);
  Drop(seven);  // the openers let go; the table keeps them
  Drop(eight);
  // Both streams are still live after their openers let go, because the table holds them.
  EXPECT_EQ(standin::StreamCountsOf(host()).live, 2);
  Destroy(package);
  auto counts = standin::StreamCountsOf(host());
  EXPECT_EQ(counts.closes, 2);
  EXPECT_EQ(counts.ends, 2);
  EXPECT_EQ(counts.live, 0);
  // Only one instance is left live once the package and both streams have gone.
  EXPECT_EQ(standin::LiveInstances(host()), 1);
}

// When a stream whose count is already 0 tells its package that it is being destroyed, the package
// only drops it from the table. It neither ends it again nor closes it when the package goes.
TEST_F(StreamTest, AStreamEndingAtCountZeroIsOnlyForgotten) {
  InstanceHandle* package = HeldPackage("stream ends");
  ASSERT_NE(package, nullptr);
  InstanceHandle* stream = Stream(package);
  ASSERT_EQ(Call(package, rp::kTrackStream, int64_t{7}, stream), 0u);
  // Both references go at once: the host destroys the stream, which tells
  // its package while its count is already 0.
  AtomicCountAdd(&stream->refCount, -2);
  // Destroying the stream sends the delete notice to its package.
  ContextInstanceDestroy(ctx(), stream);
  auto counts = standin::StreamCountsOf(host());
  // One end and one notice: the host's own end of the stream, and the package's forgetting of it.
  EXPECT_EQ(counts.ends, 1);
  EXPECT_EQ(counts.notices, 1);
  Destroy(package);
  EXPECT_EQ(standin::StreamCountsOf(host()).ends, 1) << "not ended a second time";
  EXPECT_EQ(standin::StreamCountsOf(host()).closes, 0);
}

// A delete notice for a tracked stream removes it from the table and releases the table's
// reference (count 2 to 1). A second notice for the same stream finds nothing to do.
TEST_F(StreamTest, DeleteNotifyUntracksAndGivesTheTablesReferenceBack) {
  InstanceHandle* package = HeldPackage("notify");
  ASSERT_NE(package, nullptr);
  InstanceHandle* stream = Stream(package);
  ASSERT_EQ(Call(package, rp::kTrackStream, int64_t{7}, stream), 0u);
  EXPECT_EQ(Call(package, rp::kStreamDeleteNotify, stream), 0u);
  EXPECT_EQ(stream->refCount, 1);
  EXPECT_EQ(Call(package, rp::kStreamDeleteNotify, stream), 0u) << "an untracked stream is left alone";
  EXPECT_EQ(stream->refCount, 1);
  int other = 0;
  // Removing entry 2 with a pointer that is not one of the package's entries still answers 0.
  EXPECT_EQ(Call(package, rp::kRemoveEntry, int64_t{2}, reinterpret_cast<InstanceHandle*>(&other)), 0u);
  // Dropping the opener's last reference ends the stream, now that the table holds none.
  Drop(stream);
  EXPECT_EQ(standin::StreamCountsOf(host()).live, 0);
  Destroy(package);
}

// ---------------------------------------------------------------- update events
UpdateKey Key(char fill) {
  // Every byte is `fill` except byte 5, which is NUL. Registration names are compared as 36 bytes,
  // so a name cut at the first NUL ("KKKKK") would not match.
  UpdateKey key;
  std::memset(key.bytes, fill, sizeof key.bytes);
  key.bytes[5] = '\0';
  return key;
}

// The update registration is the last object put into the host's named-object store; nullptr when
// nothing has been put yet.
UpdateEventRecord* Registration(standin::StandInHost& host) {
  auto puts = standin::NamedObjectPuts(host);
  return puts.empty() ? nullptr : static_cast<UpdateEventRecord*>(puts.back().object);
}

// An update event that arrives before the package is loaded replaces the description and the whole
// property list from the package it names. The transport keyword stays because the event carries
// none, and the event removes the registration.
TEST_F(PackageTest, UpdateBeforeLoadReplacesWhatItCarries) {
  std::string oldPath = StorePackage("package-1-1", "id 1:1\ndescription 3:old\n");
  std::string newPath = StorePackage("package-2-1", "id 1:2\ndescription 3:new\n");
  UpdateKey key = Key('K');
  ValueArray* properties = Strings({{"KEEP", "1"}});
  InstanceHandle* p = StoredPackage("ARCHIVE", oldPath, properties, &key);
  DestroyArray(properties);
  UpdateEventRecord* registration = Registration(host());
  ASSERT_NE(registration, nullptr);
  // The registration record points to itself.
  EXPECT_EQ(registration->self, registration);
  // The registration is stored under the full 36 bytes of the update key, the NUL at byte 5
  // included.
  EXPECT_EQ(standin::NamedObjectPuts(host()).back().name, std::string(key.bytes, 36));

  const char* names[] = {"A", "B"};
  const char* values[] = {"x", "y"};
  // The event names the new package through its transport information and carries two properties,
  // but no transport keyword.
  PackageUpdateEvent event{};
  event.transportInformation = newPath.c_str();
  event.transportInformationLength = static_cast<int32_t>(newPath.size());
  event.propertyCount = 2;
  event.propertyNames = names;
  event.propertyValues = values;
  EXPECT_EQ(registration->callback(registration, &event), 0u);
  EXPECT_EQ(Text(p, rp::kTransportGet), "ARCHIVE") << "a keyword the event does not carry stays";
  EXPECT_EQ(Text(p, rp::kDescriptionGet), "new");
  ValueArray* now = nullptr;
  ASSERT_EQ(Call(p, rp::kGetProperties, &now), 0u);
  // KEEP is gone: the event's properties replace the old list rather than merging with it.
  EXPECT_EQ(standin::ValueArrayRows(now), (std::vector<std::vector<std::string>>{{"A", "x"}, {"B", "y"}}));
  DestroyArray(now);
  void* found = nullptr;
  // A nonzero status from the lookup means no object is stored under the key any more.
  EXPECT_NE(kqNamedObjectGet(standin::NamedObjectPuts(host()).back().scope, 2, key.bytes, 36, &found, 0), 0u)
      << "the registration is gone";
}

// The lock service refuses the event's task: the event changes nothing,
// answers the refusal and leaves the registration for a later event.
TEST_F(PackageTest, AnUpdateWhoseLockIsRefusedChangesNothing) {
  // The event carries a new keyword, QUEUE, and a new path, so any partial change would show in
  // the keyword or the description.
  std::string oldPath = StorePackage("package-3-1", "id 1:3\ndescription 3:old\n");
  std::string newPath = StorePackage("package-4-1", "id 1:4\ndescription 3:new\n");
  UpdateKey key = Key('N');
  InstanceHandle* p = StoredPackage("ARCHIVE", oldPath, nullptr, &key);
  UpdateEventRecord* registration = Registration(host());
  ASSERT_NE(registration, nullptr);
  PackageUpdateEvent event{};
  event.transportKeyword = "QUEUE";
  event.transportKeywordLength = 5;
  event.transportInformation = newPath.c_str();
  event.transportInformationLength = static_cast<int32_t>(newPath.size());

  constexpr StatusCode kRefused = 0x80FF3013u;
  // The lock's tag is zeroed only for the callback and put back afterwards.
  const uint32_t tag = p->lock.tag;
  p->lock.tag = 0;
  // Refuses only this package's lock; std::nullopt lets every other lock be taken as usual.
  standin::SetLockAcquireOverride(host(), [&](HostLock* lock) -> std::optional<StatusCode> {
    if (lock == &p->lock) return kRefused;
    return std::nullopt;
  });
  // The callback answers the lock service's status unchanged.
  EXPECT_EQ(registration->callback(registration, &event), kRefused);
  // The override is cleared before the reads below, because they take the package's lock too.
  standin::SetLockAcquireOverride(host(), nullptr);
  p->lock.tag = tag;
  // Still ARCHIVE and "old": the refused event changed neither the keyword nor the description.
  EXPECT_EQ(Text(p, rp::kTransportGet), "ARCHIVE");
  EXPECT_EQ(Text(p, rp::kDescriptionGet), "old");
}

// A load whose record has no id takes one from the service: when the
// service refuses, the load fails and the service's counter is left alone
// (no id 0, no counter set back to 1); the next call loads again and takes
// the counter's id.
TEST_F(PackageTest, ALoadWhoseIdTheServiceRefusesFailsAndTakesNoId) {
  // The stored package text has no id line, so the load has to ask the service for one.
  std::string path = StorePackage("package-0-1", "description 5:no id\n");
  InstanceHandle* p = StoredPackage("ARCHIVE", path);
  // The service's counter before the refused load, used to check that it does not move.
  const int32_t counter = ServiceStateOf(service_)->counter;

  // The service refuses PackageIdGet (as its wrapper refuses a task with
  // an interrupt pending).
  ServiceDouble().packageIdGetStatus = 8;
  PackageRecord* record = nullptr;
  // The load fails and leaves the out pointer null rather than handing back a record without an
  // id.
  EXPECT_NE(Call(p, rp::kPackageAddr, &record), 0u);
  EXPECT_EQ(record, nullptr);
  ServiceDouble().packageIdGetStatus = 0;
  EXPECT_EQ(ServiceStateOf(service_)->counter, counter) << "the service's counter was moved";

  // Once the service answers again, the load succeeds and the package takes the counter's value.
  // With the counter at 5, for example, the package id becomes 5 and the counter 6.
  ASSERT_EQ(Call(p, rp::kPackageAddr, &record), 0u);
  EXPECT_EQ(RecordOf(p)->packageId, static_cast<uint32_t>(counter));
  EXPECT_EQ(ServiceStateOf(service_)->counter, counter + 1);
}

// Loading a package removes its update registration. A package destroyed without ever being loaded
// removes its registration as well.
TEST_F(PackageTest, LoadEndsTheUpdateWindowAndAnEndingPackageFreesItsRegistration) {
  std::string path = StorePackage("package-5-1", "id 1:5\n");
  UpdateKey key = Key('L');
  InstanceHandle* loaded = StoredPackage("ARCHIVE", path, nullptr, &key);
  // The scope of the registration's put, reused for the lookups below.
  void* scope = standin::NamedObjectPuts(host()).back().scope;
  uint8_t exists = 0;
  // Reading kPackageExistsGet loads the package, and that load is what removes the registration.
  ASSERT_EQ(Call(loaded, rp::kPackageExistsGet, &exists), 0u);
  void* found = nullptr;
  EXPECT_NE(kqNamedObjectGet(scope, 2, key.bytes, 36, &found, 0), 0u) << "a loaded package takes no update";
  // The host saw at least one named-object removal.
  ASSERT_FALSE(standin::NamedObjectRemoves(host()).empty());

  // Never loaded: its registration goes with it.
  UpdateKey other = Key('M');
  // This package has only a transport keyword and an update key, with no record, and nothing loads
  // it before it is destroyed.
  InitRecord init{};
  init.transportKeyword = "ARCHIVE";
  init.transportKeywordLength = 7;
  init.updateKey = &other;
  InstanceHandle* unloaded = nullptr;
  ASSERT_EQ(ServiceCreatePackage(service_, ctx(), &init, &unloaded), 0u);
  Destroy(unloaded);
  // Its key no longer finds anything in the scope after the destroy.
  EXPECT_NE(kqNamedObjectGet(scope, 2, other.bytes, 36, &found, 0), 0u);
}

// When the host refuses to store the update registration, package creation answers that status but
// still hands back the object, which the caller must destroy.
TEST_F(PackageTest, RefusedRegistrationFailsInit) {
  standin::SetNamedObjectPutStatus(host(), 0x80FF0123u);
  UpdateKey key = Key('R');
  InitRecord init{};
  init.transportKeyword = "ARCHIVE";
  init.transportKeywordLength = 7;
  init.updateKey = &key;
  InstanceHandle* package = nullptr;
  EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0x80FF0123u);
  ASSERT_NE(package, nullptr) << "the caller destroys an object whose Init failed";
  Destroy(package);
}

}  // namespace
}  // namespace zor::testing
