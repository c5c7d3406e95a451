#pragma once
// A test double of the package service: a class under the
// ResultPackageService class id with the internal methods packages call
// through its method-wrapper table (5 CreatePackage, 6 LookupTransport,
// 7 SendIt, 8 PackageIdGet, 9 PackageIdSet, 10 RemoveEntry), over a
// tracking table of the tracker module and a transport table of its own.
// SendIt records what it is given and answers the status a test sets;
// asked for an object, it makes a browse package of the archive path the
// test names.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/class_records.h"
#include "frame/init_record.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "platform/host/standin_host.h"

namespace zor::testing {

struct SendItCall {
  PackageRecord* record = nullptr;
  std::string transport;
  std::vector<std::vector<std::string>> properties;
  std::vector<std::string> destinations;
  bool wantsObject = false;
};

struct ServiceDoubleControl {
  StatusCode sendItStatus = 0;
  std::vector<SendItCall> sendIts;
  // The stored package a SendIt asked for an object browses ("" = none:
  // SendIt then fails with 0x8014986E).
  std::string browsePath;
  int lookups = 0;
  int removes = 0;
  // What PackageIdGet answers (nonzero: a refused call, counter untouched).
  StatusCode packageIdGetStatus = 0;
};
ServiceDoubleControl& ServiceDouble();
void ResetServiceDouble();

// The double's instance record.
struct ServiceDoubleState {
  TrackingTable* table = nullptr;
  TransportTable transports{};
  int32_t counter = 1;
  HostAllocator* allocator = nullptr;
  InstanceHandle* self = nullptr;
  CallContext* savedContext = nullptr;
};

// Module main of the double; register it with standin::RegisterClass.
StatusCode ServiceDoubleU_MAIN(uint64_t word, void* request);

// The implementation of CreatePackage, for tests that make packages as the
// service does (the package variable receives the new object's compRef).
StatusCode ServiceCreatePackage(InstanceHandle* service, CallContext* context, InitRecord* init,
                                InstanceHandle** package);
ServiceDoubleState* ServiceStateOf(InstanceHandle* service);

}  // namespace zor::testing
