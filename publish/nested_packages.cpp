// Checks over the nested packages of a package: does it contain a nested
// package of a given id, and is every nested package still open. Both walk
// the nesting depth first within the bounds of every nested walk
// (package/nesting_bounds.h): a package met again below itself ends the
// descent instead of recursing forever, and a nesting past the bounds ends
// the walk with their status.
#include "frame/host_access.h"
#include "package/nesting_bounds.h"
#include "package/records.h"
#include "publish/publish_request.h"

namespace zor {
namespace {

// The nested package an entry holds; null for any other entry and for a
// nested entry whose package has not been loaded.
PackageRecord* NestedPackageOf(const EntryRecord* entry) {
  if (entry->head.entryType != kEntryNestedPackage) return nullptr;
  return EntryAs<NestedPackageEntry>(entry)->package;
}

// The package is on the path; each nested package is entered below it.
StatusCode Contains(NestingPath& path, uint32_t id, const PackageRecord* package, int32_t* found) {
  for (const EntryRecord* e = package->firstEntry; e != nullptr && *found == 0; e = e->head.next) {
    const PackageRecord* nested = NestedPackageOf(e);
    if (nested == nullptr) continue;
    if (nested->packageId == id) {
      *found = 1;
      return 0;
    }
    NestingStep step(path, nested);
    // A package already on the path contains itself.
    if (step.status() == kStatusPackageDamaged) {
      *found = 1;
      return 0;
    }
    if (step.status() != 0) return step.status();
    if (StatusCode status = Contains(path, id, nested, found)) return status;
  }
  return 0;
}

StatusCode CheckOpen(NestingPath& path, const PackageRecord* package, const OpenPackageLookup& open) {
  for (const EntryRecord* e = package->firstEntry; e != nullptr; e = e->head.next) {
    if (e->head.entryType != kEntryNestedPackage) continue;
    const PackageRecord* nested = NestedPackageOf(e);
    if (nested == nullptr || !open.isOpen(open.context, nested->packageId)) return kStatusNestedNotOpen;
    NestingStep step(path, nested);
    // A package already checked on this path is not descended into again.
    if (step.status() == kStatusPackageDamaged) continue;
    if (step.status() != 0) return step.status();
    if (StatusCode status = CheckOpen(path, nested, open)) return status;
  }
  return 0;
}

}  // namespace

StatusCode ContainsNestedPackage(uint32_t id, PackageRecord* package, int32_t* found) {
  *found = 0;
  if (package == nullptr) return 0;
  NestingPath path(ModuleHost()->taskAllocator);
  NestingStep step(path, package);
  if (step.status() != 0) return step.status();
  return Contains(path, id, package, found);
}

StatusCode CheckNestedPackagesOpen(PackageRecord* package, const OpenPackageLookup& open) {
  if (package == nullptr) return 0;
  NestingPath path(ModuleHost()->taskAllocator);
  NestingStep step(path, package);
  if (step.status() != 0) return step.status();
  return CheckOpen(path, package, open);
}

}  // namespace zor
