#pragma once
// Finding an open package of a task's block by id through the package
// routines' index of the block (frame/call_routine.h): the package
// routines, the publish check over nested packages and a host-language
// module that adds to open packages all look up the same way.
#include <cstdint>

#include "frame/call_routine.h"
#include "package/records.h"

namespace zor {

// The slot where the probe for an id starts.
inline uint32_t OpenPackageHomeSlot(const OpenPackageIndex& index, uint32_t id) {
  return (id * 2654435761u) & (index.capacity - 1);
}

// The slot that holds the open package with this id, or the free slot
// where it would go; *probed, when given, counts the slots looked at.
inline uint32_t OpenPackageSlotOf(const OpenPackageIndex& index, uint32_t id, int64_t* probed = nullptr) {
  uint32_t i = OpenPackageHomeSlot(index, id);
  int64_t n = 1;
  for (; index.slots[i] != nullptr && index.slots[i]->packageId != id; ++n) i = (i + 1) & (index.capacity - 1);
  if (probed != nullptr) *probed += n;
  return i;
}

// The open package of the block with this id, or null (also for no block,
// or a block without an index); *probed as above.
inline PackageRecord* FindIndexedOpenPackage(const OpenPackageBlock* block, uint32_t id,
                                             int64_t* probed = nullptr) {
  if (block == nullptr || block->index == nullptr) return nullptr;
  const OpenPackageIndex& index = *block->index;
  return index.slots[OpenPackageSlotOf(index, id, probed)];
}

}  // namespace zor
