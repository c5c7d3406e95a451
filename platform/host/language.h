#pragma once
// Stand-in host: the session locale's collating compare kqCollateCompare
// (family 4, slot 66) and the kernel's LanguageServices (KernelObject
// +0xD8), whose case mapper upper-cases a code unit by the C.UTF-8 locale.
#include "platform/host/standin_host.h"

namespace zor::standin {

// Whether the kernel offers LanguageServices (default: yes).
void SetLanguageServicesPresent(StandInHost& host, bool present);
// Calls of the case mapper and of kqCollateCompare so far.
int CaseMapCalls(StandInHost& host);
int CollateCompareCalls(StandInHost& host);
// Names compare through kqCollateCompare when set (the session option byte).
void SetCollateNames(StandInHost& host, bool collate);

}  // namespace zor::standin
