/*
 * Supplies the class description that ClassFrame<FrameTestClass> is built from: name, identifiers,
 * counts of methods, interfaces and thunks, and the class-data size, plus hooks that create and
 * free an instance record, install the interface map and fill the class data. Static knobs let a
 * test make instance creation or freeing return a chosen status, and counters record how often
 * each hook ran; Reset puts both back. BuildClassData fills the identity, one interface entry, the
 * per-method slots and the loggers, and FrameTestClassU_MAIN passes module calls to the frame's
 * ModuleMain.
 */
#pragma once
// A small class of three methods and one interface (one entry thunk) built
// on the class frame, with knobs for the class-data builder and the
// instance record.
#include <cstring>

#include "frame/class_frame.h"
#include "frame/loggers.h"

namespace zor::testing {

struct FrameTestClass {
  static constexpr char kName[] = "FrameTestClass";
  static constexpr char kSourceUnit[] = "tests/classframe";
  static constexpr ComGuid kClassId = {0x5A4F52F0, 0x7C01, 0x4B10, {0x9E, 0x21, 0x54, 0x45, 0x53, 0x54, 0, 1}};
  static constexpr ComGuid kInterfaceId = {0x5A4F52F1, 0x7C01, 0x4B10, {0x9E, 0x21, 0x54, 0x45, 0x53, 0x54, 1, 1}};
  static constexpr uint32_t kMethods = 3;
  static constexpr uint32_t kInterfaces = 1;
  static constexpr uint32_t kThunks[] = {1};
  static constexpr size_t kClassDataSize = 488;

  // Knobs, reset by Reset().
  static inline StatusCode instanceNewStatus = 0;
  // Returned by InstanceFree only after it has freed the record, so a failing free still releases
  // its memory.
  static inline StatusCode instanceFreeStatus = 0;
  // With instanceNewStatus: the record is made and stored before the failure.
  static inline bool instanceNewLeavesRecord = false;
  static inline int instanceNews = 0;
  static inline int instanceFrees = 0;
  static inline int interfaceMapInstalls = 0;
  static inline const int kInterfaceMap = 0;  // the address stands for the map

  // Zeroing both statuses and clearing instanceNewLeavesRecord makes InstanceNew succeed again,
  // and all three counters restart at zero.
  static void Reset() {
    instanceNewStatus = instanceFreeStatus = 0;
    instanceNewLeavesRecord = false;
    instanceNews = instanceFrees = interfaceMapInstalls = 0;
  }

  static StatusCode MethodImpl(ComponentImpl*, CallContext*) { return 0; }
  static StatusCode MethodWrapper(InstanceHandle*, CallContext*) { return 0; }

  static int BuildClassData(ClassData* cd);
  // With instanceNewStatus 5 and instanceNewLeavesRecord false it returns 5 without allocating;
  // with the flag true it first stores the 32-byte record in component->instance, then returns 5.
  // With status 0 it reports kStatusNoMemory only when the allocation yields null.
  static StatusCode InstanceNew(ComponentImpl* component, CallContext*) {
    ++instanceNews;
    if (instanceNewStatus != 0 && !instanceNewLeavesRecord) return instanceNewStatus;
    component->instance = HostAllocate(component->allocator, 32, 2);
    if (instanceNewStatus != 0) return instanceNewStatus;
    return component->instance != nullptr ? 0 : kStatusNoMemory;
  }
  static StatusCode InstanceFree(ComponentImpl* component, CallContext*) {
    ++instanceFrees;
    // Frees with the same 32-byte size that InstanceNew allocated.
    HostFree(component->allocator, component->instance, 32);
    return instanceFreeStatus;
  }
  static void InstallInterfaceMap(ClassObject* co) {
    ++interfaceMapInstalls;
    // Points the map at kInterfaceMap's address, so a caller can compare the pointer to learn
    // whether this hook installed it.
    co->interfaceMap = &kInterfaceMap;
  }
};

using TestFrame = ClassFrame<FrameTestClass>;

inline int FrameTestClass::BuildClassData(ClassData* cd) {
  LoggerFactory* factory = KernelLoggerFactory();
  cd->tag = kClassDataTag;
  cd->classId = kClassId;
  std::memcpy(cd->vendor, "ZOR", 3);
  cd->vendorLength = 3;
  // Copies the 14 characters of kName without the terminator; the length field marks the end, as
  // with the 3-byte vendor above.
  std::memcpy(cd->className, kName, sizeof kName - 1);
  cd->classNameLength = sizeof kName - 1;
  cd->interfaceCount = 1;
  InterfaceEntry* entry = TestFrame::Interfaces(cd);
  entry->iid = &kInterfaceId;
  entry->vtable = TestFrame::InterfaceVtable(cd, 0);
  TestFrame::WriteFrameEntries(cd);
  for (uint32_t k = 0; k < kMethods; ++k) {
    TestFrame::Implementations(cd)[k] = reinterpret_cast<void*>(&MethodImpl);
    TestFrame::Wrappers(cd)[k] = reinterpret_cast<void*>(&MethodWrapper);
  }
  // Slot 2 of interface 0's vtable is set after WriteFrameEntries has run, so that call cannot
  // overwrite it.
  TestFrame::InterfaceVtable(cd, 0)[2] = reinterpret_cast<void*>(&MethodWrapper);
  auto logger = [&](const char16_t* name) {
    return factory->loggerGet(factory, name, static_cast<int64_t>(std::char_traits<char16_t>::length(name)));
  };
  // A logger lookup that returns null ends the build with 2, and loggers already fetched stay
  // where they were stored.
  if ((cd->appLogger = logger(u"App.FrameTestClass")) == nullptr) return 2;
  if ((cd->perfLogger = logger(u"Perf.ARM.DOK.FrameTestClass")) == nullptr) return 2;
  const char16_t* methods[kMethods][2] = {
      {u"App.FrameTestClass.FrameTestClass.First", u"Perf.ARM.DOK.FrameTestClass.FrameTestClass.First"},
      {u"App.FrameTestClass.FrameTestClass.Second", u"Perf.ARM.DOK.FrameTestClass.FrameTestClass.Second"},
      {u"App.FrameTestClass.FrameTestClass.Third", u"Perf.ARM.DOK.FrameTestClass.FrameTestClass.Third"}};
  for (uint32_t k = 0; k < kMethods; ++k) {
    if ((TestFrame::AppLoggers(cd)[k] = logger(methods[k][0])) == nullptr) return 2;
    if ((TestFrame::PerfLoggers(cd)[k] = logger(methods[k][1])) == nullptr) return 2;
  }
  // The array pointers are set only after all six per-method lookups, two for each of the three
  // methods, have succeeded.
  cd->appLoggers = TestFrame::AppLoggers(cd);
  cd->perfLoggers = TestFrame::PerfLoggers(cd);
  return 0;
}

// The module main of the test class, as a component defines it.
inline StatusCode FrameTestClassU_MAIN(uint64_t word, void* request) { return TestFrame::ModuleMain(word, request); }

}  // namespace zor::testing
