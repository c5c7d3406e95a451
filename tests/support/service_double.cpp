/*
 * Stands in for the result package service as a ClassFrame class with 11 method slots: slots 5 to
 * 10 are served and the rest fail. Each instance keeps its state in host memory: the transport
 * table, the package id counter, and a tracking table of top-level packages. The table's release
 * callback destroys any package still tracked when the service ends. Packages are made through
 * ServiceCreatePackage, both for the CreatePackage slot and for SendIt's browse of a published
 * package. A process-wide control record, replaced by ResetServiceDouble, records calls and
 * supplies injected statuses.
 */
#include "tests/support/service_double.h"

#include <cstring>
#include <memory>
#include <new>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/loggers.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "package/package_state.h"
#include "service/tracking_table.h"

namespace zor::testing {
namespace {

constexpr StatusCode kStatusSendItNoPackage = 0x8014986Eu;
constexpr StatusCode kStatusPublishFailed = 0xC003C846u;
constexpr StatusCode kStatusEmptyKeyword = 0x8014998Au;
constexpr uint32_t kTableFlags = 0xB0000000u;

// Holds call records and injected statuses; ResetServiceDouble replaces it whole.
std::unique_ptr<ServiceDoubleControl> g_control = std::make_unique<ServiceDoubleControl>();

ServiceDoubleState* StateOfComponent(ComponentImpl* component) {
  return static_cast<ServiceDoubleState*>(component->instance);
}

// The kind-0 callback: a package still tracked when the service ends is
// destroyed through its class object.
StatusCode TrackedPackageRelease(TrackedItem* item) {
  // userData is the service state given to TrackerAdd; a state with no saved context makes the
  // callback do nothing, and InstanceFree sets one just before destroying the table.
  auto* state = static_cast<ServiceDoubleState*>(item->userData);
  auto* package = static_cast<InstanceHandle*>(item->object);
  if (state == nullptr || state->savedContext == nullptr || package == nullptr) return 0;
  ClassObject* co = package->classObject;
  return co->ops->destroyInstance(co, state->savedContext, package);
}

// Slot 5: the init record and the out handle pointer arrive as words.
StatusCode CreatePackageWrapper(InstanceHandle* self, CallContext* context, uint64_t init, uint64_t out) {
  return ServiceCreatePackage(self, context, reinterpret_cast<InitRecord*>(init),
                              reinterpret_cast<InstanceHandle**>(out));
}

// Slot 6 always returns 0; the outcome goes into *status, and *entry is set only when the lookup
// succeeds.
StatusCode LookupTransportWrapper(InstanceHandle* self, CallContext* context, uint64_t keywordWord,
                                  uint64_t entryWord, uint64_t statusWord) {
  ServiceDouble().lookups++;
  auto* keyword = reinterpret_cast<const char*>(keywordWord);
  auto** entry = reinterpret_cast<TransportEntry**>(entryWord);
  auto* status = reinterpret_cast<int32_t*>(statusWord);
  ServiceDoubleState* state = ServiceStateOf(self);
  // A null or empty keyword answers kStatusEmptyKeyword without searching.
  if (keyword == nullptr || keyword[0] == '\0') {
    *status = static_cast<int32_t>(kStatusEmptyKeyword);
    return 0;
  }
  for (TransportEntry& row : state->transports.rows) {
    // Short keywords are compared without regard to case; an answer of 0 means no match.
    if (NamesEqualNoCase(row.shortKeyword, static_cast<int32_t>(std::strlen(row.shortKeyword)), keyword,
                         static_cast<int32_t>(std::strlen(keyword))) == 0)
      continue;
    StatusCode loaded = 0;
    // A row's retrieve module is loaded only when none is loaded yet and its name does not start
    // with a blank; otherwise the row is answered with status 0.
    if (row.retrieveHandle == nullptr && row.retrieveModule[0] != ' ')
      loaded = LoadRetrieveModule(state->allocator, &row, nullptr);
    *status = static_cast<int32_t>(loaded);
    if (loaded == 0) *entry = &row;
    (void)context;
    return 0;
  }
  *status = static_cast<int32_t>(kStatusUnknownTransport);
  return 0;
}

std::vector<std::string> Column(ValueArray* array) {
  std::vector<std::string> out;
  if (array == nullptr) return out;
  for (uint32_t r = 0; r < array->rows; ++r) {
    auto* text = static_cast<const char*>(ValueArrayCell(array, r, 0));
    out.emplace_back(text != nullptr ? text : "");
  }
  return out;
}

// Slot 7 records each call, including one that an injected status then fails, but not one rejected
// for the shape of its properties.
StatusCode SendItWrapper(InstanceHandle* self, CallContext* context, uint64_t recordWord, uint64_t transportWord,
                         uint64_t propertiesWord, uint64_t destinationsWord, uint64_t objectWord) {
  auto* properties = reinterpret_cast<ValueArray*>(propertiesWord);
  auto** object = reinterpret_cast<void**>(objectWord);
  // A non-empty property matrix needs two columns; an empty one passes whatever its shape.
  if (properties != nullptr && properties->rows != 0 && properties->columns != 2)
    return ContextFail(context, kStatusPropertiesNotTwoColumns);
  SendItCall call;
  call.record = reinterpret_cast<PackageRecord*>(recordWord);
  if (auto* transport = reinterpret_cast<const char*>(transportWord)) call.transport = transport;
  if (properties != nullptr) {
    for (uint32_t r = 0; r < properties->rows; ++r) {
      std::vector<std::string> row;
      for (uint32_t c = 0; c < properties->columns; ++c) {
        auto* text = static_cast<const char*>(ValueArrayCell(properties, r, c));
        row.emplace_back(text != nullptr ? text : "");
      }
      call.properties.push_back(std::move(row));
    }
  }
  call.destinations = Column(reinterpret_cast<ValueArray*>(destinationsWord));
  call.wantsObject = object != nullptr;
  ServiceDouble().sendIts.push_back(call);
  if (ServiceDouble().sendItStatus != 0) return ContextFail(context, ServiceDouble().sendItStatus);
  if (object == nullptr) return 0;
  // With no browse path there is no published package to open, so a call that asks for the object
  // fails.
  if (ServiceDouble().browsePath.empty()) return ContextFail(context, kStatusSendItNoPackage);
  // The package just published, browsed through the archive.
  const std::string& path = ServiceDouble().browsePath;
  // Opens the package through the ARCHIVE transport (length 7) with the browse path as transport
  // information and the same properties.
  InitRecord init{};
  init.transportKeyword = "ARCHIVE";
  init.transportKeywordLength = 7;
  init.transportInformation = path.c_str();
  init.transportInformationLength = static_cast<int32_t>(path.size());
  init.properties = properties;
  InstanceHandle* package = nullptr;
  StatusCode status = ServiceCreatePackage(self, context, &init, &package);
  // When the new package's Init fails, ServiceCreatePackage still hands back the handle, so it is
  // destroyed here; after a tracking failure the handle is already null.
  if (status != 0) {
    if (package != nullptr) package->classObject->ops->destroyInstance(package->classObject, context, package);
    return status;
  }
  *object = package;
  (void)kStatusPublishFailed;
  return 0;
}

StatusCode PackageIdGetWrapper(InstanceHandle* self, CallContext*, uint64_t out) {
  // Slot 8: an injected status is answered as it is; otherwise the answer is the counter, the id
  // the next record gets.
  if (ServiceDouble().packageIdGetStatus != 0) return ServiceDouble().packageIdGetStatus;
  *reinterpret_cast<int32_t*>(out) = ServiceStateOf(self)->counter;
  return 0;
}

StatusCode PackageIdSetWrapper(InstanceHandle* self, CallContext*, uint64_t value) {
  // Slot 9: the counter is set from the low 32 bits of the word.
  ServiceStateOf(self)->counter = static_cast<int32_t>(value);
  return 0;
}

// Slot 10 drops a tracked top-level package and gives back the reference ServiceCreatePackage
// added, destroying the package when that was the last one; an untracked package is left alone.
StatusCode RemoveEntryWrapper(InstanceHandle* self, CallContext* context, uint64_t packageWord) {
  ServiceDouble().removes++;
  auto* package = reinterpret_cast<InstanceHandle*>(packageWord);
  // A service being destroyed has no ComponentImpl any more: its wrapper
  // refuses the call, and its table releases the package itself.
  if (self->component == nullptr) return 8;
  ServiceDoubleState* state = ServiceStateOf(self);
  if (TrackerFind(state->table, kTrackTopLevelPackage, package) == nullptr) return 0;
  TrackerRemove(state->table, kTrackerRemoveQuiet, kTrackTopLevelPackage, package);
  if (AtomicCountAdd(&package->refCount, -1) == 0) return ContextInstanceDestroy(context, package);
  return 0;
}

// Every slot that BuildClassData leaves unset fails through the context.
StatusCode Unused(InstanceHandle*, CallContext* context) { return ContextFail(context, 0x80004001u); }

}  // namespace

struct ServiceDoubleClass {
  static constexpr char kName[] = "ResultPackageService";
  static constexpr char kSourceUnit[] = "tests/support";
  static constexpr ComGuid kClassId = kResultPackageServiceClassId;
  static constexpr uint32_t kMethods = 11;
  static constexpr uint32_t kInterfaces = 1;
  static constexpr uint32_t kThunks[] = {11};
  // The size of the ClassData layout for 11 methods on one interface.
  static constexpr size_t kClassDataSize = ClassLayout{kMethods, kInterfaces, kThunks}.size();

  static int BuildClassData(ClassData* cd);
  static StatusCode InstanceNew(ComponentImpl* component, CallContext* context) {
    // The state is built with placement new in host memory, so InstanceFree runs its destructor
    // and frees the same size.
    void* block = HostAllocate(component->allocator, sizeof(ServiceDoubleState), 2);
    if (block == nullptr) return ContextFail(context, kStatusNoMemory);
    auto* state = new (block) ServiceDoubleState;
    state->allocator = component->allocator;
    state->self = component->compRef;
    InitTransportTable(&state->transports);
    component->instance = state;
    StatusCode status = TrackingTableCreate(kTableFlags, 0, 0, kServiceTrackingKinds, kServiceTrackingAreas,
                                            &state->table);
    if (status != 0) return ContextFail(context, status);
    // Lets the table end a top-level package still tracked when it is destroyed.
    TrackingTableSetRelease(state->table, kTrackTopLevelPackage, &TrackedPackageRelease);
    return 0;
  }

  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    ServiceDoubleState* state = StateOfComponent(component);
    if (state->table != nullptr) {
      // TrackedPackageRelease reads this context to destroy each package still in the table.
      state->savedContext = context;
      TrackingTableDestroy(state->table);
    }
    // Transports are unloaded before the state is destroyed in place and its block freed.
    UnloadTransports(&state->transports);
    state->~ServiceDoubleState();
    HostFree(component->allocator, state, sizeof(ServiceDoubleState));
    return 0;
  }

  static void InstallInterfaceMap(ClassObject*) {}
};

using DoubleFrame = ClassFrame<ServiceDoubleClass>;

// Writes the name without its terminator and one interface. All 11 wrappers are set to Unused,
// then slots 5 to 10 to the served wrappers. Every method shares the two loggers; the answer is 2
// when the kernel factory gives no logger for either name.
int ServiceDoubleClass::BuildClassData(ClassData* cd) {
  LoggerFactory* factory = KernelLoggerFactory();
  cd->tag = kClassDataTag;
  cd->classId = kClassId;
  std::memcpy(cd->className, kName, sizeof kName - 1);
  cd->classNameLength = sizeof kName - 1;
  cd->interfaceCount = 1;
  InterfaceEntry* entry = DoubleFrame::Interfaces(cd);
  entry->iid = &kResultPackageServiceInterfaceId;
  entry->vtable = DoubleFrame::InterfaceVtable(cd, 0);
  DoubleFrame::WriteFrameEntries(cd);
  void** wrappers = DoubleFrame::Wrappers(cd);
  for (uint32_t k = 0; k < kMethods; ++k) wrappers[k] = reinterpret_cast<void*>(&Unused);
  wrappers[5] = reinterpret_cast<void*>(&CreatePackageWrapper);
  wrappers[6] = reinterpret_cast<void*>(&LookupTransportWrapper);
  wrappers[7] = reinterpret_cast<void*>(&SendItWrapper);
  wrappers[8] = reinterpret_cast<void*>(&PackageIdGetWrapper);
  wrappers[9] = reinterpret_cast<void*>(&PackageIdSetWrapper);
  wrappers[10] = reinterpret_cast<void*>(&RemoveEntryWrapper);
  // Looks up a logger by name and UTF-16 length.
  auto logger = [&](const char16_t* name) {
    return factory->loggerGet(factory, name, static_cast<int64_t>(std::char_traits<char16_t>::length(name)));
  };
  if ((cd->appLogger = logger(u"App.ResultPackageService")) == nullptr) return 2;
  if ((cd->perfLogger = logger(u"Perf.ARM.DOK.ResultPackageService")) == nullptr) return 2;
  for (uint32_t k = 0; k < kMethods; ++k) {
    DoubleFrame::AppLoggers(cd)[k] = cd->appLogger;
    DoubleFrame::PerfLoggers(cd)[k] = cd->perfLogger;
  }
  // The per-method logger arrays lie inside the class data.
  cd->appLoggers = DoubleFrame::AppLoggers(cd);
  cd->perfLoggers = DoubleFrame::PerfLoggers(cd);
  return 0;
}


// The module entry point, handed to the frame.
StatusCode ServiceDoubleU_MAIN(uint64_t word, void* request) { return DoubleFrame::ModuleMain(word, request); }

ServiceDoubleControl& ServiceDouble() { return *g_control; }
void ResetServiceDouble() { g_control = std::make_unique<ServiceDoubleControl>(); }

// The component is dereferenced, so a caller that may meet a service without one checks first, as
// RemoveEntryWrapper does.
ServiceDoubleState* ServiceStateOf(InstanceHandle* service) {
  return static_cast<ServiceDoubleState*>(service->component->instance);
}

// Makes a package object and runs its Init (wrapper slot 25) with the init record as this service
// completes it; successful top-level packages are then tracked.
StatusCode ServiceCreatePackage(InstanceHandle* service, CallContext* context, InitRecord* init,
                                InstanceHandle** package) {
  ServiceDoubleState* state = ServiceStateOf(service);
  *package = nullptr;
  // Every package gets the service's tracking table; a given record takes the counter and
  // increments it, so a counter of 4 gives id 4 and leaves 5.
  init->tracking = state->table;
  if (init->record != nullptr) init->record->packageId = static_cast<uint32_t>(state->counter++);
  StatusCode status =
      kqObjectCreate(context, &kResultPackageClassId, package);
  // The creation status is left in the context as well as answered.
  context->status = status;
  if (status != 0) {
    *package = nullptr;
    return ContextErrorSet(context, status);
  }
  bool heldSelf = false;
  // No container means a top-level package of this service; the service holds itself across Init
  // and releases that reference at the end.
  if (init->container == nullptr) {
    init->container = service;
    init->mode = kPackageTopLevel;
    AtomicCountAdd(&service->refCount, 1);
    heldSelf = true;
  }
  if (init->allocator == nullptr) init->allocator = state->allocator;
  using Init = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
  status = reinterpret_cast<Init>((*package)->classObject->wrappers[25])(*package, context,
                                                                         reinterpret_cast<uint64_t>(init));
  // Non-nested packages go into the table and get an extra reference, the one RemoveEntry gives
  // back; if tracking fails, the package is destroyed and the call fails with kStatusNoMemory.
  if (status == 0 && init->mode != kPackageNested) {
    if (TrackerAdd(state->table, kTrackTopLevelPackage, *package, kTrackScopeService, state) == nullptr) {
      (*package)->classObject->ops->destroyInstance((*package)->classObject, context, *package);
      *package = nullptr;
      status = ContextFail(context, kStatusNoMemory);
    } else {
      AtomicCountAdd(&(*package)->refCount, 1);
    }
  }
  if (heldSelf) {
    kqInstanceRelease(service, context, nullptr);
  }
  return status;
}

}  // namespace zor::testing
