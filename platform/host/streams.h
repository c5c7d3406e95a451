#pragma once
// Stand-in host: memory streams (kqStreamOpen, kqStreamWrite,
// kqStreamClose), the current date-time (kqDateTimeNow) and the setting
// HostFamily0Slot140 answers and changes.
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

// The date-time kqDateTimeNow answers from now on (seconds since
// 1 January 1960); without one it answers the wall clock.
void SetDateTimeNow(StandInHost& host, double dateTime);

// Makes kqStreamOpen (operation "open") or kqStreamWrite ("write") answer
// the status after `skip` successful calls.
void FailStream(StandInHost& host, std::string operation, StatusCode status, int skip = 0);

// Streams open now; every one left at the end is reported.
int OpenStreams(StandInHost& host);

// The setting of HostFamily0Slot140 for the current task (each task keeps
// its own, 0 until set; every issued message is stamped with it), and how
// often the slot was called.
uint64_t Slot140Setting(StandInHost& host);
int Slot140Calls(StandInHost& host);

}  // namespace zor::standin
