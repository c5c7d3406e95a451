#pragma once
// Stand-in host: kqMessageSinkCreate (family 6 slot 2) hands out a new
// collecting sink (platform/host/messages.h) for each call.
#include "platform/host/standin_host.h"

namespace zor::standin {

// Makes kqMessageSinkCreate answer null while set.
void SetMessageSinkCreateFailure(StandInHost& host, bool fails);
// Sinks made by kqMessageSinkCreate so far.
int MessageSinksCreated(StandInHost& host);

}  // namespace zor::standin
