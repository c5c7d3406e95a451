// PACKAGE_END: closes one open package of the task; the block goes with
// its last package.
#include "callroutines/open_packages.h"
#include "callroutines/routine_main.h"

namespace zor {
namespace {

constexpr int32_t kArgId = 1;

// Other open packages may hold the record in nested entries: those entries
// lose it, so that a later publish finds the nested package not open
// instead of reading freed memory.
void ForgetNestedPackage(OpenPackageBlock* block, PackageRecord* record) {
  for (PackageRecord* p = block->first; p != nullptr; p = p->next)
    for (EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next)
      if (e->head.entryType == kEntryNestedPackage && EntryAs<NestedPackageEntry>(e)->package == record)
        EntryAs<NestedPackageEntry>(e)->package = nullptr;
}

}  // namespace

StatusCode PackageEndWork(CallRoutineArgumentBlock* call) {
  uint32_t id;
  if (!ArgumentId(call->Argument(kArgId).number, &id)) return kStatusInvalidPackageId;
  OpenPackageBlock* block = nullptr;
  StatusCode lookup = FindOpenPackageBlock(&block);
  if (StatusFailed(lookup)) return lookup;
  if (block == nullptr) return kStatusNoOpenPackage;
  PackageRecord** link = &block->first;
  while (*link != nullptr && (*link)->packageId != id) link = &(*link)->next;
  PackageRecord* record = *link;
  if (record == nullptr) return kStatusNoOpenPackage;
  *link = record->next;
  ForgetNestedPackage(block, record);
  ReleaseOpenPackage(block, record);
  if (block->first == nullptr) RemoveOpenPackageBlock(block);
  return lookup;  // 0, or the warning the look-up gave
}

}  // namespace zor
