/*
 * Serves the HTML entry class id with a small class that answers only method slots 22 (Init) and
 * 23 (EntryAddr). One process-wide control record, guarded by a mutex, counts calls and supplies
 * injected statuses and hooks. Init and HtmlDoubleTrackStream copy a hook out under the mutex and
 * run it after releasing the mutex, while still holding the object's own lock. Ending an object
 * calls its package's RemoveEntry and gives back the references Init took. ResetHtmlDouble
 * replaces the control record between tests.
 */
#include "tests/support/html_entry_double.h"

#include <memory>
#include <mutex>
#include <new>

#include "frame/com_ids.h"
#include "frame/tracking_table.h"
#include "platform/entry_classes/small_class.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"

namespace zor::testing {
namespace {

// Wrapper slots in the package's class table that this double calls: RemoveEntry and TrackStream.
constexpr unsigned kPackageRemoveEntry = 26;
constexpr unsigned kPackageTrackStream = 28;
// Status Init answers when copying the encoding text throws std::bad_alloc.
constexpr StatusCode kStatusEncodingCopy = 2;

std::mutex g_mutex;
// Replaced whole by ResetHtmlDouble, so a test starts with zero counts and no hooks.
std::unique_ptr<HtmlDoubleControl> g_control = std::make_unique<HtmlDoubleControl>();

// Null when the handle has no component.
HtmlDoubleObject* ObjectOf(InstanceHandle* self) {
  return self->component != nullptr ? static_cast<HtmlDoubleObject*>(self->component->instance) : nullptr;
}

StatusCode Init(InstanceHandle* self, CallContext* context, uint64_t package, uint64_t record, uint64_t index,
                uint64_t encoding, uint64_t transport, uint64_t browseOnly) {
  standin::SmallClassLock lock(self);
  std::function<void()> during;
  StatusCode status = 0;
  {
    // The status and hook are copied under the mutex and the hook runs outside it, so a hook that
    // re-enters Init or resets the control does not block on the non-recursive mutex.
    std::lock_guard guard(g_mutex);
    g_control->inits++;
    status = g_control->initStatus;
    during = g_control->duringInit;
  }
  if (during) during();
  // An injected status fails the call before any field is kept, so the object stays as InstanceNew
  // left it.
  if (status != 0) return ContextFail(context, status);
  HtmlDoubleObject* object = ObjectOf(self);
  // The encoding arrives as a C string pointer in a word; null is kept as empty text with
  // encodingGiven false, which tells it apart from an empty text that was given.
  auto* text = reinterpret_cast<const char*>(encoding);
  try {
    object->encoding = text != nullptr ? text : "";
  } catch (const std::bad_alloc&) {
    return kStatusEncodingCopy;
  }
  object->encodingGiven = text != nullptr;
  // The package is dereferenced without a check, so Init needs a non-null package; the reference
  // counted here is given back in InstanceFree.
  object->package = reinterpret_cast<InstanceHandle*>(package);
  AtomicCountAdd(&object->package->refCount, 1);
  object->record = reinterpret_cast<EntryRecord*>(record);
  object->index = static_cast<int64_t>(index);
  object->transport = reinterpret_cast<void*>(transport);
  object->browseOnly = static_cast<int64_t>(browseOnly);
  return 0;
}

StatusCode EntryAddr(InstanceHandle* self, CallContext*, uint64_t out) {
  standin::SmallClassLock lock(self);
  {
    std::lock_guard guard(g_mutex);
    g_control->entryAddrCalls++;
  }
  *reinterpret_cast<EntryRecord**>(out) = ObjectOf(self)->record;
  return 0;
}

struct HtmlEntryDoubleClass {
  static constexpr char kName[] = "ResultPackageHTMLEntry";
  static constexpr char kSourceUnit[] = "tests/support";
  static constexpr ComGuid kClassId = kResultPackageHTMLEntryClassId;
  static constexpr uint32_t kMethods = 26;
  static constexpr uint32_t kInterfaces = 2;
  static constexpr uint32_t kThunks[] = {26, 26};
  static constexpr const ComGuid* kInterfaceIds[] = {&kResultPackageHTMLEntryInterface1Id,
                                                     &kResultPackageHTMLEntryInterface2Id};

  // Only slots 22 and 23 have a wrapper; every other slot answers null.
  static void* Wrapper(uint32_t k) {
    if (k == 22) return reinterpret_cast<void*>(&Init);
    if (k == 23) return reinterpret_cast<void*>(&EntryAddr);
    return nullptr;
  }
  // live is counted down in InstanceFree, so a non-zero value after a test means an object was
  // never freed.
  static StatusCode InstanceNew(ComponentImpl* component, CallContext*) {
    component->instance = new HtmlDoubleObject;
    std::lock_guard guard(g_mutex);
    g_control->live++;
    return 0;
  }
  // Tells the package it goes, then gives the package reference back.
  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    auto* object = static_cast<HtmlDoubleObject*>(component->instance);
    InstanceHandle* self = component->compRef;
    // Only an object that Init gave a package, and that still has its handle, talks to the
    // package.
    if (object->package != nullptr && self != nullptr) {
      // The extra reference keeps the handle alive across RemoveEntry; CompRefRelease below gives
      // it back.
      AtomicCountAdd(&self->refCount, 1);
      using Remove = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
      reinterpret_cast<Remove>(object->package->classObject->wrappers[kPackageRemoveEntry])(
          object->package, context, uint64_t{kTrackHtmlEntry}, reinterpret_cast<uint64_t>(self));
      // Gives back the package reference that Init counted.
      ContextInstanceRelease(context, object->package);
      CompRefRelease(self, context);
      std::lock_guard guard(g_mutex);
      g_control->removeCalls++;
    }
    delete object;
    std::lock_guard guard(g_mutex);
    g_control->live--;
    return 0;
  }
};

}  // namespace

StatusCode RegisterHtmlEntryDouble(standin::StandInHost& host) {
  using C = HtmlEntryDoubleClass;
  // The class metadata is added before the class object is registered through SmallClassFrame's
  // ModuleMain.
  standin::MetadataBuilderOf(host).AddClass(C::kClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR", C::kMethods,
                                            {C::kMethods, C::kMethods});
  return standin::RegisterClass(host, &standin::SmallClassFrame<C>::ModuleMain);
}

// The class id check makes handles of other classes, whose instance is no HtmlDoubleObject, answer
// null instead of being cast.
const HtmlDoubleObject* HtmlDoubleOf(InstanceHandle* object) {
  if (object == nullptr || object->classObject == nullptr ||
      !GuidEqual(object->classObject->classId, kResultPackageHTMLEntryClassId))
    return nullptr;
  return ObjectOf(object);
}

HtmlDoubleControl& HtmlDouble() { return *g_control; }
void ResetHtmlDouble() {
  // The lock keeps a reset from racing a wrapper that is reading the control record.
  std::lock_guard guard(g_mutex);
  g_control = std::make_unique<HtmlDoubleControl>();
}

StatusCode HtmlDoubleTrackStream(InstanceHandle* object, CallContext* context, InstanceHandle* stream) {
  standin::SmallClassLock lock(object);
  std::function<void()> before;
  {
    std::lock_guard guard(g_mutex);
    before = g_control->beforeTrackStream;
  }
  // The hook runs while the object's lock is held, before the call reaches the package, so a test
  // can act inside that window.
  if (before) before();
  // The call goes to the package kept by Init, with kind kTrackStream and the stream handle as
  // words.
  InstanceHandle* package = ObjectOf(object)->package;
  using Track = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
  return reinterpret_cast<Track>(package->classObject->wrappers[kPackageTrackStream])(
      package, context, uint64_t{kTrackStream}, reinterpret_cast<uint64_t>(stream));
}

}  // namespace zor::testing
