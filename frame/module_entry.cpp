#include "frame/module_entry.h"

#include "frame/host_slots.h"

namespace zor {

const char kBuildReleaseId[] = ZOR_BUILD_RELEASE_ID;
const char kBuildTree[] = ZOR_BUILD_TREE;
const char kBuildId[] = ZOR_BUILD_ID;
const char kBuildDateTime[] = ZOR_BUILD_DATETIME;
const char kBuildPlatform[] = ZOR_BUILD_PLATFORM;
const char kBuildNotice[] =
    "Result package publishing module. Part of the zorpub result-package system.";
static_assert(sizeof(ZOR_BUILD_DATETIME) == 29, "build date and time is 28 characters");
static_assert(sizeof(ZOR_BUILD_PLATFORM) == 6, "platform code is 5 characters");

int32_t MathErrorSingle(void*) { return 1; }
int32_t MathErrorDouble(void* exception) { return kqMathErrorHook(exception); }
int32_t MathErrorExtended(void*) { return 1; }

void ModuleEnter(HostObject* host) { SetModuleHost(host); }

}  // namespace zor
