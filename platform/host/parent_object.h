#pragma once
// Stand-in host: a parent object, such as the creator of a package service
// hands to the service's Init. It is an instance of a small host class
// with one interface, Utilities: kqInterfaceGet casts it to that interface
// (and to no other); the InterfaceInstance it gets releases its reference
// through entry 1 of its table. The object belongs to the host and is
// made with one reference.
#include "frame/class_records.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

InstanceHandle* NewUtilitiesParent(StandInHost& host);

}  // namespace zor::standin
