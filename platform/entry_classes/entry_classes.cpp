// Stand-in outside entry classes.
#include "platform/entry_classes/entry_classes.h"

#include <mutex>

#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "frame/tracking_table.h"
#include "platform/entry_classes/small_class.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// The slot of a package's RemoveEntry.
constexpr unsigned kPackageRemoveEntry = 26;

struct EntryClassesState {
  std::mutex mutex;
  EntryClassCounts counts;
  StatusCode initStatus = 0;
};

// The state is looked up on every call through the active host, so it follows whichever host is
// active at the time.
EntryClassesState& State() { return StandInHost::Active()->State<EntryClassesState>(); }

// The instance record of every stand-in entry object.
struct StandInEntryObject {
  InstanceHandle* package;  // set by a successful initialisation
  EntryRecord* record;
  int64_t index;
  TransportEntry* transport;
  int64_t browseOnly;
  uint32_t kind;
};

// Null when the handle has no component.
StandInEntryObject* ObjectOf(InstanceHandle* self) {
  return self->component != nullptr ? static_cast<StandInEntryObject*>(self->component->instance) : nullptr;
}

// Records the call with the class id and every argument before consulting initStatus, so a refused
// Init is still counted. The arguments arrive as 64-bit words and are reinterpreted as pointers or
// signed values. On a nonzero status it fails through the context and stores nothing, so package
// is not set by this call and InstanceFree will not call the package's RemoveEntry for it.
StatusCode Init(InstanceHandle* self, CallContext* context, uint64_t package, uint64_t record, uint64_t index,
                uint64_t transport, uint64_t browseOnly) {
  SmallClassLock lock(self);
  EntryClassesState& state = State();
  StatusCode status = 0;
  {
    std::lock_guard guard(state.mutex);
    Record(*StandInHost::Active(), state.counts.inits,
           EntryObjectInitCall{self->classObject->classId, self, reinterpret_cast<InstanceHandle*>(package),
                               reinterpret_cast<EntryRecord*>(record), static_cast<int64_t>(index),
                               reinterpret_cast<TransportEntry*>(transport), static_cast<int64_t>(browseOnly)});
    status = state.initStatus;
  }
  if (status != 0) return ContextFail(context, status);
  StandInEntryObject* object = ObjectOf(self);
  object->package = reinterpret_cast<InstanceHandle*>(package);
  object->record = reinterpret_cast<EntryRecord*>(record);
  object->index = static_cast<int64_t>(index);
  object->transport = reinterpret_cast<TransportEntry*>(transport);
  object->browseOnly = static_cast<int64_t>(browseOnly);
  return 0;
}

// Counts the call, then writes the object's record pointer to the address passed as `out`.
StatusCode RecordGet(InstanceHandle* self, CallContext*, uint64_t out) {
  SmallClassLock lock(self);
  {
    EntryClassesState& state = State();
    std::lock_guard guard(state.mutex);
    state.counts.recordCalls++;
  }
  *reinterpret_cast<EntryRecord**>(out) = ObjectOf(self)->record;
  return 0;
}

// One class per kind: its id, interface, slots and tracking kind.
template <const ComGuid& Id, const ComGuid& Iface, uint32_t Methods, uint32_t InitSlot, uint32_t RecordSlot,
          uint32_t Kind>
struct EntryClassTraits {
  static constexpr ComGuid kClassId = Id;
  static constexpr uint32_t kMethods = Methods;
  static constexpr uint32_t kInterfaces = 1;
  static constexpr uint32_t kThunks[] = {Methods};
  static constexpr const ComGuid* kInterfaceIds[] = {&Iface};
  static constexpr char kSourceUnit[] = "platform/entry_classes";

  // Only the Init and record slots have guarded wrappers; every other slot gets null. For the
  // viewer class, Init sits at slot 0 and the record getter at slot 11.
  static void* Wrapper(uint32_t k) {
    if (k == InitSlot) return GuardedWord<&Init>();
    if (k == RecordSlot) return GuardedWord<&RecordGet>();
    return nullptr;
  }
  // Stamps the class's tracking kind and counts one more live object; the other fields are set
  // only by Init.
  static StatusCode InstanceNew(ComponentImpl* component, CallContext* context) {
    auto* object = static_cast<StandInEntryObject*>(HostAllocate(component->allocator, sizeof(StandInEntryObject), 2));
    if (object == nullptr) return ContextFail(context, kStatusNoMemory);
    object->kind = Kind;
    component->instance = object;
    EntryClassesState& state = State();
    std::lock_guard guard(state.mutex);
    state.counts.live++;
    return 0;
  }
  // An initialised object tells its package that it goes.
  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    auto* object = static_cast<StandInEntryObject*>(component->instance);
    InstanceHandle* self = component->compRef;
    bool told = false;
    if (object->package != nullptr && self != nullptr) {
      // A reference is taken on the handle before it is passed to the package's RemoveEntry, so it
      // stays valid through that call, and CompRefRelease drops it afterwards.
      AtomicCountAdd(&self->refCount, 1);
      // Never refused: when the wrapper refuses the task (an interrupt
      // pending, say), the package's method runs under its lock all the same.
      if (CallWrapper(object->package, kPackageRemoveEntry, context, int64_t{Kind}, self) != 0)
        CallImplementationUnrefused(object->package, kPackageRemoveEntry, context, int64_t{Kind}, self);
      CompRefRelease(self, context);
      told = true;
    }
    HostFree(component->allocator, object, sizeof(StandInEntryObject));
    EntryClassesState& state = State();
    std::lock_guard guard(state.mutex);
    state.counts.ends++;
    // Mirrors InstanceNew's live count; removeCalls counts only the objects that told a package.
    state.counts.live--;
    if (told) state.counts.removeCalls++;
    return 0;
  }
};

// File entry: 10 methods, Init at slot 8, the record getter at slot 9, the last one.
struct FileEntryClass : EntryClassTraits<kFileEntryClassId, kResultPackageFileEntryInterfaceId, 10, 8, 9,
                                         kTrackFileEntry> {
  static constexpr char kName[] = "ResultPackageFileEntry";
};
struct LibraryMemberEntryClass
    : EntryClassTraits<kLibraryMemberEntryClassId, kResultPackageLibraryMemberEntryInterfaceId, 10, 8, 9,
                       kTrackLibraryMemberEntry> {
  static constexpr char kName[] = "ResultPackageLibraryMemberEntry";
};
// Reference entry: 9 methods, Init at slot 7 and the record getter at slot 8.
struct ReferenceEntryClass : EntryClassTraits<kReferenceEntryClassId, kResultPackageReferenceEntryInterfaceId, 9,
                                              7, 8, kTrackReferenceEntry> {
  static constexpr char kName[] = "ResultPackageReferenceEntry";
};
struct ViewerEntryClass : EntryClassTraits<kViewerEntryClassId, kResultPackageViewerEntryInterfaceId, 12, 0, 11,
                                           kTrackViewerEntry> {
  static constexpr char kName[] = "ResultPackageViewerEntry";
};

// Each class gets metadata with a single interface whose method count equals the class's own, then
// is registered through its SmallClassFrame module main.
template <typename C>
StatusCode Register(StandInHost& host) {
  MetadataBuilderOf(host).AddClass(C::kClassId, 1, 0, "ENTRY-MAJOR", "ENTRY-MINOR", C::kMethods, {C::kMethods});
  return RegisterClass(host, &SmallClassFrame<C>::ModuleMain);
}

}  // namespace

// All four Register calls run, left to right, while the initializer list is built, before any
// status is checked. A failing registration therefore does not stop the later ones, and the first
// nonzero status in list order is returned.
StatusCode RegisterEntryClasses(StandInHost& host) {
  for (StatusCode s : {Register<FileEntryClass>(host), Register<LibraryMemberEntryClass>(host),
                       Register<ReferenceEntryClass>(host), Register<ViewerEntryClass>(host)})
    if (s != 0) return s;
  return 0;
}

EntryClassCounts EntryClassCountsOf(StandInHost& host) { return LockedRead(host, &EntryClassesState::counts); }

// Every Init after this answers `status` until it is set again; 0 lets Init succeed.
void SetEntryInitStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &EntryClassesState::initStatus, status);
}

// Null for a handle without a component; no lock is taken.
EntryRecord* EntryObjectRecord(InstanceHandle* object) {
  StandInEntryObject* o = ObjectOf(object);
  return o != nullptr ? o->record : nullptr;
}

}  // namespace zor::standin
