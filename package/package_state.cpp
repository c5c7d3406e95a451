// The package state: made and freed with its instance, filled by Init,
// loaded on first use, and the package's children in the service's
// tracking table.
#include "package/package_state.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/method_wrapper.h"
#include "frame/object_service.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/transport_table.h"
#include "frame/value_array.h"
#include "frame/value_results.h"
#include "package/entry_filter.h"
#include "package/entry_parts.h"
#include "package/entry_records.h"
#include "package/name_value.h"

namespace zor {
namespace {

constexpr uint32_t kStateAllocFlags = 0x2002;
constexpr uint32_t kNamedObjectKindRegister = 1;
constexpr uint32_t kNamedObjectKindLookup = 2;

// ---------------------------------------------------------------- service block values
// The service block makes the package's own texts and properties copy,
// inside its bracket, as a CallContext makes values.
CallContext* BlockContext(PackageState* state) { return reinterpret_cast<CallContext*>(&state->service); }

StatusCode BlockString(PackageState* state, const char* text, int64_t length, char** out) {
  return HostStringCopy(BlockContext(state), text, length, out);
}

void BlockStringFree(PackageState* state, char*& text) {
  if (text == nullptr) return;
  CallContext* block = BlockContext(state);
  ValueServiceScope scope(block);
  kqStringFree(block, 0, text);
  text = nullptr;
}

void BlockArrayDestroy(PackageState* state, ValueArray*& array) {
  if (array == nullptr) return;
  CallContext* block = BlockContext(state);
  ValueServiceScope scope(block);
  kqArrayDestroy(block, 0, 2, kValueTypeString, 0, array);
  array = nullptr;
}

// A rows x columns string array of the block, each cell filled by `cell`
// (a NUL-terminated text or null for an empty one). On failure nothing is
// left.
template <typename Cell>
StatusCode BlockStringMatrix(PackageState* state, uint32_t rows, uint32_t columns, Cell cell, ValueArray** out) {
  CallContext* block = BlockContext(state);
  ValueArray* array = nullptr;
  {
    ValueServiceScope scope(block);
    StatusCode status = kqMatrixCreate(
        block, 0, kValueTypeString, 0, rows, columns, &array);
    if (status != 0) return status;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      const char* text = cell(r, c);
      if (text == nullptr) text = "";
      char* copy = nullptr;
      StatusCode status = BlockString(state, text, static_cast<int64_t>(std::strlen(text)), &copy);
      if (status != 0) {
        BlockArrayDestroy(state, array);
        return status;
      }
      ValueArrayCell(array, r, c) = copy;
    }
  }
  *out = array;
  return 0;
}

StatusCode CopyProperties(PackageState* state, ValueArray* source, ValueArray** out) {
  return BlockStringMatrix(
      state, source->rows, source->columns,
      [source](uint32_t r, uint32_t c) { return static_cast<const char*>(ValueArrayCell(source, r, c)); }, out);
}

// ---------------------------------------------------------------- instances
StatusCode InstanceReleaseCall(InstanceHandle* compRef, CallContext* context) {
  return kqInstanceRelease(compRef, context, nullptr);
}

bool IsClass(const InstanceHandle* compRef, const ComGuid& classId) {
  return compRef != nullptr && compRef->classObject != nullptr && GuidEqual(compRef->classObject->classId, classId);
}

// ---------------------------------------------------------------- update registration
// Takes the registration out of its scope and frees it; the event can no
// longer arrive afterwards.
void UpdateRegistrationDrop(PackageState* state) {
  UpdateEventRecord* registration = state->registration;
  if (registration == nullptr) return;
  void* found = nullptr;
  if (kqNamedObjectGet(state->updateScope, kNamedObjectKindLookup, state->updateKey.bytes, sizeof state->updateKey,
                       &found, 0) == 0)
    kqNamedObjectRemove(state->updateScope, state->updateKey.bytes, sizeof state->updateKey);
  state->registration = nullptr;
  HostFree(state->allocator, registration, sizeof(UpdateEventRecord));
}

// ---------------------------------------------------------------- leaving the container
// The container takes the ending package out of its table. That is never
// refused: a package left in the table would be ended a second time, from
// freed memory, when its container ends. The container's own method does
// it as a rule; when its wrapper refuses (the task has an interrupt
// pending, say) the package takes itself out as the method would: a
// top-level package out of the service's table, which it shares, giving
// back the table's reference; a nested one through its parent's method
// under the parent's lock.
void ContainerForget(PackageState* state, CallContext* context, InstanceHandle* self) {
  InstanceHandle* container = state->container;
  if (state->mode == kPackageTopLevel) {
    if (CallWrapper(container, kServiceRemoveEntry, context, self) == 0) return;
    TrackingTable* table = state->tracking;
    if (table == nullptr || TrackerFind(table, kTrackTopLevelPackage, self) == nullptr) return;
    TrackerRemove(table, kTrackerRemoveQuiet, kTrackTopLevelPackage, self);
    // The table's reference, given back as the service gives it back.
    CompRefRelease(self, context);
    return;
  }
  if (CallWrapper(container, kPackageRemoveEntry, context, int64_t{kTrackNestedPackage}, self) == 0) return;
  if (!IsClass(container, kResultPackageClassId)) return;
  InstanceLockScope lock(container);
  if (lock.status() == 0) ResultPackageRemoveEntry(container->component, context, int64_t{kTrackNestedPackage}, self);
}

}  // namespace

void InstanceHold(InstanceHandle* compRef) { AtomicCountAdd(&compRef->refCount, 1); }

void InstanceDrop(InstanceHandle* compRef, CallContext* context) {
  if (AtomicCountAdd(&compRef->refCount, -1) == 0) ContextInstanceDestroy(context, compRef);
}

// ---------------------------------------------------------------- the walk to the service
void ServiceRelease(InstanceHandle* service, CallContext* context) {
  if (service != nullptr) InstanceDrop(service, context);
}

// Each parent's container is read from its state, fixed by its Init; the
// parent is neither loaded nor called, so no package ever takes a parent's
// lock on the way up.
InstanceHandle* ContainerRootGet(InstanceHandle* instance, CallContext* context) {
  if (instance == nullptr) return nullptr;
  InstanceHandle* node = instance;
  InstanceHold(node);
  // A package is at most the nesting bound below its top package, which
  // the service holds.
  for (int depth = 0; depth <= kMaxNestingDepth + 1; ++depth) {
    if (IsClass(node, kResultPackageServiceClassId)) return node;
    InstanceHandle* parent = nullptr;
    if (IsClass(node, kResultPackageClassId) && node->component != nullptr && node->component->instance != nullptr)
      parent = StateOf(node->component)->container;
    if (parent == nullptr) break;
    InstanceHold(parent);
    InstanceReleaseCall(node, context);
    node = parent;
  }
  InstanceReleaseCall(node, context);
  return nullptr;
}

int32_t PackageDepth(const PackageState* state) {
  int32_t depth = 0;
  for (const PackageState* at = state; at != nullptr && at->container != nullptr && depth <= kMaxNestingDepth;
       ++depth) {
    at = ResultPackageStateOf(at->container);
    if (at == nullptr) break;
  }
  return depth;
}

PackageState* ResultPackageStateOf(InstanceHandle* instance) {
  if (!IsClass(instance, kResultPackageClassId)) return nullptr;
  ComponentImpl* component = std::atomic_ref<ComponentImpl*>(instance->component).load(std::memory_order_acquire);
  return component != nullptr ? StateOf(component) : nullptr;
}

// ---------------------------------------------------------------- state
StatusCode PackageStateNew(ComponentImpl* component, CallContext* context) {
  HostAllocator* allocator = component->memory->allocator;
  auto* state = static_cast<PackageState*>(HostAllocate(allocator, sizeof(PackageState), kStateAllocFlags));
  if (state == nullptr) return ContextFail(context, kStatusNoMemory);
  StatusCode status = QELVServiceGet(&state->service, sizeof state->service, nullptr);
  if (status != 0) {
    HostFree(allocator, state, sizeof(PackageState));
    return ContextFail(context, status);
  }
  state->index = -1;
  state->component = component;
  component->instance = state;
  return 0;
}

namespace {

// A record comes in (from a transport, or made by the package): what it
// holds now is whoever made it; what is added later is the package's.
void TakeRecord(PackageState* state, PackageRecord* record) {
  state->record = record;
  state->fetched = {};
  state->retrievedName = record != nullptr ? record->generatedName : nullptr;
  state->retrievedNameLength = record != nullptr ? record->generatedNameLength : 0;
  state->retrievedLast = nullptr;
  for (EntryRecord* entry = record != nullptr ? EntryListFirst(record) : nullptr; entry != nullptr;
       entry = EntryListNext(entry))
    state->retrievedLast = entry;
}

// A record of the transport's goes back to its module as the module made
// it: a name a publish gave it (it came without one) and the entries
// ExpandViewer appended are the package's, freed here; the module frees
// only what it made.
void DropWhatThePackageAdded(PackageState* state) {
  PackageRecord* record = state->record;
  if (record == nullptr || !PackageRecordsAreTransports(state)) return;
  if (record->generatedName != state->retrievedName) {
    FreeNonEmptyTextAndClear(state->allocator, record->generatedName, record->generatedNameLength);
    record->generatedName = state->retrievedName;
    record->generatedNameLength = state->retrievedNameLength;
  }
  EntryRecord** link = state->retrievedLast != nullptr ? &state->retrievedLast->head.next : &record->firstEntry;
  while (EntryRecord* added = *link) {
    *link = added->head.next;
    added->head.next = nullptr;
    record->entryCount -= 1;
    EntryRecordFree(state, added);
  }
  state->entryTail = {};
  state->fetched = {};
}

}  // namespace

StatusCode PackageStateFree(ComponentImpl* component, CallContext* context) {
  PackageState* state = StateOf(component);
  if (state == nullptr) return 0;
  InstanceHandle* self = component->compRef;

  // The container forgets this package; then every child it tracks is
  // released with this context.
  if (state->tracking != nullptr && self != nullptr) {
    const bool alive = AtomicCountAdd(&self->refCount, 1) > 1;
    if (state->container != nullptr) ContainerForget(state, context, self);
    state->savedContext = context;
    TrackerReleaseByOwner(state->tracking, state);
    state->savedContext = nullptr;
    EntryObjectMapFree(state->allocator, &state->objects);
    // An instance already on its way out (its count was 0) is not destroyed
    // a second time.
    if (AtomicCountAdd(&self->refCount, -1) == 0 && alive) ContextInstanceDestroy(context, self);
  }

  // The name/value lists selections kept one level below the record, and
  // what the package added to a transport's record; then the record of a
  // top-level package.
  FilterListsRelease(state->record, state->allocator);
  DropWhatThePackageAdded(state);
  if (state->mode == kPackageTopLevel) {
    TransportEntry* transport = state->transport;
    if (transport != nullptr && transport->retrieve.vector.freePackage != nullptr) {
      if (PackageRecord* record = state->record) {
        // The list GetNameValuePairs parsed is the package's; retrieve
        // modules make none and free none.
        NameValueListFree(record->nameValueList, state->allocator);
        record->nameValueList = nullptr;
        transport->retrieve.vector.freePackage(transport->retrieve.context, record);
      }
    } else if (state->record != nullptr) {
      PackageRecordFree(state, state->record);
    }
  }
  state->record = nullptr;
  state->fetched = {};

  // A file reference an update event set, in the current task's scope
  // (without a current task there is no scope to release it from).
  if (state->fileReference[0] != '\0') {
    TaskContext* task = CurrentTaskContext();
    if (task != nullptr && task->session != nullptr) kqFileNameDeassign(state->fileReference, task->session->fileScope);
  }

  // The update registration and callback.
  UpdateRegistrationDrop(state);
  if (state->callbackRegistered) kqCallbackRelease(reinterpret_cast<HostCallback>(&PackageUpdateNotify));

  // The service block's values.
  BlockArrayDestroy(state, state->properties);
  BlockStringFree(state, state->transportInformation);
  BlockStringFree(state, state->transportKeyword);

  // Links of a package that never had a tracking table, if any.
  EntryObjectMapFree(state->allocator, &state->objects);
  // 6, 7.
  if (state->container != nullptr) InstanceReleaseCall(state->container, context);
  QELVServiceRelease(&state->service);
  component->instance = nullptr;
  HostFree(component->memory->allocator, state, sizeof(PackageState));
  return 0;
}

// ---------------------------------------------------------------- tracking
StatusCode TrackedObjectRelease(TrackedItem* item) {
  auto* state = static_cast<PackageState*>(item->userData);
  auto* object = static_cast<InstanceHandle*>(item->object);
  // A child released outside its package's release has no context to
  // release it with: it is left to its own end.
  CallContext* context = state != nullptr ? state->savedContext : nullptr;
  if (context == nullptr || object == nullptr) return 0;
  if (item->kind >= kTrackFileEntry && item->kind <= kTrackViewerEntry) {
    return ClassObjectDestroyInstance(context, object);
  }
  if (item->kind == kTrackStream || item->kind == kTrackStream2) {
    // Closed, the stream lets go of this package: a client's reference may
    // keep the stream past the package's end, and its end then tells no
    // one.
    CallWrapper(object, kStreamClose, context);
    InstanceDrop(object, context);
  }
  return 0;
}

// ---------------------------------------------------------------- Init
StatusCode ResultPackageInit(ComponentImpl* component, CallContext* context, InitRecord* init) {
  PackageState* state = StateOf(component);
  // 1, 2.
  const StatusCode counted =
      init->transport != nullptr ? CountRetrievedEntries(ModuleHost()->taskAllocator, init->record) : 0;
  TakeRecord(state, init->record);
  state->container = init->container;
  if (state->container != nullptr) InstanceHold(state->container);
  state->entry = init->entry;
  state->transport = init->transport;
  if (state->transport != nullptr) state->browseOnly = 1;
  state->mode = init->mode;
  state->index = init->mode == kPackageTopLevel ? -1 : init->index;
  state->allocator = init->allocator;
  state->tracking = init->tracking;
  // The record is the package's now: its end gives it back.
  if (counted != 0) return ContextFail(context, counted);

  // The release callbacks of kinds 1 to 8, unless kind 1 has one.
  if (TrackingTable* table = state->tracking) {
    TrackingReleaseFn kept = TrackingTableSetRelease(table, kTrackFileEntry, nullptr);
    if (table->releaseCallbacks == nullptr) return ContextFail(context, kStatusNoMemory);
    if (kept != nullptr) {
      TrackingTableSetRelease(table, kTrackFileEntry, kept);
    } else {
      for (uint32_t kind = kTrackFileEntry; kind <= kTrackStream2 && kind < static_cast<uint32_t>(table->kindCount);
           ++kind)
        TrackingTableSetRelease(table, kind, &TrackedObjectRelease);
    }
  }

  // Transport texts.
  if (init->transportKeywordLength != 0) {
    StatusCode status = BlockString(state, init->transportKeyword, init->transportKeywordLength,
                                    &state->transportKeyword);
    if (status != 0) return status;
  }
  if (init->transportInformationLength != 0) {
    StatusCode status = BlockString(state, init->transportInformation, init->transportInformationLength,
                                    &state->transportInformation);
    if (status != 0) return status;
  }
  // Properties.
  if (init->properties != nullptr) {
    StatusCode status = CopyProperties(state, init->properties, &state->properties);
    if (status != 0) return status;
  }
  // Update registration.
  if (init->updateKey != nullptr) {
    state->updateKey = *init->updateKey;
    auto* registration =
        static_cast<UpdateEventRecord*>(HostAllocate(state->allocator, sizeof(UpdateEventRecord), 0));
    if (registration == nullptr) return ContextFail(context, kStatusNoMemory);
    registration->self = registration;
    registration->callback = &PackageUpdateNotify;
    registration->state = state;
    registration->context = context;
    void* scope = context->memory != nullptr ? context->memory->namedObjectScope : nullptr;
    StatusCode status =
        kqNamedObjectPut(scope, kNamedObjectKindRegister, state->updateKey.bytes, sizeof state->updateKey, registration);
    if (status != 0) {
      HostFree(state->allocator, registration, sizeof(UpdateEventRecord));
      return ContextFail(context, status);
    }
    state->updateScope = scope;
    state->registration = registration;
    state->callbackRegistered = true;
  }
  return 0;
}

// ---------------------------------------------------------------- load
StatusCode PackageLoad(ComponentImpl* component, CallContext* context) {
  PackageState* state = StateOf(component);
  if (state->record != nullptr) return 0;
  // 1.
  UpdateRegistrationDrop(state);

  // 2, 3.
  InstanceHandle* service = ContainerRootGet(component->compRef, context);
  if (service == nullptr) return ContextFail(context, kStatusNoPackageService);
  TransportEntry* transport = nullptr;
  int32_t lookup = 0;
  CallWrapper(service, kServiceLookupTransport, context,
              static_cast<const char*>(state->transportKeyword != nullptr ? state->transportKeyword : ""),
              &transport, &lookup);
  ServiceRelease(service, context);
  if (lookup != 0) return ContextFail(context, static_cast<StatusCode>(lookup));
  if (transport == nullptr) return ContextFail(context, kStatusUnknownTransport);
  state->transport = transport;
  state->browseOnly = 1;

  const RetrieveVector& retrieve = transport->retrieve.vector;
  void* moduleContext = transport->retrieve.context;
  if (retrieve.setProperty == nullptr || retrieve.open == nullptr || retrieve.retrievePackage == nullptr)
    return ContextFail(context, kStatusUnknownTransport);

  // Properties, the session's trailing blanks dropped.
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return ContextFail(context, loaded);
  const char blank = chars[' '];
  void* propertyList = nullptr;
  if (ValueArray* properties = state->properties) {
    for (uint32_t r = 0; r < properties->rows && properties->columns >= 2; ++r) {
      auto* name = static_cast<const char*>(ValueArrayCell(properties, r, 0));
      auto* value = static_cast<const char*>(ValueArrayCell(properties, r, 1));
      if (name == nullptr) name = "";
      if (value == nullptr) value = "";
      int64_t nameLength = static_cast<int64_t>(std::strlen(name));
      int64_t valueLength = static_cast<int64_t>(std::strlen(value));
      nameLength = static_cast<int64_t>(TrimmedLength(name, static_cast<uint64_t>(nameLength), blank));
      valueLength = static_cast<int64_t>(TrimmedLength(value, static_cast<uint64_t>(valueLength), blank));
      StatusCode status = retrieve.setProperty(moduleContext, &propertyList, name, nameLength, value, valueLength);
      if (StatusEquals(status, kStatusNotThisModulesOption)) break;
      if (status != 0) return ContextFail(context, status);
    }
  }
  // 5, 6.
  void* connection = nullptr;
  const char* information = state->transportInformation != nullptr ? state->transportInformation : "";
  StatusCode status =
      retrieve.open(moduleContext, &connection, information, static_cast<int64_t>(std::strlen(information)));
  if (status != 0) return ContextFail(context, status);
  PackageRecord* record = nullptr;
  status = retrieve.retrievePackage(moduleContext, connection, propertyList, &record);
  if (status != 0 || record == nullptr) return ContextFail(context, status != 0 ? status : kStatusNoMemory);
  status = CountRetrievedEntries(ModuleHost()->taskAllocator, record);
  if (status != 0) {
    if (retrieve.freePackage != nullptr) retrieve.freePackage(moduleContext, record);
    else PackageRecordFree(state, record);
    return ContextFail(context, status);
  }

  // A record without an id takes the service's counter, which moves
  // past it, so that the next package the service makes gets another id.
  // When the service refuses, the record goes back and the package stays
  // unloaded: a later call loads it again.
  if (record->packageId == 0) {
    uint32_t id = 0;
    status = PackageIdTake(state, context, &id);
    if (status != 0) {
      if (retrieve.freePackage != nullptr) retrieve.freePackage(moduleContext, record);
      else PackageRecordFree(state, record);
      return status;
    }
    record->packageId = id;
  }
  TakeRecord(state, record);
  return 0;
}

// ---------------------------------------------------------------- update events
StatusCode PackageUpdateNotify(UpdateEventRecord* registration, const PackageUpdateEvent* event) {
  auto* state = static_cast<PackageState*>(registration->state);
  InstanceHandle* self = state->component->compRef;
  StatusCode locked = InstanceLockAcquire(&self->lock);
  // A refused lock is not held: nothing is changed, and the event's sender
  // learns why.
  if (locked != 0 && locked != kStatusLockHeldByTask) return locked;
  StatusCode result = 0;
  // The registration may have been dropped by a load that ran first.
  if (state->registration == registration) {
    UpdateRegistrationDrop(state);
    if (state->record == nullptr) {
      state->transport = nullptr;
      if (event->transportKeyword != nullptr && result == 0) {
        char* text = nullptr;
        result = BlockString(state, event->transportKeyword, event->transportKeywordLength, &text);
        if (result == 0) {
          BlockStringFree(state, state->transportKeyword);
          state->transportKeyword = text;
        }
      }
      if (event->transportInformation != nullptr && result == 0) {
        char* text = nullptr;
        result = BlockString(state, event->transportInformation, event->transportInformationLength, &text);
        if (result == 0) {
          BlockStringFree(state, state->transportInformation);
          state->transportInformation = text;
        }
      }
      if (event->fileReference[0] != '\0' && result == 0)
        std::memcpy(state->fileReference, event->fileReference, sizeof state->fileReference);
      if (event->propertyCount > 0 && result == 0) {
        ValueArray* properties = nullptr;
        result = BlockStringMatrix(
            state, static_cast<uint32_t>(event->propertyCount), 2,
            [event](uint32_t r, uint32_t c) { return c == 0 ? event->propertyNames[r] : event->propertyValues[r]; },
            &properties);
        if (result == 0) {
          BlockArrayDestroy(state, state->properties);
          state->properties = properties;
        }
      }
      if (result != 0) result = kStatusNoMemory;
    }
  }
  InstanceLockRelease(&self->lock);
  return result;
}

// ---------------------------------------------------------------- methods 26 to 31
StatusCode ResultPackageRemoveEntry(ComponentImpl* component, CallContext* context, int64_t kind,
                                    InstanceHandle* object) {
  PackageState* state = StateOf(component);
  const auto k = static_cast<uint32_t>(kind);
  if (state->tracking == nullptr || TrackerFind(state->tracking, k, object) == nullptr) return 0;
  TrackerRemove(state->tracking, kTrackerRemoveQuiet, k, object);
  EntryObjectMapRemove(&state->objects, object);
  return InstanceReleaseCall(object, context);
}

StatusCode ResultPackageStreamDeleteNotify(ComponentImpl* component, CallContext* context, InstanceHandle* stream) {
  uint32_t kind;
  if (IsClass(stream, kBinaryStreamClassId)) kind = kTrackStream;
  else if (IsClass(stream, kBinaryStream2ClassId)) kind = kTrackStream2;
  else return 0;
  PackageState* state = StateOf(component);
  if (state->tracking == nullptr || TrackerFind(state->tracking, kind, stream) == nullptr) return 0;
  TrackerRemove(state->tracking, kTrackerRemoveQuiet, kind, stream);
  // A stream that reports its end with no reference left is being
  // destroyed by its own release: it is only forgotten here.
  if (std::atomic_ref<int32_t>(stream->refCount).load(std::memory_order_acquire) <= 0) return 0;
  return InstanceReleaseCall(stream, context);
}

StatusCode ResultPackageTrackStream(ComponentImpl* component, CallContext* context, int64_t kind,
                                    InstanceHandle* stream) {
  PackageState* state = StateOf(component);
  if (state->tracking == nullptr ||
      TrackerAdd(state->tracking, static_cast<uint32_t>(kind), stream, kTrackScopeOwner, state) == nullptr)
    return ContextFail(context, kStatusNoMemory);
  InstanceHold(stream);
  return 0;
}

StatusCode ResultPackageEntryAddr(ComponentImpl* component, CallContext*, EntryRecord** entry) {
  *entry = StateOf(component)->entry;
  return 0;
}

StatusCode ResultPackagePackageAddr(ComponentImpl* component, CallContext* context, PackageRecord** package) {
  StatusCode status = PackageLoad(component, context);
  if (status != 0) return status;
  *package = StateOf(component)->record;
  return 0;
}

StatusCode ResultPackageTransportAddr(ComponentImpl* component, CallContext*, TransportEntry** transport) {
  *transport = StateOf(component)->transport;
  return 0;
}

bool PackageRecordsAreTransports(const PackageState* state) {
  return state->transport != nullptr && state->transport->retrieve.vector.freePackage != nullptr;
}

// The counter is read and moved on in two calls of the service. The
// service's lock is held across both, so no other task gets between them
// and takes the same id: the service makes its own packages' ids under
// that lock, and each call's wrapper enters it once more without waiting.
// Only taking the lock can wait, before anything is read.
StatusCode PackageIdTake(PackageState* state, CallContext* context, uint32_t* id) {
  InstanceHandle* service = ContainerRootGet(state->component->compRef, context);
  if (service == nullptr) return ContextFail(context, kStatusNoPackageService);
  int32_t counter = 0;
  StatusCode status = 0;
  {
    InstanceLockScope lock(service);
    status = lock.status();
    if (status == 0) status = CallWrapper(service, kServicePackageIdGet, context, &counter);
    if (status == 0)
      status = CallWrapper(service, kServicePackageIdSet, context,
                           static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u));
  }
  ServiceRelease(service, context);
  if (status == 0) *id = static_cast<uint32_t>(counter);
  return status;
}

}  // namespace zor
