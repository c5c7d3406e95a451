// PACKAGE_END: closes one open package of the task; the block goes with
// its last package.
#include "callroutines/open_packages.h"
#include "callroutines/routine_main.h"

namespace zor {
namespace {

constexpr int32_t kArgId = 1;

}  // namespace

StatusCode PackageEndWork(CallRoutineArgumentBlock* call) {
  uint32_t id;
  if (!ArgumentId(call->Argument(kArgId).number, &id)) return kStatusInvalidPackageId;
  OpenPackageBlock* block = nullptr;
  StatusCode lookup = FindOpenPackageBlock(&block);
  if (StatusFailed(lookup)) return lookup;
  if (block == nullptr) return kStatusNoOpenPackage;
  PackageRecord* record = FindOpenPackage(block, id);
  if (record == nullptr) return kStatusNoOpenPackage;
  UnlinkOpenPackage(block, record);
  ReleaseOpenPackage(block, record);
  if (block->first == nullptr) RemoveOpenPackageBlock(block);
  return lookup;  // 0, or the warning the look-up gave
}

}  // namespace zor
