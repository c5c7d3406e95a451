#pragma once
// Stand-in host: the kernel's system-information query kqSystemInfoGet
// (KernelObject +0x108), answered by query code and flags:
//   0x10, 0x10800000  two doubles: the host clock (StandInHost::Now) and 0.0
//   0x21, 0x10000000  a 32-bit value (SetSystemInfoInteger; default 0)
//   0x08, 0x10000000  the unsigned 64-bit word at byte 40 of the record
//                     (SetSystemValue); nothing else is written
//   0x10, 0x10200000  at byte 344 of the record (at least 352 bytes) a
//                     pointer to the processor record: u32 at +0 (0 for a
//                     usable record), u32 at +116 the feature flags of
//                     CPUID function 1, ECX (bit 30: RDRAND)
// Any other query is reported (the test fails) and answers 0x80FF0010.
// Every answer is given without a lock. A change to the processor record
// publishes a new record (the earlier ones stay until the host ends), so
// a module that asked before the change reads the earlier record whole.
#include <cstdint>
#include <functional>

#include "platform/host/standin_host.h"

namespace zor::standin {

void SetSystemInfoInteger(StandInHost& host, int32_t value);
void SetSystemValue(StandInHost& host, uint64_t value);

// The processor record. By default it carries this machine's CPUID
// function 1 ECX flags. SetRdrandReported sets or clears only the RDRAND
// flag (bit 30 of the word at +116).
void SetRdrandReported(StandInHost& host, bool available);
void SetProcessorFeatures(StandInHost& host, uint32_t ecx);
void SetProcessorRecordFirstWord(StandInHost& host, uint32_t value);
// When missing, the query stores a null processor-record pointer.
void SetProcessorRecordMissing(StandInHost& host, bool missing);

// Replaces the answer to one (code, flags) query.
void SetSystemInfoHandler(StandInHost& host, uint32_t code, uint32_t flags,
                          std::function<StatusCode(void* record)> handler);
// Number of queries answered so far.
int SystemInfoCalls(StandInHost& host);

}  // namespace zor::standin
