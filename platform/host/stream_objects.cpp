// Stand-in host: stream objects of the two outside stream classes.
#include "platform/host/stream_objects.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "frame/com_ids.h"
#include "platform/host/files.h"
#include "platform/host/object_service.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// One stream's own record (its ComponentImpl's instance).
struct StreamObjectRecord {
  // Package handle and its notify wrapper, set by NewStream or by Open; Close clears both, and
  // StreamEnd notifies only while both are still set.
  InstanceHandle* package = nullptr;
  StreamDeleteNotifyFn notify = nullptr;
  // Set only when Open takes a record and no forced open status is set; Read refuses a stream that
  // is not opened.
  bool opened = false;
  // Copied whole from the open record; Read finds the file through its name, and StreamEnd
  // deassigns it when owner is set.
  char fileRef[kFileRefLength] = {};
  MemoryContext* owner = nullptr;  // set: the reference is the stream's to deassign
  // Taken over from the open record; StreamEnd frees each one that is not null with kqStringFree.
  char* fileEncoding = nullptr;
  char* callerEncoding = nullptr;
  int64_t position = 0;            // next byte the BinaryStream interface reads
};

using ReadFn = StatusCode (*)(InterfaceInstance* self, CallContext* context, char* buffer, int64_t size,
                              int64_t* read);

// One per stream class. The class object points into this record (ops, wrappers, interfaces), so
// it must stay in place while the class object is handed out; it lives inside the host's state.
struct StreamClassRecord {
  ClassObjectOps ops{};
  ClassObject object{};
  // The class object's wrappers start at wrappers[1], so method slot k sits in wrappers[1 + k] and
  // the destructor stays in wrappers[0].
  void* wrappers[8] = {};      // CompDtor, then method wrappers 0 to 6
  void* binaryStream[3] = {};  // add-ref, release, Read
  InterfaceEntry interfaces[1] = {};
};

// Shared by the streams of both classes under one mutex; ready marks that Prepare has filled both
// class records.
struct StreamObjectState {
  std::mutex mutex;
  StreamClassRecord classes[2];
  StreamCounts counts;
  std::vector<StreamOpened> opens;
  StatusCode openStatus = 0;
  bool ready = false;
};

StreamObjectState& State(StandInHost& host) { return host.State<StreamObjectState>(); }
StreamObjectState& ActiveState() { return State(*StandInHost::Active()); }

// Null for a null handle or a handle with no component, which Open and Read answer with
// kStatusStreamOpenRefused.
StreamObjectRecord* RecordOf(InstanceHandle* stream) {
  ComponentImpl* component = stream != nullptr ? stream->component : nullptr;
  return component != nullptr ? static_cast<StreamObjectRecord*>(component->instance) : nullptr;
}

// Method 1: the package that tracks the stream ends. The stream lets go of
// the package (its handle is freed with it), so that its own end, whenever
// the last reference goes, tells no package.
StatusCode Close(InstanceHandle* stream, CallContext*) {
  StreamObjectState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  // The count rises even for a handle with no record.
  state.counts.closes++;
  if (StreamObjectRecord* own = RecordOf(stream)) {
    own->package = nullptr;
    own->notify = nullptr;
  }
  return 0;
}

// Answers 0 in every method slot other than close and open, so calls there change nothing.
StatusCode Unused(InstanceHandle*, CallContext*) { return 0; }

// Keeps a null string apart from an empty one in the recorded open.
std::optional<std::string> TextOf(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Method 6: records what it was handed and takes the record's strings and
// owned reference over before it answers.
StatusCode Open(InstanceHandle* stream, CallContext*, uint64_t word) {
  StreamObjectState& state = ActiveState();
  // The record arrives as a 64-bit word holding its address; 0 gives a null record, which is
  // recorded and then refused.
  auto* record = reinterpret_cast<const StreamOpenRecord*>(static_cast<uintptr_t>(word));
  StreamObjectRecord* own = RecordOf(stream);
  std::lock_guard lock(state.mutex);
  state.counts.opens++;
  StreamOpened seen;
  seen.stream = stream;
  if (record != nullptr) {
    seen.record = *record;
    seen.fileEncoding = TextOf(record->fileEncoding);
    seen.callerEncoding = TextOf(record->callerEncoding);
    // The package's lock owner is read atomically with acquire order, as another task may take or
    // release that lock meanwhile; a non-null owner counts as held.
    if (InstanceHandle* package = record->package)
      seen.packageLocked = std::atomic_ref<void*>(package->lock.owner).load(std::memory_order_acquire) != nullptr;
  }
  RecordMade(*StandInHost::Active(), state.opens, [&] { return std::move(seen); });
  // Refused calls are recorded too, so a test sees what a null record or a handle without a record
  // was handed.
  if (record == nullptr || own == nullptr) return kStatusStreamOpenRefused;
  // The fields are taken over before the forced status is checked, so a stream whose open fails
  // still owns the strings and file reference and gives them back at its end.
  own->package = record->package;
  own->notify = record->notify;
  std::memcpy(own->fileRef, record->fileRef, sizeof own->fileRef);
  own->owner = record->owner;
  own->fileEncoding = record->fileEncoding;
  own->callerEncoding = record->callerEncoding;
  // opened stays false on a forced status, so Read refuses the stream though it owns the record's
  // fields.
  if (state.openStatus != 0) return state.openStatus;
  own->opened = true;
  return 0;
}

// BinaryStream operation 2: the next bytes of the stream's file.
StatusCode Read(InterfaceInstance* self, CallContext*, char* buffer, int64_t size, int64_t* read) {
  *read = 0;
  // Every interface of one stream leads through compRef to the same record, so they share one read
  // position.
  StreamObjectRecord* own = RecordOf(self->compRef);
  if (own == nullptr || !own->opened || size < 0) return kStatusStreamOpenRefused;
  // The path is looked up and the file reopened and sought to position on each call; no file
  // handle is kept between reads.
  std::optional<std::string> path = FileRefPath(*StandInHost::Active(), FileRefName(own->fileRef));
  if (!path) return kStatusFileRefUnknown;
  std::error_code error;
  if (std::filesystem::is_directory(*path, error)) return kStatusIsADirectory;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return kStatusFileNotFound;
  in.seekg(own->position);
  in.read(buffer, size);
  // A read the system failed is no end of the file.
  if (in.bad()) return kStatusFileReadFailed;
  *read = in.gcount();
  // A short read at the end, e.g. 3 bytes left with size 7, gives *read 3 and moves position to
  // the end; the next call gives 0.
  own->position += *read;
  return 0;
}

// The stream's end: frees what it owns, then tells the package. The host
// frees compRef afterwards.
StatusCode StreamEnd(ComponentImpl* component, CallContext* context) {
  // Runs as the stream's destructor, whether its class disposes of it or the host destroys it at
  // count 0.
  StandInHost* host = StandInHost::Active();
  StreamObjectState& state = State(*host);
  auto* record = static_cast<StreamObjectRecord*>(component->instance);
  InstanceHandle* self = component->compRef;
  int strings = 0;
  {
    // The string frees run inside the context's value-service bracket and are counted for
    // stringsFreed.
    ValueServiceScope bracket(context);
    for (char* text : {record->fileEncoding, record->callerEncoding}) {
      if (text == nullptr) continue;
      kqStringFree(context, 0, text);
      strings++;
    }
  }
  // With an owner the file reference is the stream's to give back; without one it is left
  // assigned.
  const bool releases = record->owner != nullptr;
  if (releases) DeassignFileRef(*host, record->fileRef, record->owner);
  // Whether to notify is settled before the counts change, and the notify call comes after the
  // lock is released.
  const bool notifies = record->notify != nullptr && record->package != nullptr;
  {
    std::lock_guard lock(state.mutex);
    state.counts.ends++;
    state.counts.live--;
    state.counts.stringsFreed += strings;
    if (releases) state.counts.refsReleased++;
    if (notifies) state.counts.notices++;
  }
  // The stream's own handle goes to the package as a 64-bit word, in the order package, context,
  // stream.
  if (notifies) record->notify(record->package, context, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self)));
  // The record and then the component block are freed here; the handle itself is the host's to
  // free.
  delete record;
  HostFree(host->hostAllocator().get(), component, sizeof(ComponentImpl));
  return 0;
}

StatusCode ClassNew(ClassObject* co, CallContext* context, InstanceHandle** out) {
  StandInHost* host = StandInHost::Active();
  // What can fail comes before the instance.
  auto record = std::make_unique<StreamObjectRecord>();
  // With no memory only the record exists, and its unique_ptr frees it.
  auto* component = static_cast<ComponentImpl*>(HostAllocate(host->hostAllocator().get(), sizeof(ComponentImpl), 2));
  if (component == nullptr) return kStatusNoMemory;
  InstanceHandle* compRef = nullptr;
  // When the host refuses the instance the component block goes back and the unique_ptr frees the
  // record, so a failure leaves nothing behind.
  if (StatusCode status = kqInstanceCreate(co, context, &compRef)) {
    HostFree(host->hostAllocator().get(), component, sizeof(ComponentImpl));
    return status;
  }
  component->tag = kComponentImplTag;
  component->classId = co->classId;
  component->classObject = co;
  component->compRef = compRef;
  // Only after every step that can fail does the record pass to the component; handle and
  // component then point to each other, which RecordOf relies on.
  component->instance = record.release();
  compRef->component = component;
  StreamObjectState& state = State(*host);
  std::lock_guard lock(state.mutex);
  // live counts streams made and not ended; StreamEnd lowers it.
  state.counts.live++;
  *out = compRef;
  return 0;
}

// As a class frame does: the stream is disposed of through its destructor,
// then the creator's reference goes (at 0 the host frees the handle).
StatusCode DestroyInstance(ClassObject*, CallContext* context, InstanceHandle* compRef) {
  // Disposal runs StreamEnd through its guarded wrapper; the creator's reference is dropped
  // whatever disposal answered, and disposal's status is the answer.
  StatusCode status = kqInstanceDispose(compRef, context, kGuarded<&StreamEnd>, 0);
  if (HostCountAdd(&compRef->refCount, -1) == 0) kqInstanceDestroy(context, compRef);
  return status;
}

// Fills both class records once per host; each caller holds the state mutex, so two callers cannot
// fill them at once.
void Prepare(StreamObjectState& state) {
  if (state.ready) return;
  state.ready = true;
  const ComGuid* ids[2] = {&kBinaryStreamClassId, &kBinaryStream2ClassId};
  for (int i = 0; i < 2; ++i) {
    StreamClassRecord& c = state.classes[i];
    c.ops.classNew = kGuarded<&ClassNew>;
    c.ops.destroyInstance = kGuarded<&DestroyInstance>;
    c.wrappers[0] = GuardedWord<&StreamEnd>();
    // Every slot starts as Unused, then close and open are put in their own slots.
    for (int k = 0; k < 7; ++k) c.wrappers[1 + k] = GuardedWord<&Unused>();
    c.wrappers[1 + kStreamCloseSlot] = GuardedWord<&Close>();
    c.wrappers[1 + kStreamOpenSlot] = GuardedWord<&Open>();
    c.binaryStream[0] = GuardedWord<&HostInterfaceAddRef>();
    c.binaryStream[1] = GuardedWord<&HostInterfaceRelease>();
    // The cast fixes Read's type as ReadFn, the shape ReadBinaryStream calls through.
    c.binaryStream[2] = GuardedWord<static_cast<ReadFn>(&Read)>();
    c.interfaces[0].iid = &kBinaryStreamInterfaceId;
    c.interfaces[0].vtable = c.binaryStream;
    c.object.ops = &c.ops;
    c.object.tag = kClassObjectTag;
    c.object.classId = *ids[i];
    // The class object sees the method wrappers from slot 0 on, past the destructor in
    // wrappers[0].
    c.object.wrappers = &c.wrappers[1];
    c.object.interfaces = c.interfaces;
    c.object.interfaceCount = 1;
  }
}

}  // namespace

// Prepares both classes on first use; the answer points into the host's state.
ClassObject* StreamClassObject(StandInHost& host, const ComGuid& classId) {
  StreamObjectState& state = State(host);
  std::lock_guard lock(state.mutex);
  Prepare(state);
  for (auto& c : state.classes)
    if (GuidEqual(c.object.classId, classId)) return &c.object;
  return nullptr;
}

InstanceHandle* NewStream(StandInHost& host, CallContext* context, const ComGuid& classId, InstanceHandle* package,
                          StreamDeleteNotifyFn notify) {
  ClassObject* co = StreamClassObject(host, classId);
  InstanceHandle* compRef = nullptr;
  // Made through the class's own classNew, so the stream is counted live and holds a record like
  // one the broker makes.
  if (co == nullptr || co->ops->classNew(co, context, &compRef) != 0) return nullptr;
  StreamObjectRecord* record = RecordOf(compRef);
  // Package and notify are set as Open would set them, but the stream is not opened: it cannot
  // Read until method 6 succeeds on it.
  record->package = package;
  record->notify = notify;
  return compRef;
}

StreamCounts StreamCountsOf(StandInHost& host) { return LockedRead(host, &StreamObjectState::counts); }
std::vector<StreamOpened> StreamOpens(StandInHost& host) { return LockedRead(host, &StreamObjectState::opens); }
// Copies only the last open, under the lock.
std::optional<StreamOpened> LastStreamOpen(StandInHost& host) {
  StreamObjectState& state = State(host);
  std::lock_guard lock(state.mutex);
  if (state.opens.empty()) return std::nullopt;
  return state.opens.back();
}
void SetStreamOpenStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &StreamObjectState::openStatus, status);
}

void SetBinaryStreamMissing(StandInHost& host, bool missing) {
  StreamObjectState& state = State(host);
  std::lock_guard lock(state.mutex);
  Prepare(state);
  // Count 0 hides the one interface entry of both classes without clearing it, so clearing the
  // flag brings it back.
  for (auto& c : state.classes) c.object.interfaceCount = missing ? 0 : 1;
}

std::optional<std::string> ReadBinaryStream(InterfaceInstance* stream, CallContext* context, int64_t piece) {
  // Calls operation 2 of the interface's table directly, the Read entry Prepare placed there.
  auto read = reinterpret_cast<ReadFn>(const_cast<void*>(stream->ops[2]));
  std::string bytes;
  // One buffer of piece bytes serves every call and each call's bytes are appended, e.g. a 10-byte
  // file with piece 7 takes reads of 7, 3 and 0.
  std::string buffer(static_cast<size_t>(piece), '\0');
  for (;;) {
    int64_t got = 0;
    if (read(stream, context, buffer.data(), piece, &got) != 0) return std::nullopt;
    // A read of 0 bytes ends the loop with all bytes gathered; any nonzero status drops them and
    // answers nullopt.
    if (got == 0) return bytes;
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
}

}  // namespace zor::standin
