#pragma once
// Stand-in host: registration and removal of named objects
// (kqNamedObjectPut 39/165, kqNamedObjectRemove 39/168) in the host's
// registry of named objects by scope, which kqNamedObjectGet reads. Names
// are byte strings of the given length (binary keys included).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::standin {

// The status kqNamedObjectPut answers instead of registering (0: register).
void SetNamedObjectPutStatus(StandInHost& host, StatusCode status);

struct NamedObjectCall {
  void* scope = nullptr;
  uint64_t kind = 0;  // kqNamedObjectPut only
  std::string name;
  void* object = nullptr;
};
std::vector<NamedObjectCall> NamedObjectPuts(StandInHost& host);
std::vector<NamedObjectCall> NamedObjectRemoves(StandInHost& host);

}  // namespace zor::standin
