/*
 * Defines the build texts every module shares, the three math-error handlers each module
 * descriptor lists, and ModuleEnter, which a module's mcn_main calls. ModuleEnter records the host
 * before copying the module's build stamp into its image information.
 */
#include "frame/module_entry.h"

#include <cstring>

#include "frame/host_slots.h"

namespace zor {

const char kBuildTree[] = ZOR_BUILD_TREE;
const char kBuildId[] = ZOR_BUILD_ID;
const char kBuildPlatform[] = ZOR_BUILD_PLATFORM;
const char kBuildNotice[] =
    "Result package publishing module. Part of the zorpub result-package system.";
// These size checks let ModuleEnter's memcpy calls move each whole stamp field into the image
// field of the same size.
static_assert(sizeof(BuildStamp::releaseId) == sizeof(ImageInformation::releaseBuild));
static_assert(sizeof(BuildStamp::date) == sizeof(ImageInformation::buildDate));
static_assert(sizeof(ZOR_BUILD_PLATFORM) == 6, "platform code is 5 characters");

int32_t MathErrorSingle(void*) { return 1; }
// Only the double handler defers to the host hook; the single and extended ones always answer 1.
int32_t MathErrorDouble(void* exception) { return kqMathErrorHook(exception); }
int32_t MathErrorExtended(void*) { return 1; }

void ModuleEnter(HostObject* host, ImageInformation* image, const BuildStamp& stamp) {
  SetModuleHost(host);
  std::memcpy(image->releaseBuild, stamp.releaseId, sizeof image->releaseBuild);
  std::memcpy(image->buildDate, stamp.date, sizeof image->buildDate);
}

}  // namespace zor
