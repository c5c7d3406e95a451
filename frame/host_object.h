#pragma once
// Host records a module reads directly. Every record here has a fixed
// layout that the host runtime shares with the modules; the offsets are
// pinned below and nothing else in the code base hard-codes one.
#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace zor {

struct KernelObject;
struct HostAllocator;

// A HostAllocator's operations are entries of the function table at +0:
// entry 0 allocates, entry 1 frees a block with the size it was allocated
// with. Flags 2 ask for a zero-filled record.
struct HostAllocatorOps {
  void* (*allocate)(HostAllocator* self, int64_t size, uint32_t flags) noexcept;
  void (*free)(HostAllocator* self, void* block, int64_t size, uint32_t flags) noexcept;
};
struct HostAllocator {
  const HostAllocatorOps* ops;
};
static_assert(offsetof(HostAllocatorOps, allocate) == 0x00);
static_assert(offsetof(HostAllocatorOps, free) == 0x08);

inline void* HostAllocate(HostAllocator* a, int64_t size, uint32_t flags) {
  return a->ops->allocate(a, size, flags);
}
inline void HostFree(HostAllocator* a, void* block, int64_t size) {
  a->ops->free(a, block, size, size < 0 ? 4u : 0u);
}

// A host memory context: the task it belongs to (handed to the module
// loader), its named-object scope handle and its allocator.
struct MemoryContext {
  uint8_t reserved00[0x08];
  void* task;              // +0x08
  void* namedObjectScope;  // +0x10
  uint8_t reserved18[0x10];
  HostAllocator* allocator;  // +0x28
};
static_assert(offsetof(MemoryContext, task) == 0x08);
static_assert(offsetof(MemoryContext, namedObjectScope) == 0x10);
static_assert(offsetof(MemoryContext, allocator) == 0x28);

// The monitor the host hands to a component's module main: +0x00 the
// allocator of the class data, +0x10 the memory context whose allocator
// serves the class object.
struct ClassMonitor {
  HostAllocator* allocator;  // +0x00
  uint8_t reserved08[0x08];
  MemoryContext* memory;     // +0x10
};
static_assert(offsetof(ClassMonitor, allocator) == 0x00);
static_assert(offsetof(ClassMonitor, memory) == 0x10);
// The request record of a component's module main.
struct ClassRequest {
  ClassMonitor* monitor;  // +0x00
  void** classDataOut;    // +0x08: receives the class data
};
static_assert(offsetof(ClassRequest, monitor) == 0x00);
static_assert(offsetof(ClassRequest, classDataOut) == 0x08);

// The host's registry of the named objects of one task session: named
// control blocks and file references (opaque).
struct NamedObjectRegistry;

// The session record of a task: file references and formats live here;
// its word +0x10 is the task's named-object registry.
struct TaskSession {
  uint8_t reserved00[0x10];
  void* fileScope;  // +0x10: the NamedObjectRegistry of the task
};
static_assert(offsetof(TaskSession, fileScope) == 0x10);
inline NamedObjectRegistry* SessionRegistry(TaskSession* session) {
  return static_cast<NamedObjectRegistry*>(session->fileScope);
}

// Record at TaskContext +0x50. Its word +0x10 is the task's event slot:
// an 8-byte block that holds the task object of the call-event delivery
// under way on the task (0 when none). A method wrapper reads the same
// word as the pending-interrupt test: a non-null block holding a nonzero
// word means the task must not start another call.
struct TaskDispatchState {
  uint8_t reserved00[0x10];
  void** eventSlot;  // +0x10
};
static_assert(offsetof(TaskDispatchState, eventSlot) == 0x10);

// The chain from the primary task context to the call record of the call
// that runs on it: TaskContext +0x48 -> +0x50 -> +0x58.
struct TaskCallFrames {
  uint8_t reserved00[0x58];
  void* callRecord;  // +0x58
};
static_assert(offsetof(TaskCallFrames, callRecord) == 0x58);
struct TaskCallChain {
  uint8_t reserved00[0x50];
  TaskCallFrames* frames;  // +0x50
};
static_assert(offsetof(TaskCallChain, frames) == 0x50);

// A host task context. The first word of the primary task context is the
// value the current-task rule reads through the primary slot.
struct TaskContext {
  void* currentWord;  // +0x000: 1 = the primary task context itself
  uint8_t reserved008[0x20];
  HostAllocator* allocator;          // +0x028: the task's allocator
  uint8_t reserved030[0x18];
  TaskCallChain* callChain;          // +0x048
  TaskDispatchState* dispatchState;  // +0x050
  uint8_t reserved058[0xB8];
  TaskSession* session;  // +0x110
};
static_assert(offsetof(TaskContext, allocator) == 0x028);
static_assert(offsetof(TaskContext, callChain) == 0x048);
static_assert(offsetof(TaskContext, dispatchState) == 0x050);
static_assert(offsetof(TaskContext, session) == 0x110);

// The kernel's descriptor of the current task (KernelObject +0xC8).
struct TaskDescriptor {
  uint8_t reserved0000[0x1E8];
  uint32_t kind;  // +0x1E8: 3 = a task whose call record the descriptor gives
  uint8_t reserved01EC[0x2AD8 - 0x1EC];
  uint8_t active;  // +0x2AD8: nonzero while the task runs
  uint8_t reserved2AD9[0x6390 - 0x2AD9];
  // +0x6390: (descriptor, 1, 0) -> the task's current call record
  void* (*callRecordGet)(TaskDescriptor* self, uint64_t which, uint64_t zero) noexcept;
};
static_assert(offsetof(TaskDescriptor, kind) == 0x1E8);
static_assert(offsetof(TaskDescriptor, active) == 0x2AD8);
static_assert(offsetof(TaskDescriptor, callRecordGet) == 0x6390);

// An execution context made by kqExecContextCreate; +0x10 releases it.
struct ExecContext {
  uint8_t reserved00[0x10];
  void (*release)(ExecContext* self) noexcept;  // +0x10
};
static_assert(offsetof(ExecContext, release) == 0x10);

// A named thread context entered with kqThreadContextEnter: +0x50 detaches
// an attachment, +0x58 attaches the calling thread.
struct ThreadContext {
  uint8_t reserved00[0x50];
  void (*detach)(ThreadContext* self, void* attachment) noexcept;  // +0x50
  // +0x58: (context, execution key, attach block, message sink) -> attachment or null
  void* (*attach)(ThreadContext* self, void* key, void* attachBlock, void* sink) noexcept;
};
static_assert(offsetof(ThreadContext, detach) == 0x50);
static_assert(offsetof(ThreadContext, attach) == 0x58);

// A host extension loaded by name (kqExtensionLoad): frame/host_extensions.h.

// Record at HostObject +0xC0; +0x10 is the host's own task word (handed
// to the module loader for process-wide modules), +0x18 the global memory
// context.
struct HostGlobalContext {
  uint8_t reserved00[0x10];
  void* task;                   // +0x10
  MemoryContext* globalMemory;  // +0x18
};
static_assert(offsetof(HostGlobalContext, task) == 0x10);
static_assert(offsetof(HostGlobalContext, globalMemory) == 0x18);

// Session options at HostObject +0x68; +0x18 points to the record whose
// byte +0x48 asks for name comparison through the host's collation; +0x20
// is the word the host reserves for the process's tracker registry.
struct SessionOptionFlags {
  uint8_t reserved00[0x48];
  uint8_t collateNames;  // +0x48
};
static_assert(offsetof(SessionOptionFlags, collateNames) == 0x48);
struct TrackerRegistry;
struct SessionOptions {
  uint8_t reserved00[0x18];
  SessionOptionFlags* flags;         // +0x18
  TrackerRegistry* trackerRegistry;  // +0x20: read and written atomically
};
static_assert(offsetof(SessionOptions, flags) == 0x18);
static_assert(offsetof(SessionOptions, trackerRegistry) == 0x20);

// A transcoder between the session's encoding and UTF-16. Its operation
// +0x20 converts (transcoder, source, source bytes, target, target bytes,
// &bytes written, 0) and answers 0, 0x803FE807 when the target is too
// small, or 0x803FE808 / 0x803FE813 for a character without a mapping; the
// bytes converted so far are written in every case.
struct EncodingTranscoder;
using EncodingTranscodeFn = StatusCode (*)(EncodingTranscoder* self, const void* source, int64_t sourceBytes,
                                           void* target, int64_t targetBytes, uint64_t* written,
                                           uint64_t reserved) noexcept;
struct EncodingTranscoder {
  uint8_t reserved00[0x10];
  // +0x10 releases a transcoder handed out by LanguageServices; the
  // session's own transcoders are never released.
  void (*release)(EncodingTranscoder* self) noexcept;
  uint8_t reserved18[0x08];
  EncodingTranscodeFn transcode;  // +0x20
};
static_assert(offsetof(EncodingTranscoder, release) == 0x10);
static_assert(offsetof(EncodingTranscoder, transcode) == 0x20);

// The session's encoding record; +0x2C is the session's encoding id (and
// +0x14 the same id as the language services' transcoders name it), +0x30
// and +0x38 its transcoders to and from UTF-16.
struct SessionEncoding {
  uint8_t reserved00[0x14];
  uint32_t languageEncodingId;      // +0x14
  uint8_t reserved18[0x14];
  uint32_t encodingId;              // +0x2C
  EncodingTranscoder* toUtf16;      // +0x30
  EncodingTranscoder* fromUtf16;    // +0x38
};
static_assert(offsetof(SessionEncoding, languageEncodingId) == 0x14);
static_assert(offsetof(SessionEncoding, encodingId) == 0x2C);
static_assert(offsetof(SessionEncoding, toUtf16) == 0x30);
static_assert(offsetof(SessionEncoding, fromUtf16) == 0x38);

// A memory pool made by kqKernelPoolCreate (KernelObject +0x30, called
// with (kernel, address of three zeroed words, 0, 0)). Its operations are
// words of the record: +0x10 releases the whole pool, +0x18 allocates
// (pool, size, flags), +0x20 frees one block (pool, block).
struct MemoryPool {
  uint8_t reserved00[0x10];
  void (*release)(MemoryPool* self) noexcept;                              // +0x10
  void* (*allocate)(MemoryPool* self, int64_t size, uint32_t flags) noexcept;  // +0x18
  void (*free)(MemoryPool* self, void* block) noexcept;                    // +0x20
};
static_assert(offsetof(MemoryPool, release) == 0x10);
static_assert(offsetof(MemoryPool, allocate) == 0x18);
static_assert(offsetof(MemoryPool, free) == 0x20);

// The owner record of a host lock (the HostLock inside an instance handle,
// call_context.h). Owner nodes are recycled through the locked list whose
// head is the HostObject word +0x240 (link word at +0x00).
inline constexpr uint32_t kHostLockFastTag = 0x04239256u;  // HostLock tag: fast path set up
struct HostLock;
struct LockOwnerNode {
  LockOwnerNode* next;  // +0x00: link of the free list
  uint64_t reserved08;
  LockOwnerNode* self;  // +0x10
  void* task;           // +0x18: owning task identity
  HostLock* lock;       // +0x20: the lock it holds
  uint64_t holds;       // +0x28: further holds of the same task; 0 for a fast release
  uint64_t reserved30;
  uint32_t state;       // +0x38: 2 on fast acquisition and fast release
  uint32_t fastPath;    // +0x3C: 1 while held through the fast path, 0 on the free list
};
static_assert(sizeof(LockOwnerNode) == 0x40);
static_assert(offsetof(LockOwnerNode, self) == 0x10);
static_assert(offsetof(LockOwnerNode, task) == 0x18);
static_assert(offsetof(LockOwnerNode, lock) == 0x20);
static_assert(offsetof(LockOwnerNode, holds) == 0x28);
static_assert(offsetof(LockOwnerNode, state) == 0x38);
static_assert(offsetof(LockOwnerNode, fastPath) == 0x3C);

// The object handed to mcn_main. families[F] is the function table of host
// family F; inUse[F] is that family's in-use byte, set before every call.
struct HostObject {
  void* const* const* families;          // +0x000
  uint8_t* inUse;                        // +0x008
  uint8_t reserved010[0x10];
  TaskContext* primaryTask;              // +0x020
  HostAllocator* taskAllocator;          // +0x028
  const uint8_t* collatingTable;         // +0x030 (256 bytes)
  uint8_t reserved038[0x08];
  const uint8_t* charClassTable;         // +0x040 (256 bytes)
  uint8_t reserved048[0x08];
  HostAllocator* hostAllocator;          // +0x050
  uint8_t reserved058[0x10];
  SessionOptions* sessionOptions;        // +0x068
  uint8_t reserved070[0x50];
  HostGlobalContext* globalContext;      // +0x0C0
  uint8_t reserved0C8[0x40];
  SessionEncoding* sessionEncoding;      // +0x108
  uint8_t reserved110[0xB0];
  void** alternateTask;                  // +0x1C0: word holding the current task
  uint8_t reserved1C8[0x78];
  uint64_t lockOwnerFreeList;            // +0x240: locked list of LockOwnerNodes
  uint8_t reserved248[0x48];
  KernelObject* kernel;                  // +0x290
  uint8_t reserved298[0x60];
  uint64_t noTask;                       // +0x2F8: nonzero = no current task
};
static_assert(offsetof(HostObject, families) == 0x000);
static_assert(offsetof(HostObject, inUse) == 0x008);
static_assert(offsetof(HostObject, primaryTask) == 0x020);
static_assert(offsetof(HostObject, taskAllocator) == 0x028);
static_assert(offsetof(HostObject, collatingTable) == 0x030);
static_assert(offsetof(HostObject, charClassTable) == 0x040);
static_assert(offsetof(HostObject, hostAllocator) == 0x050);
static_assert(offsetof(HostObject, sessionOptions) == 0x068);
static_assert(offsetof(HostObject, globalContext) == 0x0C0);
static_assert(offsetof(HostObject, sessionEncoding) == 0x108);
static_assert(offsetof(HostObject, alternateTask) == 0x1C0);
static_assert(offsetof(HostObject, lockOwnerFreeList) == 0x240);
static_assert(offsetof(HostObject, kernel) == 0x290);
static_assert(offsetof(HostObject, noTask) == 0x2F8);

// The host kernel's operations are stored in the record itself, one word
// per entry at the offsets below; each takes the KernelObject first, except
// kqSystemInfoGet. Non-function entries are pointers to host objects. Each
// operation word is typed here once and named once below the record
// (ZOR_KERNEL_OP): module code calls the name, and a host whose operation
// does not have the declared type does not compile.
struct CallEnvelope;
struct ExtensionHandle;
struct LanguageServices;
struct LoggerFactory;
struct MessageSink;
struct SessionTranscoders;
struct KernelObject {
  uint8_t reserved00[0x10];
  // +0x10 (kernel, four argument words, 0, name) -> an execution context or null
  ExecContext* (*execContextCreate)(KernelObject* kernel, void** arguments, uint64_t zero, const char* name) noexcept;
  uint8_t reserved18[0x18];
  // +0x30 (kernel, address of three zeroed words, 0, 0) -> a memory pool or null
  MemoryPool* (*kernelPoolCreate)(KernelObject* kernel, void* words, uint64_t zero1, uint64_t zero2) noexcept;
  uint8_t reserved38[0x10];
  // +0x48 (kernel, UTF-16 name, length, sink) -> the extension's handle or null
  ExtensionHandle* (*extensionLoad)(KernelObject* kernel, const char16_t* name, int64_t length,
                                    MessageSink* sink) noexcept;
  uint8_t reserved50[0x08];
  // +0x58 (kernel) -> a host record whose u64 at +0x38 changes over time
  void* (*kernelSlot11)(KernelObject* kernel) noexcept;
  uint8_t reserved60[0x08];
  // +0x68..+0x78 the kernel's name-value store. Names are UTF-16 with a
  // length; types are 2 double, 3 signed 64-bit integer, 4 UTF-16 text.
  // Get takes the buffer's size in bytes and writes back the bytes it stored.
  int32_t (*nameValueTest)(KernelObject* kernel, const char16_t* name, int32_t length) noexcept;
  StatusCode (*nameValueGet)(KernelObject* kernel, const char16_t* name, int32_t length, int32_t type,
                             void* buffer, int64_t* size) noexcept;
  StatusCode (*nameValueSet)(KernelObject* kernel, const char16_t* name, int32_t length, int32_t scope,
                             int32_t type, const void* value, int64_t size, uint64_t reserved1,
                             uint64_t reserved2) noexcept;
  uint8_t reserved80[0x30];
  // +0xB0 (kernel, 16-byte state, sink, name) -> a thread context or null
  ThreadContext* (*threadContextEnter)(KernelObject* kernel, void* state, MessageSink* sink, const char* name) noexcept;
  // +0xB8 (kernel, state) leaves what +0xB0 entered
  void (*threadContextLeave)(KernelObject* kernel, void* state) noexcept;
  uint8_t reservedC0[0x08];
  TaskDescriptor* currentTask;            // +0xC8 current TaskDescriptor
  MessageSink* messageSink;               // +0xD0
  LanguageServices* languageServices;     // +0xD8
  uint8_t reservedE0[0x18];
  LoggerFactory* loggerFactory;           // +0xF8
  // +0x100 kqCallService: (kernel, call-service handle, envelope, address
  // of the 32-bit result word, 0, 0). The kernel writes the client's result
  // into the result word; the return value is not used.
  int32_t (*callService)(KernelObject* kernel, void* handle, CallEnvelope* envelope, int32_t* result,
                         uint64_t zero1, uint64_t zero2) noexcept;
  // +0x108 kqSystemInfoGet(query code, record, flags) -> status; the one
  // kernel operation that does not take the KernelObject first.
  StatusCode (*systemInfoGet)(uint32_t code, void* record, uint32_t flags) noexcept;
  uint8_t reserved110[0x08];
  SessionTranscoders* sessionTranscoders;  // +0x118 record of the session's transcoders
};
static_assert(offsetof(KernelObject, execContextCreate) == 0x10);
static_assert(offsetof(KernelObject, kernelPoolCreate) == 0x30);
static_assert(offsetof(KernelObject, extensionLoad) == 0x48);
static_assert(offsetof(KernelObject, kernelSlot11) == 0x58);
static_assert(offsetof(KernelObject, nameValueTest) == 0x68);
static_assert(offsetof(KernelObject, nameValueGet) == 0x70);
static_assert(offsetof(KernelObject, nameValueSet) == 0x78);
static_assert(offsetof(KernelObject, threadContextEnter) == 0xB0);
static_assert(offsetof(KernelObject, threadContextLeave) == 0xB8);
static_assert(offsetof(KernelObject, currentTask) == 0xC8);
static_assert(offsetof(KernelObject, messageSink) == 0xD0);
static_assert(offsetof(KernelObject, languageServices) == 0xD8);
static_assert(offsetof(KernelObject, loggerFactory) == 0xF8);
static_assert(offsetof(KernelObject, callService) == 0x100);
static_assert(offsetof(KernelObject, systemInfoGet) == 0x108);
static_assert(offsetof(KernelObject, sessionTranscoders) == 0x118);

// A kernel operation: the word Field of the KernelObject, called with the
// kernel first and the further arguments unchanged. Its signature is the
// word's type in the record, so a caller and a host that disagree with the
// record do not compile.
template <auto Field>
struct KernelOp;
template <typename R, typename... A, bool kCannotThrow,
          R (*KernelObject::*Field)(KernelObject*, A...) noexcept(kCannotThrow)>
struct KernelOp<Field> {
  using Signature = R(KernelObject*, A...);
  static R Call(KernelObject* kernel, A... args) { return (kernel->*Field)(kernel, args...); }
};
// ZOR_KERNEL_OP(name, field) names one kernel operation; callers write
// name(kernel, args...).
#define ZOR_KERNEL_OP(name, field) inline constexpr auto name = &::zor::KernelOp<&::zor::KernelObject::field>::Call

ZOR_KERNEL_OP(kqExecContextCreate, execContextCreate);
ZOR_KERNEL_OP(kqKernelPoolCreate, kernelPoolCreate);
ZOR_KERNEL_OP(kqExtensionLoad, extensionLoad);
ZOR_KERNEL_OP(HostKernelSlot11, kernelSlot11);
ZOR_KERNEL_OP(kqNameValueTest, nameValueTest);
ZOR_KERNEL_OP(kqNameValueGet, nameValueGet);
ZOR_KERNEL_OP(kqNameValueSet, nameValueSet);
ZOR_KERNEL_OP(kqThreadContextEnter, threadContextEnter);
ZOR_KERNEL_OP(kqThreadContextLeave, threadContextLeave);
ZOR_KERNEL_OP(kqCallService, callService);

// KernelObject +0x118 -> record whose +0x60 is the session's 8-bit to
// UTF-16 transcoder; its operation +0x20 converts:
// (transcoder, source, source bytes, target, target bytes, &bytes written, 0).
struct SessionTranscoders {
  uint8_t reserved00[0x60];
  EncodingTranscoder* toUtf16;  // +0x60
};
static_assert(offsetof(SessionTranscoders, toUtf16) == 0x60);

// The kernel's language services (KernelObject +0xD8). Operation +0xF8
// maps one UTF-16 code unit: (record, code unit, 1) gives its upper case.
// Operation +0x100 makes a transcoder from the encoding of the given id to
// UTF-16 (null when it has none), which the caller releases through the
// transcoder's +0x10.
struct LanguageServices {
  uint8_t reserved00[0xF8];
  uint32_t (*caseMap)(LanguageServices* self, uint32_t codeUnit, int32_t mode) noexcept;  // +0xF8
  EncodingTranscoder* (*utf16TranscoderGet)(LanguageServices* self, uint32_t encodingId) noexcept;  // +0x100
};
static_assert(offsetof(LanguageServices, caseMap) == 0xF8);
static_assert(offsetof(LanguageServices, utf16TranscoderGet) == 0x100);
inline constexpr int32_t kCaseMapUpper = 1;

}  // namespace zor
