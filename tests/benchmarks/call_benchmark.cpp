// What one method call costs on its way from a client to the
// implementation, measured as ratios against a direct C++ virtual call in
// the same run.
//
// The method is ResultPackage's EntryCount getter, with loggers off, behind
// the generated class (class data, method wrappers, dispatch table, COM
// interface tables) and an implementation that only writes the count. It
// is called five ways, timed batch by batch in one loop, taking turns at
// going first:
//   by_name   IDispatch GetIDsOfNames and Invoke, as a late-bound client
//             calls it: OLE type information, COM proxy, the host's call
//             service, the timed dispatch, the method wrapper;
//   by_id     IDispatch Invoke with the member id asked for once, as a
//             long-running late-bound client that caches it calls it;
//   proxy     the COM proxy entry of the interface, as an early-bound
//             client calls it;
//   dispatch  the class's timed dispatch function with a call frame, as the
//             host's call service calls it;
//   virtual   a C++ virtual call of a function that writes the count: the
//             floor (call_floor.cpp: its class is out of the compiler's
//             sight here, so the call goes through the virtual table).
// Each runs on two hosts: the stand-in host with its recording off, and
// the null host, whose every service the call uses answers trivially. After
// the timing, the calls of each way are counted: host services answered
// (on the null host, whose services count themselves; the modules ask both
// hosts for the same), heap and host allocator blocks, and mutexes taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "frame/host_access.h"
#include "frame/timed_dispatch.h"
#include "platform/host/call_service.h"
#include "platform/host/loggers.h"
#include "platform/host/object_service.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpkgci/result_package_class.h"
#include "src/CDOKrpkgci/result_package_model.h"
#include "tests/benchmarks/bench_support.h"
#include "tests/benchmarks/call_floor.h"
#include "tests/benchmarks/null_host.h"
#include "tests/support/late_bound_object.h"

namespace rp = zor::result_package_methods;

namespace zor {
namespace {
constexpr int32_t kCount = 7;
StatusCode WriteCount(ComponentImpl*, CallContext*, int32_t* count) {
  *count = kCount;
  return 0;
}
}  // namespace

// The package model behind the class: only the measured method does anything.
const rp::Implementations& ResultPackageImplementations() {
  static const rp::Implementations table = [] {
    rp::Implementations t{};
    t.EntryCountGet = &WriteCount;
    return t;
  }();
  return table;
}
StatusCode PackageStateNew(ComponentImpl*, CallContext*) { return 0; }
StatusCode PackageStateFree(ComponentImpl*, CallContext*) { return 0; }
}  // namespace zor

namespace zor::bench {
namespace {

constexpr unsigned kMethod = rp::kEntryCountGet;
constexpr unsigned kInterface = 0;
constexpr int kPosition = InterfacePositionOf(rp::kTable, kInterface, kMethod);
static_assert(kPosition >= 0);

// ------------------------------------------------------------------ the class
// The generated ResultPackage class on a stand-in host: one instance with
// the model above, its COM objects and the type library a client reads.
class PackageUnderTest {
 public:
  explicit PackageUnderTest(standin::StandInHost& host) : host_(host) {
    standin::KernelLoggers(host);
    // Loggers off: a level above every trace level, so that no logger is
    // asked whether it is enabled.
    standin::SetRootLoggerLevel(host, 7);
    classData_ = static_cast<ClassData*>(HostAllocate(host.hostAllocator().get(), kClassDataSize, 2));
    ok_ = ResultPackageClassDataInit(classData_) == 0;
    std::vector<uint32_t> interfaceMethods;
    for (unsigned i = 0; i < rp::kTable.interfaceCount; ++i)
      interfaceMethods.push_back(rp::kTable.interfaces[i].methodCount);
    ClassMetadata* metadata = standin::MetadataBuilderOf(host).AddClass(
        kResultPackageClassId, 1, 6, "RP-MAJOR", "RP-MINOR", rp::kMethodCount, interfaceMethods);
    FillDispatchTable<rp::Table>(dispatch_);
    classObject_.tag = kClassObjectTag;
    classObject_.ops = ResultPackageFrame::ClassVtable(classData_);
    classObject_.classData = classData_;
    classObject_.metadata = metadata;
    classObject_.refCount = 1;
    classObject_.wrappers = ResultPackageFrame::Wrappers(classData_);
    classObject_.dispatch = dispatch_;
    ResultPackageClass::InstallInterfaceMap(&classObject_);

    implementations_[kMethod] = reinterpret_cast<void*>(&WriteCount);
    memory_ = host.NewMemoryContext(host.NewAllocator("package instance").get());
    component_.implementations = implementations_;
    component_.classObject = &classObject_;
    component_.memory = memory_;
    component_.allocator = memory_->allocator;
    component_.compRef = &compRef_;
    compRef_.classObject = &classObject_;
    compRef_.component = &component_;
    compRef_.refCount = 1;
    compRef_.lock.tag = kHostLockFastTag;

    com_ = std::make_unique<testing::LateBoundObject>(&compRef_);
    library_.AddClassInterfaces(zor::result_package_com::kInterfaceIds, rp::kTable);
    standin::SetCallServiceMethods(host, &classObject_, &rp::kTable);
    context_ = std::make_unique<standin::HostCallContext>(host);
  }

  ~PackageUnderTest() {
    com_.reset();
    context_.reset();
    HostFree(host_.hostAllocator().get(), classData_, kClassDataSize);
  }
  PackageUnderTest(const PackageUnderTest&) = delete;
  PackageUnderTest& operator=(const PackageUnderTest&) = delete;

  bool ok() const { return ok_; }
  CallContext* hostContext() { return context_->get(); }

  // The five ways; each answers the count the call delivered (or -1).
  int32_t ByName() {
    void* self = com_->Interface(kInterface);
    const IDispatchTable* table = TableOf<IDispatchTable>(self);
    char16_t* names[1] = {const_cast<char16_t*>(u"EntryCount")};
    DISPID id = 0;
    if (table->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, &id) != kS_OK) return -1;
    cachedId_ = id;
    return InvokeCount(self, table, id);
  }
  // Needs one ByName call first, which leaves the member id behind.
  int32_t ById() {
    void* self = com_->Interface(kInterface);
    return InvokeCount(self, TableOf<IDispatchTable>(self), cachedId_);
  }
  int32_t InvokeCount(void* self, const IDispatchTable* table, DISPID id) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    VARIANT result;
    result.vt = VT_EMPTY;
    const HRESULT hr = table->Invoke(self, id, &kNullGuid, 0x0409, DISPATCH_PROPERTYGET, &params, &result,
                                     nullptr, nullptr);
    return hr == kS_OK && result.vt == VT_I4 ? result.lVal : -1;
  }
  int32_t Proxy() {
    using ProxyFn = HRESULT (*)(void*, uint64_t);
    int32_t count = -1;
    void* self = com_->Interface(kInterface);
    const auto fn = reinterpret_cast<ProxyFn>(TableOf<void*>(self)[kComFirstProxy + kPosition]);
    return fn(self, reinterpret_cast<uintptr_t>(&count)) == kS_OK ? count : -1;
  }
  int32_t Dispatch(CallContext* context) {
    int32_t count = -1;
    ArgumentSlot slot{};
    slot.type = kSlotInteger + kSlotOutput;
    slot.direction = kArgOut;
    slot.value = reinterpret_cast<uintptr_t>(&count);
    CallFrame frame{};
    frame.compRef = &compRef_;
    frame.interfaceIndex = kInterface;
    frame.methodNumber = static_cast<int16_t>(kPosition + 3);
    frame.propertyGet = 1;
    frame.callerLinkKind = kCallerLinkKindProxy;
    frame.slotCount = 1;
    frame.slots = &slot;
    reinterpret_cast<DispatchFn>(dispatch_[2 + kMethod])(&frame, context);
    return frame.result == 0 ? count : -1;
  }

 private:
  static constexpr int64_t kClassDataSize = static_cast<int64_t>(ResultPackageClass::kClassDataSize);

  standin::StandInHost& host_;
  bool ok_ = false;
  ClassData* classData_ = nullptr;
  ClassObject classObject_{};
  void* dispatch_[2 + rp::kMethodCount] = {};
  void* implementations_[rp::kMethodCount] = {};
  MemoryContext* memory_ = nullptr;
  ComponentImpl component_{};
  InstanceHandle compRef_{};
  std::unique_ptr<testing::LateBoundObject> com_;
  TypeLibraryRegistration library_{kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor};
  std::unique_ptr<standin::HostCallContext> context_;
  DISPID cachedId_ = -1;
};

// ------------------------------------------------------------------ the run
enum class Host { kStandIn, kNull };

void CallPath(benchmark::State& state, Host which) {
  standin::StandInHost standIn;
  SetModuleHost(standIn.host());
  // Recording is for tests; a benchmark measures the services alone.
  standIn.SetRecording(false);
  std::string failure;
  {
    PackageUnderTest package(standIn);
    // The first call by name reads the type library through the stand-in.
    if (!package.ok() || package.ByName() != kCount) failure = "the class could not be set up";
    std::unique_ptr<NullHost> null;
    CallContext* context = package.hostContext();
    if (which == Host::kNull) {
      null = std::make_unique<NullHost>(standIn);
      SetModuleHost(null->host());
      context = null->context();
    }
    // The floor's class is defined in another translation unit: the call
    // below goes through the virtual table.
    const std::unique_ptr<CountSource> fixed = MakeFixedCount(kCount);
    CountSource* source = fixed.get();

    struct Way {
      const char* name;
      std::function<int32_t()> call;
      std::vector<double> batches;  // ns of each timed batch
      CallCounts counts{};
    };
    constexpr unsigned kWays = 5;
    constexpr unsigned kVirtual = kWays - 1;
    Way ways[kWays] = {{"by_name", [&] { return package.ByName(); }, {}, {}},
                   {"by_id", [&] { return package.ById(); }, {}, {}},
                   {"proxy", [&] { return package.Proxy(); }, {}, {}},
                   {"dispatch", [&] { return package.Dispatch(context); }, {}, {}},
                   {"virtual",
                    [&] {
                      int32_t count = -1;
                      return source->EntryCount(&count) == 0 ? count : -1;
                    },
                    {},
                    {}}};
    for (Way& way : ways) {
      if (failure.empty() && way.call() != kCount) failure = std::string(way.name) + " did not deliver the count";
    }
    for (auto& line : standIn.TakeReports()) failure += "; " + line;
    if (!failure.empty()) {
      SetModuleHost(standIn.host());
      g_failed = true;
      state.SkipWithError(failure.c_str());
      return;
    }

    // Batches of calls timed one way after another; the ways take turns at
    // going first. Each way's time per call is the median of its batches,
    // so that a batch the shared machine interrupted does not count.
    constexpr int kBatch = 256;
    for (Way& way : ways) way.batches.reserve(1 << 16);
    auto batchOf = [&](Way& way) {
      const auto t0 = Clock::now();
      if (&way == &ways[kVirtual]) {
        for (int i = 0; i < kBatch; ++i) {
          int32_t count = 0;
          benchmark::DoNotOptimize(source->EntryCount(&count));
          benchmark::DoNotOptimize(count);
        }
      } else if (&way == &ways[0]) {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(package.ByName());
      } else if (&way == &ways[1]) {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(package.ById());
      } else if (&way == &ways[2]) {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(package.Proxy());
      } else {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(package.Dispatch(context));
      }
      way.batches.push_back(Nanoseconds(t0));
    };
    unsigned turn = 0;
    for (auto _ : state) {
      const unsigned first = turn++ % kWays;
      for (unsigned w = 0; w < kWays; ++w) batchOf(ways[(first + w) % kWays]);
    }

    // Counting, apart from the timing.
    constexpr int kCounted = 64;
    for (Way& way : ways) {
      StartCounting();
      for (int i = 0; i < kCounted; ++i) way.call();
      way.counts = StopCounting();
    }
    SetModuleHost(standIn.host());

    const double calls = static_cast<double>(state.iterations()) * kBatch;
    auto ns = [&](const Way& way) { return Median(way.batches) / kBatch; };
    const double floor = ns(ways[kVirtual]);
    for (Way& way : ways) {
      const std::string name = way.name;
      const double perCall = ns(way);
      state.counters["ns_" + name] = perCall;
      if (&way == &ways[kVirtual]) continue;
      state.counters["ratio_" + name] = floor > 0 ? perCall / floor : 0.0;
      // Host services are counted where they count themselves.
      if (which == Host::kNull) state.counters["calls_" + name] = static_cast<double>(way.counts.hostCalls) / kCounted;
      state.counters["allocs_" + name] = static_cast<double>(way.counts.allocations) / kCounted;
      if (LocksCounted()) state.counters["locks_" + name] = static_cast<double>(way.counts.locks) / kCounted;
    }
    state.SetItemsProcessed(static_cast<int64_t>(calls) * kWays);
  }
  for (auto& line : standIn.Finish()) {
    std::fprintf(stderr, "stand-in host: %s\n", line.c_str());
    g_failed = true;
  }
  SetModuleHost(nullptr);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("CallPath/standin_host", [](benchmark::State& s) { CallPath(s, Host::kStandIn); });
  benchmark::RegisterBenchmark("CallPath/null_host", [](benchmark::State& s) { CallPath(s, Host::kNull); });
  return true;
}();

}  // namespace
}  // namespace zor::bench

int main(int argc, char** argv) { return zor::bench::RunBenchmarks(argc, argv); }
