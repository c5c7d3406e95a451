// Checks over the nested packages of a package: does it contain a nested
// package of a given id, and is every nested package still open. Both walk
// the nesting depth first and keep the path walked, so that a package met
// again below itself ends the descent instead of recursing forever.
#include "package/records.h"
#include "publish/publish_request.h"

namespace zor {
namespace {

// One level of the path from the top package down to the one being walked.
struct PathStep {
  const PackageRecord* package;
  const PathStep* up;
};

bool OnPath(const PathStep* path, const PackageRecord* package) {
  for (const PathStep* step = path; step != nullptr; step = step->up)
    if (step->package == package) return true;
  return false;
}

// The nested package an entry holds; null for any other entry and for a
// nested entry whose package has not been loaded.
PackageRecord* NestedPackageOf(const EntryRecord* entry) {
  if (entry->head.entryType != kEntryNestedPackage) return nullptr;
  return EntryAs<NestedPackageEntry>(entry)->package;
}

void Contains(uint32_t id, const PackageRecord* package, const PathStep* up, int32_t* found) {
  const PathStep here{package, up};
  for (const EntryRecord* e = package->firstEntry; e != nullptr && *found == 0; e = e->head.next) {
    if (e->head.entryType != kEntryNestedPackage) continue;
    PackageRecord* nested = NestedPackageOf(e);
    if (nested == nullptr) continue;
    // A package already on the path contains itself.
    if (nested->packageId == id || OnPath(&here, nested)) {
      *found = 1;
      return;
    }
    Contains(id, nested, &here, found);
  }
}

StatusCode CheckOpen(const PackageRecord* package, const PackageRecord* firstOpen, const PathStep* up) {
  const PathStep here{package, up};
  for (const EntryRecord* e = package->firstEntry; e != nullptr; e = e->head.next) {
    if (e->head.entryType != kEntryNestedPackage) continue;
    if (firstOpen == nullptr) return kStatusNestedNotOpen;
    const PackageRecord* nested = NestedPackageOf(e);
    if (nested == nullptr) return kStatusNestedNotOpen;
    const PackageRecord* open = firstOpen;
    while (open != nullptr && open->packageId != nested->packageId) open = open->next;
    if (open == nullptr) return kStatusNestedNotOpen;
    // A package already checked on this path is not descended into again.
    if (OnPath(&here, nested)) continue;
    StatusCode status = CheckOpen(nested, firstOpen, &here);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

void ContainsNestedPackage(uint32_t id, PackageRecord* package, int32_t* found) {
  *found = 0;
  if (package == nullptr) return;
  Contains(id, package, nullptr, found);
}

StatusCode CheckNestedPackagesOpen(PackageRecord* package, PackageRecord* firstOpen) {
  if (package == nullptr) return 0;
  return CheckOpen(package, firstOpen, nullptr);
}

}  // namespace zor
