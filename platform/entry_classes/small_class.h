#pragma once
// A small distributed-object class on the class frame, for stand-ins and
// test doubles whose methods are plain functions in their method-wrapper
// table. Traits supplies:
//   static constexpr char kName[], kSourceUnit[];
//   static constexpr ComGuid kClassId;
//   static constexpr uint32_t kMethods, kInterfaces;
//   static constexpr uint32_t kThunks[];       one per interface
//   static constexpr const ComGuid* kInterfaceIds[];
//   static void* Wrapper(uint32_t k);            null: answers 0x80004001
//   static StatusCode InstanceNew(ComponentImpl*, CallContext*);
//   static StatusCode InstanceFree(ComponentImpl*, CallContext*);
// and the class's module main is SmallClassFrame<Traits>::ModuleMain.
#include <cstring>
#include <string>

#include "frame/class_frame.h"
#include "frame/loggers.h"
#include "frame/method_wrapper.h"

namespace zor::standin {

inline StatusCode SmallClassNoMethod(InstanceHandle*, CallContext* context) {
  return ContextFail(context, kStatusSmallClassNoMethod);
}

// Holds an object's lock for one method, as a method wrapper would (0 and
// 0x3010 count as taken).
class SmallClassLock {
 public:
  explicit SmallClassLock(InstanceHandle* self) : lock_(&self->lock) {
    const StatusCode s = InstanceLockAcquire(lock_);
    held_ = s == 0 || s == 0x3010u;
  }
  ~SmallClassLock() {
    if (held_) InstanceLockRelease(lock_);
  }
  SmallClassLock(const SmallClassLock&) = delete;
  SmallClassLock& operator=(const SmallClassLock&) = delete;

 private:
  HostLock* lock_;
  bool held_ = false;
};

template <typename Traits>
struct SmallClassFrameTraits : Traits {
  static constexpr size_t kClassDataSize = ClassLayout{Traits::kMethods, Traits::kInterfaces, Traits::kThunks}.size();
  static int BuildClassData(ClassData* cd);
  static void InstallInterfaceMap(ClassObject*) {}
};

template <typename Traits>
using SmallClassFrame = ClassFrame<SmallClassFrameTraits<Traits>>;

template <typename Traits>
int SmallClassFrameTraits<Traits>::BuildClassData(ClassData* cd) {
  using Frame = SmallClassFrame<Traits>;
  LoggerFactory* factory = KernelLoggerFactory();
  cd->tag = kClassDataTag;
  cd->classId = Traits::kClassId;
  const size_t nameLength = std::strlen(Traits::kName);
  std::memcpy(cd->className, Traits::kName, nameLength);
  cd->classNameLength = static_cast<int32_t>(nameLength);
  cd->interfaceCount = Traits::kInterfaces;
  for (uint32_t i = 0; i < Traits::kInterfaces; ++i) {
    InterfaceEntry* entry = Frame::Interfaces(cd) + i;
    entry->iid = Traits::kInterfaceIds[i];
    entry->vtable = Frame::InterfaceVtable(cd, i);
  }
  Frame::WriteFrameEntries(cd);
  void** wrappers = Frame::Wrappers(cd);
  for (uint32_t k = 0; k < Traits::kMethods; ++k) {
    void* wrapper = Traits::Wrapper(k);
    wrappers[k] = wrapper != nullptr ? wrapper : GuardedWord<&SmallClassNoMethod>();
  }
  auto logger = [&](const std::string& name) {
    std::u16string wide(name.begin(), name.end());
    return factory->loggerGet(factory, wide.c_str(), static_cast<int64_t>(wide.size()));
  };
  if ((cd->appLogger = logger(std::string(ZOR_APP_LOGGER_PREFIX) + Traits::kName)) == nullptr) return 2;
  if ((cd->perfLogger = logger(std::string(ZOR_PERF_LOGGER_PREFIX) + Traits::kName)) == nullptr) return 2;
  for (uint32_t k = 0; k < Traits::kMethods; ++k) {
    Frame::AppLoggers(cd)[k] = cd->appLogger;
    Frame::PerfLoggers(cd)[k] = cd->perfLogger;
  }
  cd->appLoggers = Frame::AppLoggers(cd);
  cd->perfLoggers = Frame::PerfLoggers(cd);
  return 0;
}

}  // namespace zor::standin
