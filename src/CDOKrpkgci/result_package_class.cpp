// The class data of ResultPackage.
#include "src/CDOKrpkgci/result_package_class.h"

#include <cstring>

#include "frame/loggers.h"
#include "frame/timed_dispatch.h"

namespace zor {

namespace rp = result_package_methods;

int ResultPackageClassDataInit(ClassData* cd) {
  using Frame = ResultPackageFrame;
  LoggerFactory* factory = KernelLoggerFactory();

  cd->tag = kClassDataTag;
  cd->classId = kResultPackageClassId;
  std::memcpy(cd->vendor, "ZOR", 3);
  cd->vendorLength = 3;
  constexpr uint32_t kNameLength = sizeof ResultPackageClass::kName - 1;
  std::memcpy(cd->className, ResultPackageClass::kName, kNameLength);

  const ComGuid* ids[3] = {&kResultPackageInterface1Id, &kResultPackageInterface2Id, &kResultPackageInterface3Id};
  InterfaceEntry* interfaces = Frame::Interfaces(cd);
  for (uint32_t i = 0; i < ResultPackageClass::kInterfaces; ++i) {
    interfaces[i].vtable = Frame::InterfaceVtable(cd, i);
    interfaces[i].iid = ids[i];
    interfaces[i].zero = 0;
  }
  rp::StoreImplementations(ResultPackageImplementations(), Frame::Implementations(cd));
  Frame::WriteFrameEntries(cd);
  FillMethodWrapperTable<rp::Table>(Frame::Wrappers(cd));
  FillDispatchTable<rp::Table>(Frame::DispatchTable(cd));
  void* const vtables[3] = {Frame::InterfaceVtable(cd, 0), Frame::InterfaceVtable(cd, 1), Frame::InterfaceVtable(cd, 2)};
  FillInterfaceEntries<rp::Table, ResultPackageClass::kInterfaces>(vtables);
  cd->classNameLength = kNameLength;
  cd->interfaceCount = ResultPackageClass::kInterfaces;

  // The loggers, one request each, every result stored at once: the two
  // class loggers, then for each method its application and performance
  // logger. The first refusal ends the build.
  auto request = [factory](const char16_t* name, uint16_t length) -> Logger* {
    return factory != nullptr ? factory->loggerGet(factory, name, length) : nullptr;
  };
  if ((cd->appLogger = request(rp::kTable.appLogger, rp::kTable.appLoggerLength)) == nullptr) return 2;
  if ((cd->perfLogger = request(rp::kTable.perfLogger, rp::kTable.perfLoggerLength)) == nullptr) return 2;
  Logger** appLoggers = Frame::AppLoggers(cd);
  Logger** perfLoggers = Frame::PerfLoggers(cd);
  for (unsigned n = 0; n < 2u * rp::kMethodCount; ++n) {
    LoggerRequest r = MethodLoggerRequest(rp::kTable, n);
    const MethodInfo& m = rp::kMethods[r.method];
    Logger* logger = r.performance ? request(m.perfLogger, m.perfLoggerLength)
                                   : request(m.appLogger, m.appLoggerLength);
    (r.performance ? perfLoggers : appLoggers)[r.method] = logger;
    if (logger == nullptr) return 2;
  }
  cd->appLoggers = appLoggers;
  cd->perfLoggers = perfLoggers;
  return 0;
}

}  // namespace zor
