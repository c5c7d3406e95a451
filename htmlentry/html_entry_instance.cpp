// The instance record of an HTML entry object, its Init, and the two small
// methods that need no record access: ResultPackageGet and EntryAddr.
#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/text.h"
#include "htmlentry/html_entry.h"

namespace zor {
namespace {

HostAllocator* InstanceAllocator(ComponentImpl* component) { return component->memory->allocator; }

}  // namespace

StatusCode HtmlEntryInstanceNew(ComponentImpl* component, CallContext* context) {
  void* record = HostAllocate(InstanceAllocator(component), sizeof(HtmlEntryInstance), 0x2002);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  component->instance = record;
  return 0;
}

StatusCode HtmlEntryInstanceFree(ComponentImpl* component, CallContext* context) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  if (instance == nullptr) return 0;
  if (InstanceHandle* package = instance->package) {
    InstanceHandle* self = component->compRef;
    // The own handle is held across the package's release of its table
    // reference. An instance that is ending because its count already
    // reached 0 is being destroyed by the host and is not destroyed twice.
    bool alive = false;
    if (self != nullptr) alive = AtomicCountAdd(&self->refCount, 1) > 1;
    // The package forgets the object. That is never refused: a package that
    // kept it would hand the ended object out again. When the wrapper
    // refuses the task (an interrupt pending, say), the package's method
    // runs under the package's lock all the same.
    if (CallWrapper(package, kPackageRemoveEntrySlot, context, int64_t{kHtmlEntryTrackingKind}, self) != 0)
      CallImplementationUnrefused(package, kPackageRemoveEntrySlot, context, int64_t{kHtmlEntryTrackingKind}, self);
    ContextInstanceRelease(context, package);
    instance->package = nullptr;
    if (self != nullptr && AtomicCountAdd(&self->refCount, -1) == 0 && alive) ContextInstanceDestroy(context, self);
  }
  HostAllocator* allocator = InstanceAllocator(component);
  if (instance->encoding != nullptr)
    HostFree(allocator, instance->encoding, CStringLength(instance->encoding) + 1);
  HostFree(allocator, instance, sizeof(HtmlEntryInstance));
  component->instance = nullptr;
  return 0;
}

StatusCode ResultPackageHTMLEntryLogicInit(ComponentImpl* component, CallContext* context, InstanceHandle* package,
                                           EntryRecord* entry, int64_t index, const char* encoding,
                                           TransportEntry* source, uint64_t readOnly) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  instance->package = package;
  instance->entry = entry;
  instance->index = static_cast<int32_t>(index);
  instance->source = source;
  instance->readOnly = readOnly != 0 ? 1u : 0u;
  if (package != nullptr) AtomicCountAdd(&package->refCount, 1);

  // The copy of the encoding name. Without memory the call fails (the
  // package then destroys the object, which gives the reference back).
  const int64_t length = CStringLength(encoding);
  auto* copy = static_cast<char*>(HostAllocate(InstanceAllocator(component), length + 1, 0x2000));
  if (copy == nullptr) return ContextFail(context, kStatusNoMemory);
  if (length > 0) std::memcpy(copy, encoding, static_cast<size_t>(length));
  copy[length] = '\0';
  instance->encoding = copy;
  return 0;
}

StatusCode ResultPackageHTMLEntryLogicEntryAddr(ComponentImpl* component, CallContext*, EntryRecord** out) {
  *out = HtmlEntryOf(component)->entry;
  return 0;
}

StatusCode ResultPackageHTMLEntryLogicResultPackageGet(ComponentImpl* component, CallContext* context, void** out) {
  StatusCode status = ContextInterfaceGet(context, HtmlEntryOf(component)->package, &kResultPackageInterface1Id,
                                          reinterpret_cast<InterfaceInstance**>(out));
  context->status = status;
  return status;
}

const html_entry_methods::Implementations& HtmlEntryImplementations() {
  static const html_entry_methods::Implementations table = [] {
    html_entry_methods::Implementations t{};
    t.ResultPackageGet = &ResultPackageHTMLEntryLogicResultPackageGet;
    t.IndexGet = &ResultPackageHTMLEntryLogicIndexGet;
    t.DescriptionGet = &ResultPackageHTMLEntryLogicDescriptionGet;
    t.NameValuesGet = &ResultPackageHTMLEntryLogicNameValuesGet;
    t.GetNameValuePairs = &ResultPackageHTMLEntryLogicGetNameValuePairs;
    t.FrameIncludedGet = &ResultPackageHTMLEntryLogicFrameIncludedGet;
    t.FrameEncodingGet = &ResultPackageHTMLEntryLogicFrameEncodingGet;
    t.FrameURLGet = &ResultPackageHTMLEntryLogicFrameURLGet;
    t.OpenFrame = &ResultPackageHTMLEntryLogicOpenFrame;
    t.OpenContents = &ResultPackageHTMLEntryLogicOpenContents;
    t.OpenPage = &ResultPackageHTMLEntryLogicOpenPage;
    t.OpenBodyItem = &ResultPackageHTMLEntryLogicOpenBodyItem;
    t.OpenCompanion = &ResultPackageHTMLEntryLogicOpenCompanion;
    t.ContentsIncludedGet = &ResultPackageHTMLEntryLogicContentsIncludedGet;
    t.ContentsEncodingGet = &ResultPackageHTMLEntryLogicContentsEncodingGet;
    t.ContentsURLGet = &ResultPackageHTMLEntryLogicContentsURLGet;
    t.PageIncludedGet = &ResultPackageHTMLEntryLogicPageIncludedGet;
    t.PageEncodingGet = &ResultPackageHTMLEntryLogicPageEncodingGet;
    t.PageURLGet = &ResultPackageHTMLEntryLogicPageURLGet;
    t.ListBodyItems = &ResultPackageHTMLEntryLogicListBodyItems;
    t.AddCompanions = &ResultPackageHTMLEntryLogicAddCompanions;
    t.ListCompanions = &ResultPackageHTMLEntryLogicListCompanions;
    t.Init = &ResultPackageHTMLEntryLogicInit;
    t.EntryAddr = &ResultPackageHTMLEntryLogicEntryAddr;
    t.AddCompanions_2 = &ResultPackageHTMLEntryLogicAddCompanions_2;
    t.ListCompanions_2 = &ResultPackageHTMLEntryLogicListCompanions_2;
    return t;
  }();
  return table;
}

}  // namespace zor
