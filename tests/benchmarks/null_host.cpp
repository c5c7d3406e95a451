/*
 * Supplies a host whose services do the least a call needs and count each time they are called.
 * The NullHost constructor wires these services into a copied host record, a kernel and a
 * CallContext. StartCounting and StopCounting switch shared global counters on and off and read
 * them. The host allocators, the replaced global operator new and the interposed
 * pthread_mutex_lock add to these counters. NullLockNode and NullCallService reach the host
 * through g_current, so a NullHost must be alive while they run.
 */
#include "tests/benchmarks/null_host.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/com_types.h"
#include "frame/host_slots.h"
#include "platform/host/unserved_slots.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds leave pthread_mutex_lock to the sanitizer runtime, so the interposer at the end
// of the file is compiled out and LocksCounted reports false.
#define ZOR_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZOR_BENCH_SANITIZED 1
#endif
#endif

namespace zor::bench {
namespace {

// Counting is on for one thread's calls at a time; the counters are
// relaxed atomics so that any other thread's allocations stay harmless.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_hostCalls{0};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_locks{0};

// ------------------------------------------------------------------ allocators
void* NullAllocate(HostAllocator*, int64_t size, uint32_t flags) noexcept {
  CountHostCall();
  CountAllocation();
  // A zero or negative size becomes one byte, so a block is still returned; bit 2 of flags selects
  // zeroed memory from calloc.
  const auto bytes = static_cast<size_t>(size > 0 ? size : 1);
  return (flags & 2u) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}
void NullFree(HostAllocator*, void* block, int64_t, uint32_t) noexcept {
  CountHostCall();
  std::free(block);
}
const HostAllocatorOps kNullAllocatorOps = {&NullAllocate, &NullFree};
HostAllocator g_nullAllocator = {&kNullAllocatorOps};

// ------------------------------------------------------------------ family slots
int32_t NullSetErrorInfo(uint32_t, ComErrorInfo*) {
  CountHostCall();
  return kS_OK;
}
MemoryContext* NullMemorySwap(void*, MemoryContext* context, uint64_t*) {
  CountHostCall();
  // No swap takes place: the caller gets back the context it passed in.
  return context;
}
// Set by the NullHost constructor and cleared by its destructor, but only while it still points at
// that host.
NullHost* g_current = nullptr;

LockOwnerNode* NullLockNode() {
  CountHostCall();
  CountAllocation();
  // The node belongs to the current NullHost, whose destructor frees it.
  return g_current->NewLockNode();
}
StatusCode NullLockAcquire(HostLock*, uint64_t) {
  CountHostCall();
  return 0;
}
StatusCode NullLockRelease(HostLock*) {
  CountHostCall();
  return 0;
}
StatusCode NullFrameBind(void*, void**) {
  CountHostCall();
  return 0;
}
StatusCode NullFrameEnd(void*, uint64_t, uint64_t, void*) {
  CountHostCall();
  return 0;
}

// ------------------------------------------------------------------ kernel

// The call service without conversions: the client's values already have
// the host's form for the benchmark's methods, so the frame goes to the
// class's dispatch function as it came.
int32_t NullCallService(KernelObject*, void*, CallEnvelope* envelope, int32_t* result, uint64_t, uint64_t) noexcept {
  CountHostCall();
  CallFrame* frame = envelope->frame;
  auto* compRef = static_cast<InstanceHandle*>(frame->compRef);
  const ClassObject* classObject = compRef->classObject;
  // The method's index is its offset in the class metadata's method table, less 3, and its
  // dispatch entry is 2 + k. For example, a classMethod at methods[5] gives k = 2 and calls
  // dispatch[4].
  const auto k = static_cast<unsigned>(envelope->classMethod - classObject->metadata->methods) - 3;
  reinterpret_cast<DispatchFn>(classObject->dispatch[2 + k])(frame, g_current->context());
  *result = frame->result == 0 ? kS_OK : kE_FAIL;
  return 0;
}
StatusCode NullSystemInfo(uint32_t, void* record, uint32_t) noexcept {
  CountHostCall();
  // Only the first two doubles of the record are written, both as zero.
  std::memset(record, 0, 2 * sizeof(double));
  return 0;
}
void NullExecRelease(ExecContext*) noexcept { CountHostCall(); }
// Every execution context request gets this one shared object, whose release only counts the call.
ExecContext g_execContext = [] {
  ExecContext c{};
  c.release = &NullExecRelease;
  return c;
}();
ExecContext* NullExecCreate(KernelObject*, void**, uint64_t, const char*) noexcept {
  CountHostCall();
  return &g_execContext;
}

// ------------------------------------------------------------------ CallContext records
uint8_t NullEnter(CallMonitor*, CallContext*) noexcept {
  CountHostCall();
  return 1;
}
void NullLeave(CallMonitor*, CallContext*) noexcept { CountHostCall(); }
const CallMonitorOps kNullMonitorOps = [] {
  CallMonitorOps ops{};
  ops.enter = &NullEnter;
  ops.leave = &NullLeave;
  return ops;
}();
void NullStatisticsLock(StatisticsLock*, uint64_t, uint64_t) noexcept { CountHostCall(); }
int32_t NullStatisticsUnlock(StatisticsLock*) noexcept {
  CountHostCall();
  return 0;
}
// One event record at a time: a delivery frees its record before the next.
alignas(16) unsigned char g_eventRecord[64];
// The requested size is ignored: every allocation returns the same static buffer.
void* NullEngineAllocate(ObjectServiceEngine*, int64_t) noexcept {
  CountHostCall();
  return g_eventRecord;
}
void NullEngineFree(ObjectServiceEngine*, void*) noexcept { CountHostCall(); }
StatusCode NullEngineDispatch(ObjectServiceEngine*, DOKENEvent* event, ExecContext*, TaskObject**) noexcept {
  CountHostCall();
  // The event is marked as done with result 0 and is never delivered anywhere.
  event->result = 0;
  return 0;
}

}  // namespace

void StartCounting() {
  // The counters are zeroed before counting is switched on, so no earlier call can leak into the
  // new count.
  g_hostCalls = 0;
  g_allocations = 0;
  g_locks = 0;
  g_counting = true;
}
CallCounts StopCounting() {
  // Counting is switched off before the counters are read, so the values returned reflect the
  // stopped state.
  g_counting = false;
  return CallCounts{g_hostCalls.load(), g_allocations.load(), g_locks.load()};
}
void CountHostCall() {
  if (g_counting.load(std::memory_order_relaxed)) g_hostCalls.fetch_add(1, std::memory_order_relaxed);
}
void CountAllocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
bool LocksCounted() {
#ifdef ZOR_BENCH_SANITIZED
  return false;
#else
  return true;
#endif
}

NullHost::NullHost(standin::StandInHost& backing) {
  host_ = *backing.host();

  slots_ = standin::UnservedSlotTables();
  auto serve = [&](unsigned family, unsigned slot, auto* fn) { slots_[family][slot] = reinterpret_cast<void*>(fn); };
  serve(SetErrorInfo_HostSlot::kFamily, SetErrorInfo_HostSlot::kSlot, &NullSetErrorInfo);
  serve(kqMemoryContextSwap_HostSlot::kFamily, kqMemoryContextSwap_HostSlot::kSlot, &NullMemorySwap);
  serve(kqLockNodeCreate_HostSlot::kFamily, kqLockNodeCreate_HostSlot::kSlot, &NullLockNode);
  serve(kqLockAcquire_HostSlot::kFamily, kqLockAcquire_HostSlot::kSlot, &NullLockAcquire);
  serve(kqLockRelease_HostSlot::kFamily, kqLockRelease_HostSlot::kSlot, &NullLockRelease);
  serve(kqCallFrameBind_HostSlot::kFamily, kqCallFrameBind_HostSlot::kSlot, &NullFrameBind);
  serve(kqCallFrameEnd_HostSlot::kFamily, kqCallFrameEnd_HostSlot::kSlot, &NullFrameEnd);
  // families_ points into each inner vector of slots_, so slots_ must not be resized after this
  // line.
  for (auto& family : slots_) families_.push_back(family.data());
  host_.families = families_.data();
  host_.inUse = inUse_;

  task_.currentWord = reinterpret_cast<void*>(uintptr_t{1});
  task_.allocator = &g_nullAllocator;
  host_.primaryTask = &task_;
  host_.alternateTask = nullptr;
  host_.noTask = 0;
  host_.lockOwnerFreeList = 0;
  host_.hostAllocator = &g_nullAllocator;
  host_.taskAllocator = &g_nullAllocator;
  memory_.allocator = &g_nullAllocator;
  // The memory context's named-object scope is the context itself.
  memory_.namedObjectScope = &memory_;
  global_.globalMemory = &memory_;
  host_.globalContext = &global_;

  kernel_.callService = &NullCallService;
  kernel_.systemInfoGet = &NullSystemInfo;
  kernel_.execContextCreate = &NullExecCreate;
  host_.kernel = &kernel_;

  monitor_.ops = &kNullMonitorOps;
  monitor_.statistics = &statistics_;
  statisticsLock_.lock = &NullStatisticsLock;
  statisticsLock_.unlock = &NullStatisticsUnlock;
  monitor_.statisticsLock = &statisticsLock_;
  dispatch_.monitor = &monitor_;
  engine_.allocate = &NullEngineAllocate;
  engine_.free = &NullEngineFree;
  engine_.dispatch = &NullEngineDispatch;
  connection_.engine = &engine_;
  service_.connection = &connection_;
  context_.dispatch = &dispatch_;
  context_.objectService = &service_;
  context_.eventWord = &eventWord_;
  context_.valueBracket = &bracket_;
  context_.memory = &memory_;
  // The host is published only after every record is wired, so services that use g_current see a
  // complete host.
  g_current = this;
}

NullHost::~NullHost() {
  // Frees each node that NewLockNode made for this host.
  for (LockOwnerNode* node : lockNodes_) std::free(node);
  if (g_current == this) g_current = nullptr;
}

LockOwnerNode* NullHost::NewLockNode() {
  // calloc returns the node zeroed, and a failed allocation returns null without being recorded.
  auto* node = static_cast<LockOwnerNode*>(std::calloc(1, sizeof(LockOwnerNode)));
  if (node != nullptr) lockNodes_.push_back(node);
  return node;
}

}  // namespace zor::bench

// Every C++ heap block allocated while counting is counted.
void* operator new(std::size_t size) {
  zor::bench::CountAllocation();
  // A zero size is raised to one byte so that a distinct pointer is returned; failure throws
  // std::bad_alloc.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow form counts the block in the same way but returns null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  zor::bench::CountAllocation();
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every delete form calls free, which matches the malloc used by the replaced new operators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifndef ZOR_BENCH_SANITIZED
// Every mutex taken while counting is counted: the stand-in host's
// services and the OLE stand-in take theirs through this function.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // The real pthread_mutex_lock is looked up through RTLD_NEXT on first use. Threads that race
  // here all store the same pointer.
  static std::atomic<Lock> next{nullptr};
  Lock fn = next.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    next.store(fn, std::memory_order_release);
  }
  // Locks taken by any thread are counted while counting is on, not only those of the thread being
  // measured.
  if (zor::bench::g_counting.load(std::memory_order_relaxed))
    zor::bench::g_locks.fetch_add(1, std::memory_order_relaxed);
  return fn(mutex);
}
#endif
