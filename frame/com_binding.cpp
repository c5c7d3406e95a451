#include "frame/com_binding.h"

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "frame/clock.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/messages.h"
#include "frame/object_service.h"

namespace zor {
namespace {

constexpr int64_t kAbortMessageCapacity = 4096;
// Bit of CallContext +0x64: the context's monitor is not released with it.
constexpr uint32_t kContextKeepsMonitor = 0x04000000u;

static_assert(sizeof(std::jmp_buf) <= sizeof(AttachBlock::jumpBuffer));

ComInterfaceObject* AsObject(void* self) { return static_cast<ComInterfaceObject*>(self); }

// Locked 32-bit add on the wrapper's count; returns the new count.
uint32_t CountAdd(ComWrapper* wrapper, int32_t delta) {
  std::atomic_ref<uint32_t> count(wrapper->refCount);
  return count.fetch_add(static_cast<uint32_t>(delta), std::memory_order_acq_rel) + static_cast<uint32_t>(delta);
}

// Gives back a CallContext that the object-service extension made, and
// its monitor unless the context keeps it.
void ReleaseCallContext(CallContext* context) {
  CallMonitor* monitor = ContextMonitor(context);
  const bool keepMonitor = (context->flags & kContextKeepsMonitor) != 0;
  if (context->valueOps != nullptr && context->valueOps->contextRelease != nullptr) {
    kqContextRelease(context);
  }
  if (!keepMonitor && monitor != nullptr && monitor->release != nullptr) monitor->release(monitor);
}

// What a member does inside the host.
enum class HostWork { kQueryInterface, kLastRelease };

// Reports a host abort that returned to the jump point. `guard` is set
// while the abort message is written; an abort that comes back while it
// is set is reported by its number instead.
void ReportAbort(MessageSink* sink, AttachBlock* block, volatile bool* guard) {
  (void)SystemInfoInteger();
  if (*guard) {
    *guard = false;
    MessageReport(sink, kSeverityNote, kStatusAbortDuringAbort, block->abortNumber);
    return;
  }
  *guard = true;
  // The host writes single-byte text; it is ended within the buffer.
  block->message[kAbortMessageCapacity - 1] = '\0';
  MessagePrint(sink, kSeverityNote, u"%hs", 0, block->message);
  *guard = false;
}

// Does the work inside the host: enters the thread context "COM MTA",
// attaches to the server's execution with a point a host abort returns
// to, makes a CallContext, asks the server (interface query or wrapper
// release), then leaves everything again in reverse order. `failure` is
// the result of every path that fails or aborts.
HRESULT EnterHost(ComInterfaceObject* object, HostWork work, const ComGuid* iid, void** result,
                  HRESULT failure) {
  KernelObject* kernel = ModuleKernel();
  if (kernel == nullptr || kernel->threadContextEnter == nullptr) return failure;
  MessageSink* sink = kernel->messageSink;

  alignas(16) uint8_t state[16] = {};
  ThreadContext* threadContext =
      kqThreadContextEnter(kernel, state, sink, "COM MTA");
  if (threadContext == nullptr) return failure;

  ComWrapper* wrapper = object->wrapper;
  ComBinding* binding = wrapper->binding;
  ComServer* server = binding->server;

  alignas(16) AttachBlock block;
  std::memset(&block, 0, sizeof block);
  char message[kAbortMessageCapacity];
  message[0] = '\0';
  block.messageCapacity = kAbortMessageCapacity;
  block.message = message;

  alignas(16) CallContext context;
  std::memset(&context, 0, sizeof context);
  volatile bool contextMade = false;
  volatile HRESULT outcome = failure;
  volatile bool guard = false;

  void* attachment = threadContext->attach(threadContext, server->execution->executionKey, &block, sink);
  if (attachment != nullptr) {
    std::jmp_buf& jumpPoint = *reinterpret_cast<std::jmp_buf*>(block.jumpBuffer);
    if (setjmp(jumpPoint) != 0) {
      // A host abort came back here (possibly again, while its message
      // was being written).
      ReportAbort(sink, &block, &guard);
      outcome = failure;
    } else if (DokenEntryCall(&context, sizeof context, nullptr) == 0) {
      contextMade = true;
      if (work == HostWork::kQueryInterface) {
        int32_t found = 0;
        StatusCode status = server->interfaceQuery(server, &context, binding, iid, result, &found);
        if (status != 0) {
          outcome = server->statusToHresult(server, &context, 0, 0, 1, status, 0, 0);
        } else {
          outcome = found == 0 ? kE_NOINTERFACE : kS_OK;
        }
      } else {
        (void)server->wrapperRelease(server, &context, wrapper);
        outcome = failure;
      }
    }
  }

  if (contextMade) ReleaseCallContext(&context);
  if (attachment != nullptr) threadContext->detach(threadContext, attachment);
  kqThreadContextLeave(kernel, state);
  return outcome;
}

}  // namespace

uint32_t ComAddRef(void* self) { return CountAdd(AsObject(self)->wrapper, 1); }

HRESULT ComQueryInterfaceOf(void* self, const ComGuid* iid, void** result) {
  return EnterHost(AsObject(self), HostWork::kQueryInterface, iid, result, kE_FAIL);
}

uint32_t ComReleaseOf(void* self) {
  ComInterfaceObject* object = AsObject(self);
  const uint32_t count = CountAdd(object->wrapper, -1);
  if (count != 0) return count;
  // The count is returned whatever the host makes of the release.
  (void)EnterHost(object, HostWork::kLastRelease, nullptr, nullptr, 0);
  return 0;
}

HRESULT ComGetTypeInfoCount(void*, uint32_t* count) {
  *count = 1;
  return kS_OK;
}

HRESULT ComGetTypeInfoOf(void* self, const ComGuid& interfaceId, uint32_t index, uint32_t lcid,
                         ComTypeInfo** result) {
  if (index != 0) return kTYPE_E_ELEMENTNOTFOUND;
  if (result == nullptr) return kE_POINTER;
  *result = nullptr;
  const uint32_t language = PrimaryLanguage(lcid);
  if (language != kLangNeutral && language != kLangEnglish) return kDISP_E_UNKNOWNLCID;

  ComInterfaceObject* object = AsObject(self);
  std::atomic_ref<void*> cache(object->typeInfo);
  ComTypeInfo* typeInfo = static_cast<ComTypeInfo*>(cache.load(std::memory_order_acquire));
  if (typeInfo == nullptr) {
    ComTypeLib* library = nullptr;
    HRESULT hr = LoadRegTypeLib(&kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor, language,
                                &library);
    if (Failed(hr)) return hr;
    ComTypeInfo* loaded = nullptr;
    hr = library->table->GetTypeInfoOfGuid(library, &interfaceId, &loaded);
    library->table->Release(library);
    if (Failed(hr)) return hr;
    // Install with a compare-exchange: when another thread filled the
    // cache first, keep its type information and give ours back.
    void* expected = nullptr;
    if (cache.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
      typeInfo = loaded;
    } else {
      loaded->table->Release(loaded);
      typeInfo = static_cast<ComTypeInfo*>(expected);
    }
  }
  typeInfo->table->AddRef(typeInfo);
  *result = typeInfo;
  return kS_OK;
}

namespace {
// The type information GetIDsOfNames and Invoke forward to. Once the
// object's cache is filled it keeps its reference for the life of the
// object, which outlives the caller's call: the cached one is borrowed,
// with no AddRef and Release around each use, after the locale check the
// object's own GetTypeInfo makes. Until then the object's own GetTypeInfo
// (slot 4 of its table) fills the cache and hands out a reference that
// `owned` says to release.
HRESULT UsableTypeInfo(void* self, uint32_t lcid, ComTypeInfo** typeInfo, bool* owned) {
  *owned = false;
  std::atomic_ref<void*> cache(AsObject(self)->typeInfo);
  if (void* cached = cache.load(std::memory_order_acquire)) {
    const uint32_t language = PrimaryLanguage(lcid);
    if (language != kLangNeutral && language != kLangEnglish) return kDISP_E_UNKNOWNLCID;
    *typeInfo = static_cast<ComTypeInfo*>(cached);
    return kS_OK;
  }
  auto getTypeInfo = reinterpret_cast<ComGetTypeInfoFn>(AsObject(self)->table[kComGetTypeInfo]);
  const HRESULT hr = getTypeInfo(self, 0, lcid, typeInfo);
  *owned = !Failed(hr);
  return hr;
}
}  // namespace

HRESULT ComGetIDsOfNames(void* self, const ComGuid* iid, char16_t** names, uint32_t count, uint32_t lcid,
                         int32_t* dispIds) {
  if (iid == nullptr || !GuidEqual(*iid, kNullGuid)) return kDISP_E_UNKNOWNINTERFACE;
  ComTypeInfo* typeInfo = nullptr;
  bool owned = false;
  HRESULT hr = UsableTypeInfo(self, lcid, &typeInfo, &owned);
  if (Failed(hr)) return hr;
  hr = typeInfo->table->GetIDsOfNames(typeInfo, names, count, dispIds);
  if (owned) typeInfo->table->Release(typeInfo);
  return hr;
}

HRESULT ComInvoke(void* self, int32_t dispId, const ComGuid* iid, uint32_t lcid, uint16_t flags,
                  ComDispParams* params, ComVariant* result, ComExcepInfo* exception, uint32_t* argumentError) {
  if (iid == nullptr || !GuidEqual(*iid, kNullGuid)) return kDISP_E_UNKNOWNINTERFACE;
  ComTypeInfo* typeInfo = nullptr;
  bool owned = false;
  HRESULT hr = UsableTypeInfo(self, lcid, &typeInfo, &owned);
  if (Failed(hr)) return hr;
  (void)SetErrorInfo(0, nullptr);
  hr = typeInfo->table->Invoke(typeInfo, self, dispId, flags, params, result, exception, argumentError);
  if (owned) typeInfo->table->Release(typeInfo);
  return hr;
}

}  // namespace zor
