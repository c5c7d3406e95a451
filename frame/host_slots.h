#pragma once
// The named host operations the modules call, one line each:
// ZOR_HOST_SLOT(name, family, slot, signature). Operations whose family and
// slot the host fixes keep that binding; the others were assigned here.
#include <cstdint>

#include "frame/host_access.h"

namespace zor {

// Family 1: mathematics and keywords.
ZOR_HOST_SLOT(kqMathErrorHook, 1, 2, int32_t(void*));

// Family 2: the module loader.
// kqModuleLoad(handle out, 8-character name, flags, 1, 0, task) -> status
ZOR_HOST_SLOT(kqModuleLoad, 2, 1, StatusCode(void**, const char*, uint64_t, uint64_t, uint64_t, uint64_t));
// kqModuleEntryGet(handle, entry out) -> status
ZOR_HOST_SLOT(kqModuleEntryGet, 2, 2, StatusCode(void*, void**));
// kqModuleUnload(handle, 0) -> status
ZOR_HOST_SLOT(kqModuleUnload, 2, 3, StatusCode(void*, uint64_t));

// --- Text helpers.
// kqCollateCompare(a, aLength, b, bLength) -> 1 when the two byte texts are
// equal under the session locale's collation, else 0.
ZOR_HOST_SLOT(kqCollateCompare, 4, 66, int32_t(const char*, int32_t, const char*, int32_t));

}  // namespace zor
