#pragma once
// Fills a class's class data from its method table: everything of the
// generic layout except the three class-level functions, the
// implementation table and the monitor (the module main and the class
// write those). Every class-data builder calls it; the class also
// supplies kInterfaceIds, its one list of interface ids.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "frame/class_frame.h"
#include "frame/loggers.h"
#include "frame/method_table.h"
#include "frame/method_wrapper.h"
#include "frame/timed_dispatch.h"

namespace zor {

// Tag, class id, vendor "ZOR", class name, interface entries (the ids of
// Class::kInterfaceIds, in the order of the class's interface list), CompDtor, MethodWrapperTable,
// dispatch table, class-object and interface tables, then the loggers
// through the kernel's logger factory: the two class loggers and the
// method loggers in the table's request order, each stored at once. 0
// when complete; 2 at the first logger the factory refuses, in which case
// the two logger-array pointers (+0xC8, +0xD0) stay unwritten.
template <typename Frame, typename Table, typename Class>
int ClassDataFill(ClassData* cd) {
  static_assert(Class::kInterfaces == Table::kTable.interfaceCount, "one interface entry per interface");
  static_assert(std::size(Class::kInterfaceIds) == Class::kInterfaces, "one interface id per interface");
  static_assert(Class::kMethods == Table::kMethodCount, "one implementation per method");
  cd->tag = kClassDataTag;
  cd->classId = Class::kClassId;
  std::memcpy(cd->vendor, "ZOR", 3);
  cd->vendorLength = 3;
  constexpr uint32_t kNameLength = sizeof Class::kName - 1;
  static_assert(kNameLength <= sizeof cd->className);
  std::memcpy(cd->className, Class::kName, kNameLength);
  cd->classNameLength = kNameLength;
  cd->interfaceCount = Class::kInterfaces;

  InterfaceEntry* interfaces = Frame::Interfaces(cd);
  void* vtables[Class::kInterfaces];
  for (uint32_t i = 0; i < Class::kInterfaces; ++i) {
    vtables[i] = Frame::InterfaceVtable(cd, i);
    interfaces[i].iid = Class::kInterfaceIds[i];
    interfaces[i].vtable = Frame::InterfaceVtable(cd, i);
    interfaces[i].zero = 0;
  }
  Frame::WriteFrameEntries(cd);
  FillMethodWrapperTable<Table>(Frame::Wrappers(cd));
  FillDispatchTable<Table>(Frame::DispatchTable(cd));
  FillInterfaceEntries<Table, Class::kInterfaces>(vtables);

  LoggerFactory* factory = KernelLoggerFactory();
  auto request = [factory](const char16_t* name, uint16_t length) -> Logger* {
    return factory != nullptr ? factory->loggerGet(factory, name, length) : nullptr;
  };
  const ClassMethodTable& table = Table::kTable;
  if ((cd->appLogger = request(table.appLogger, table.appLoggerLength)) == nullptr) return 2;
  if ((cd->perfLogger = request(table.perfLogger, table.perfLoggerLength)) == nullptr) return 2;
  Logger** appLoggers = Frame::AppLoggers(cd);
  Logger** perfLoggers = Frame::PerfLoggers(cd);
  for (unsigned n = 0; n < 2u * Table::kMethodCount; ++n) {
    LoggerRequest r = MethodLoggerRequest(table, n);
    const MethodInfo& m = table.methods[r.method];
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
