// Fuzz target of late-bound COM arguments: a client calls members of a
// ResultPackageService (pubsvc and pubobj loaded by name) and of a package
// it made, through the stand-in's COM proxies and call service, with
// VARIANT arguments of any type, count and content: texts (null ones
// among them), integers, booleans, doubles, dates, nulls, missing
// arguments and string or integer arrays of any shape. Every call
// answers; an object handed back is released; once the client has let go
// of everything, the host holds no more than before and has nothing to
// report.
//
// Members that delete or write stored packages are not called. An integer
// array where a member declares a string array is refused by the call
// service; the seed integer_array_as_properties keeps that case.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_access.h"
#include "frame/method_wrapper.h"
#include "platform/host/call_service.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/parent_object.h"
#include "platform/host/standin_host.h"
#include "platform/ole/late_bound.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrpsci/result_package_service_methods.h"
#include "tests/fuzz/fuzz_modules.h"

namespace {

using namespace zor;
namespace rp = result_package_methods;
namespace ps = result_package_service_methods;

struct Fixture {
  fuzz::InstrumentedModules modules;  // before the host, which reads the module directory
  standin::StandInHost host;
  TypeLibraryRegistration* library = nullptr;
  standin::HostCallContext* context = nullptr;
  InstanceHandle* service = nullptr;
  standin::LateBoundObject* serviceCom = nullptr;
  size_t kept = 0;

  Fixture() {
    SetModuleHost(host.host());
    host.SetRecording(false);  // nothing is read back; a long run would hoard the calls
    library = new TypeLibraryRegistration(kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor);
    standin::StartServiceManager(host);
    auto& metadata = standin::MetadataBuilderOf(host);
    metadata.AddClass(kResultPackageClassId, 1, 6, "RP-MAJOR", "RP-MINOR", rp::kMethodCount,
                      {rp::kInterfaces[0].methodCount, rp::kInterfaces[1].methodCount,
                       rp::kInterfaces[2].methodCount});
    metadata.AddClass(kResultPackageServiceClassId, 1, 6, "RPS-MAJOR", "RPS-MINOR", 10,
                      {ps::kInterfaces[0].methodCount});
    ClassObject* packageClass = nullptr;
    ClassObject* serviceClass = nullptr;
    if (standin::RegisterModuleClass(host, "PUBOBJ  ", &packageClass) != 0 ||
        standin::RegisterModuleClass(host, "PUBSVC  ", &serviceClass) != 0)
      std::abort();
    library->AddClassInterfaces(result_package_com::kInterfaceIds, rp::kTable);
    library->AddClassInterfaces(result_package_service_com::kInterfaceIds, ps::kTable);
    standin::SetCallServiceMethods(host, packageClass, &rp::kTable);
    standin::SetCallServiceMethods(host, serviceClass, &ps::kTable);
    context = new standin::HostCallContext(host);
    StatusCode status = kqObjectCreate(context->get(), &kResultPackageServiceClassId, &service);
    if (status == 0) status = CallWrapper(service, ps::kInit, context->get(), standin::NewUtilitiesParent(host));
    if (status != 0) {
      std::fprintf(stderr, "the service was not made: 0x%08X\n", status);
      std::abort();
    }
    serviceCom = new standin::LateBoundObject(service);
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

std::u16string Text16(FuzzedDataProvider& input) {
  const std::string bytes = input.ConsumeRandomLengthString(64);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  return text;
}

BSTR Bstr(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
  const std::u16string text = Text16(input);
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

VARIANT Array(FuzzedDataProvider& input, bool strings) {
  const bool two = input.ConsumeBool();
  SAFEARRAYBOUND bounds[2] = {{input.ConsumeIntegralInRange<uint32_t>(0, 4), input.ConsumeIntegralInRange<int32_t>(-1, 1)},
                              {input.ConsumeIntegralInRange<uint32_t>(0, 3), 0}};
  SAFEARRAY* array = SafeArrayCreate(strings ? VT_BSTR : VT_I4, two ? 2 : 1, bounds);
  const uint32_t columns = two ? bounds[1].cElements : 1;
  for (uint32_t r = 0; r < bounds[0].cElements; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      void* cell = SafeArrayElement(array, r, c);
      if (strings)
        *static_cast<BSTR*>(cell) = Bstr(input);
      else
        *static_cast<int32_t*>(cell) = input.ConsumeIntegral<int32_t>();
    }
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | (strings ? VT_BSTR : VT_I4));
  v.parray = array;
  return v;
}

VARIANT Argument(FuzzedDataProvider& input) {
  VARIANT v;
  VariantInit(&v);
  switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: v.vt = VT_BSTR; v.bstrVal = Bstr(input); return v;
    case 1: return standin::variant::Integer(input.ConsumeIntegralInRange<int32_t>(-2, 20));
    case 2: return standin::variant::Boolean(input.ConsumeBool());
    case 3: return standin::variant::Null();
    case 4: return standin::variant::Missing();
    case 5: v.vt = VT_R8; v.dblVal = input.ConsumeFloatingPoint<double>(); return v;
    case 6: v.vt = VT_DATE; v.date = input.ConsumeFloatingPoint<double>(); return v;
    case 7: return Array(input, true);
    case 8: return Array(input, false);
    default: return v;  // VT_EMPTY
  }
}

// Members a client may call with any arguments: none deletes or writes a
// stored package.
constexpr const char16_t* kServiceMembers[] = {u"CreateResultPackage", u"Parent", u"PackageId"};
constexpr const char16_t* kPackageMembers[] = {
    u"Description", u"Abstract",        u"NameValues",       u"ListEntries",      u"GetEntry",
    u"GetProperties", u"GetNameValuePairs", u"AddReferenceEntry", u"AddFileEntry", u"SetProperties",
    u"EntryCount",  u"AddLibraryMemberEntry", u"Expiration"};
constexpr uint16_t kFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET};

// Gives back what a call handed out.
void Settle(VARIANT* result, CallContext* context) {
  if (result->vt == VT_DISPATCH && result->pdispVal != nullptr) {
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(result->pdispVal), context);
    result->vt = VT_EMPTY;
  }
  VariantClear(result);
}

// The service's table keeps every package it made until the package is
// closed or the service ends: a client that makes packages for each input
// closes them, or the table grows for the whole run and every look-up in it
// slows.
void Close(InterfaceInstance* made, CallContext* context) {
  standin::LateBoundObject package(made->compRef);
  VARIANT closed;
  VariantInit(&closed);
  package.Invoke(0, u"Close", {}, &closed);
  Settle(&closed, context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  CallContext* context = f.context->get();
  static const std::pair<size_t, size_t> kept = [&] {
    // A first package made and let go: what the host caches stays.
    VARIANT made;
    VariantInit(&made);
    f.serviceCom->Invoke(0, u"CreateResultPackage",
                         {standin::variant::Text(u"warm"), standin::variant::Missing(), standin::variant::Missing()},
                         &made);
    Settle(&made, context);
    return std::make_pair(f.host.hostAllocator().liveBlocks(), f.host.taskAllocator().liveBlocks());
  }();

  FuzzedDataProvider input(data, size);
  VARIANT made;
  VariantInit(&made);
  f.serviceCom->Invoke(0, u"CreateResultPackage",
                       {standin::variant::Text(u"fuzzed"), standin::variant::Missing(), standin::variant::Missing()},
                       &made);
  if (made.vt != VT_DISPATCH || made.pdispVal == nullptr) std::abort();
  {
    standin::LateBoundObject package(static_cast<InterfaceInstance*>(made.pdispVal)->compRef);
    for (int call = 0; call < 8 && input.remaining_bytes() > 0; ++call) {
      const bool onService = input.ConsumeIntegralInRange<int>(0, 3) == 0;
      const char16_t* name = onService ? input.PickValueInArray(kServiceMembers) : input.PickValueInArray(kPackageMembers);
      const uint16_t flags = input.PickValueInArray(kFlags);
      // One of the package's three dispatch interfaces (the last row is the error-info one).
      const size_t iface = onService ? 0 : input.ConsumeIntegralInRange<size_t>(0, 2);
      std::vector<VARIANT> arguments(input.ConsumeIntegralInRange<size_t>(0, 8));
      for (VARIANT& a : arguments) a = Argument(input);
      VARIANT result;
      VariantInit(&result);
      if (onService)
        f.serviceCom->Invoke(0, name, std::move(arguments), &result, flags);
      else
        package.Invoke(iface, name, std::move(arguments), &result, flags);
      if (name == kServiceMembers[0] && result.vt == VT_DISPATCH && result.pdispVal != nullptr)
        Close(static_cast<InterfaceInstance*>(result.pdispVal), context);  // a package the service made
      Settle(&result, context);
    }
  }
  Close(static_cast<InterfaceInstance*>(made.pdispVal), context);
  Settle(&made, context);
  if (f.host.hostAllocator().liveBlocks() != kept.first || f.host.taskAllocator().liveBlocks() != kept.second) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu (kept %zu)\n", f.host.hostAllocator().liveBlocks(),
                 kept.first, f.host.taskAllocator().liveBlocks(), kept.second);
    std::abort();
  }
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
