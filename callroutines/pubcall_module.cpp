// Module entry of pubcall.
#include "frame/module_entry.h"
#include "callroutines/routine_main.h"

ZOR_DEFINE_MODULE("pubcall ", PackageRoutineMain, "tolvex", 0x00D0C002u, "")
