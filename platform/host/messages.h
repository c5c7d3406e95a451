#pragma once
// Stand-in host: the kernel's message sink and collecting sinks.
//
// The kernel's sink (KernelObject +0xD0) records every print and report as
// a HostMessage (StandInHost::Messages()): a print with set and number 0,
// its severity and the formatted text; a report with the set and number of
// its status and, when a text was registered for that status, the text
// formatted from the report's arguments (else "status 0xXXXXXXXX"). Each
// converted argument is one entry of HostMessage::args.
#include <string>

#include "frame/messages.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

MessageSink* KernelSink(StandInHost& host);

// A new collecting sink (tag 0x66666666): reports are not shown, the
// sink keeps the status of the last nonzero report, read through its
// status getter. Released through its operation +0x10; a sink still held
// when the host finishes is reported.
MessageSink* NewCollectingSink(StandInHost& host);

// The catalogue text of a status (matched under the status compare mask),
// in the host's format notation; used to format report arguments.
void SetMessageText(StandInHost& host, StatusCode status, std::u16string format);
// The registered text of a status, or an empty text.
std::u16string MessageText(StandInHost& host, StatusCode status);

// The answer of the kernel sink's print and report operations (default 0).
void SetSinkResult(StandInHost& host, StatusCode result);

}  // namespace zor::standin
