/*
 * Drives the object modules from fuzz targets as a late-bound COM client. One process-wide
 * instance, built on first use, sets up the host and the component classes and keeps the service
 * with its late-bound wrapper. Members are called by name through LateBoundObject, and every
 * VARIANT result should pass through Settle so that handed-out objects and texts are given back.
 * Packages come from the service's CreateResultPackage and go back through ClosePackage.
 * CheckEntries cross-checks a package's count, listing and per-index retrieval, while Holdings and
 * CheckSettled snapshot and recheck allocator blocks, file references and host reports around an
 * input.
 */
#include "tests/fuzz/com_client.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_access.h"
#include "frame/method_wrapper.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/call_service.h"
#include "platform/host/object_broker.h"
#include "platform/host/parent_object.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor::fuzz {
namespace {

namespace rp = result_package_methods;
namespace ps = result_package_service_methods;
namespace he = html_entry_methods;

// Zero is success; any other status prints the step's text with the code in hex and stops the
// process, so a failed setup never reaches a fuzz input.
void Require(StatusCode status, const char* what) {
  if (status == 0) return;
  std::fprintf(stderr, "%s: 0x%08X\n", what, status);
  std::abort();
}

}  // namespace

ComClient& ComClient::Shared() {
  // The pointer is never deleted, so no destructor runs at process exit.
  static ComClient* client = new ComClient();
  return *client;
}

ComClient::ComClient() {
  host_.SetRecording(false);  // nothing is read back; a long run would hoard the calls
  KeepTransportModulesMapped(host_);
  classes_ = new standin::ComponentClasses(host_);
  // Checked before any accessor is read, so the class objects and service below come from a
  // completed setup.
  Require(classes_->status(), classes_->failedStep());
  packageClass_ = classes_->packageClass();
  serviceClass_ = classes_->serviceClass();
  htmlClass_ = classes_->htmlClass();
  service_ = classes_->service();
  serviceObject_ = new standin::LateBoundObject(service_);
}

const ClassMethodTable* ComClient::TableOf(const InstanceHandle* instance) const {
  if (instance == nullptr) return nullptr;
  if (instance->classObject == packageClass_) return &rp::kTable;
  if (instance->classObject == serviceClass_) return &ps::kTable;
  if (instance->classObject == htmlClass_) return &he::kTable;
  return nullptr;
}

InterfaceInstance* ComClient::NewPackage(const char16_t* description) {
  VARIANT made;
  VariantInit(&made);
  // The two optional arguments are passed as missing, so only the description is supplied.
  serviceObject_->Invoke(0, u"CreateResultPackage",
                         {standin::variant::Text(description), standin::variant::Missing(), standin::variant::Missing()},
                         &made);
  if (made.vt != VT_DISPATCH || made.pdispVal == nullptr) {
    std::fprintf(stderr, "CreateResultPackage made no package\n");
    std::abort();
  }
  return static_cast<InterfaceInstance*>(made.pdispVal);
}

void ComClient::Settle(VARIANT* result) {
  // The reference is released through the call context first, and the type is then set to VT_EMPTY
  // so VariantClear does not release the same object a second time.
  if (result->vt == VT_DISPATCH && result->pdispVal != nullptr) {
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(result->pdispVal), context());
    result->vt = VT_EMPTY;
  }
  VariantClear(result);
}

void ComClient::ClosePackage(InterfaceInstance* package) {
  {
    standin::LateBoundObject object(package->compRef);
    VARIANT closed;
    VariantInit(&closed);
    object.Invoke(0, u"Close", {}, &closed);
    Settle(&closed);
  }
  InterfaceInstanceReleaseCall(package, context());
}

HRESULT ComClient::Invoke(InstanceHandle* instance, size_t iface, const char16_t* name, std::vector<VARIANT> arguments,
                          VARIANT* result, uint16_t flags) {
  standin::LateBoundObject object(instance);
  return object.Invoke(iface, name, std::move(arguments), result, flags);
}

int32_t ComClient::EntryCount(InstanceHandle* package) {
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = Invoke(package, 0, u"EntryCount", {}, &r, DISPATCH_PROPERTYGET);
  // A failed call or any type other than VT_I4 gives -1, so callers can tell a failure from an
  // empty package.
  const int32_t count = hr == kS_OK && r.vt == VT_I4 ? r.lVal : -1;
  Settle(&r);
  return count;
}

void ComClient::CheckEntries(InstanceHandle* package, const std::function<void(int32_t, InterfaceInstance*)>& visit,
                             bool textsMayBeRefused) {
  VARIANT countResult;
  VariantInit(&countResult);
  const HRESULT countHr = Invoke(package, 0, u"EntryCount", {}, &countResult, DISPATCH_PROPERTYGET);
  const int32_t count = countHr == kS_OK && countResult.vt == VT_I4 ? countResult.lVal : -1;
  Settle(&countResult);
  if (count < 0) {
    std::fprintf(stderr, "EntryCount: 0x%08X\n", static_cast<uint32_t>(countHr));
    std::abort();
  }
  // ListEntries fills these three output arrays, which are compared by row count only.
  SAFEARRAY* arrays[3] = {};
  VARIANT listed;
  VariantInit(&listed);
  const HRESULT hr = Invoke(package, 0, u"ListEntries",
                            {standin::variant::Text(u""), standin::variant::ArrayOutput(&arrays[0], VT_I4),
                             standin::variant::ArrayOutput(&arrays[1], VT_BSTR),
                             standin::variant::ArrayOutput(&arrays[2], VT_I4)},
                            &listed);
  uint32_t rows[3] = {};
  // Rows are read before the arrays are destroyed; a missing array counts as zero rows.
  for (int i = 0; i < 3; ++i) rows[i] = arrays[i] != nullptr ? SafeArrayRows(arrays[i]) : 0;
  for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
  Settle(&listed);
  const auto counted = static_cast<uint32_t>(count);
  // The refusal is accepted only when the caller allows it, the call returns exactly this code and
  // not one of the three arrays holds a row.
  const bool refused = textsMayBeRefused && static_cast<uint32_t>(hr) == 0x80020005u &&
                       rows[0] == 0 && rows[1] == 0 && rows[2] == 0;
  if (!refused && (hr != kS_OK || rows[0] != counted || rows[1] != counted || rows[2] != counted)) {
    std::fprintf(stderr, "ListEntries: 0x%08X, %u/%u/%u entries listed of %d counted\n", static_cast<uint32_t>(hr),
                 rows[0], rows[1], rows[2], count);
    std::abort();
  }
  // This runs one index past the count. With a count of 2, GetEntry(0) and GetEntry(1) must hand
  // out an object and GetEntry(2) must not.
  for (int32_t i = 0; i <= count; ++i) {
    VARIANT entry;
    VariantInit(&entry);
    const HRESULT got = Invoke(package, 0, u"GetEntry", {standin::variant::Integer(i)}, &entry);
    const bool handed = got == kS_OK && entry.vt == VT_DISPATCH && entry.pdispVal != nullptr;
    if (handed != (i < count)) {
      std::fprintf(stderr, "GetEntry(%d) of %d entries: 0x%08X\n", i, count, static_cast<uint32_t>(got));
      std::abort();
    }
    // The entry is still held while visit runs and is released right after, which is why visit
    // must not keep it.
    if (handed && visit) visit(i, static_cast<InterfaceInstance*>(entry.pdispVal));
    Settle(&entry);
  }
}

size_t ComClient::InstanceBlocks() {
  return standin::CountingAllocator::From(standin::InstanceMemory(host_)->allocator)->liveBlocks();
}

ComClient::HostHoldings ComClient::Holdings() {
  return {HostBlocks(), TaskBlocks(), InstanceBlocks(), standin::AssignedFileRefs(host_)};
}

void ComClient::CheckSettled(const HostHoldings& kept) {
  // The block counts are compared first; file references and reports are checked only after they
  // match.
  if (HostBlocks() != kept.host || TaskBlocks() != kept.task || InstanceBlocks() != kept.instance) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu (kept %zu), objects' memory %zu (kept %zu)\n",
                 HostBlocks(), kept.host, TaskBlocks(), kept.task, InstanceBlocks(), kept.instance);
    std::abort();
  }
  CheckFileReferences(host_, kept.fileReferences);
  const auto reports = host_.TakeReports();
  if (!reports.empty()) {
    for (const auto& report : reports) std::fprintf(stderr, "host report: %s\n", report.c_str());
    std::abort();
  }
  // Messages are cleared only after the checks pass, so the next input starts with none.
  host_.ClearMessages();
}

std::u16string MemberName(const MethodInfo& method, bool propertyName) {
  // The type library's names of the row: the method's own first, a
  // getter's property name last.
  const std::vector<std::u16string> names = LateBoundNames(method);
  // With a single registered name, the front and back are the same, so both choices give that
  // name.
  return propertyName ? names.back() : names.front();
}

}  // namespace zor::fuzz
