// The preparation walk.
#include "publish/prepare_entries.h"

#include <cstring>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/text.h"
#include "package/nesting_bounds.h"
#include "package/wildcard_expand.h"
#include "publish/charset_sniffer.h"
#include "publish/companion_directory.h"

namespace zor {
namespace {

// The three steps run in order, and the first failing status is returned at once, so a failed
// wildcard expansion also skips the companion directory and the charset sniffing.
StatusCode PrepareHtml(HostAllocator* pool, void* fileScope, HtmlEntry* e) {
  if (e->bodyPatternPending != 0) {
    if (StatusCode s = EntryWildcardExpand(pool, fileScope, e)) return s;
  }
  if (e->gpathLength != 0) {
    if (StatusCode s = ExpandCompanionDirectory(pool, fileScope, e)) return s;
  }
  return SniffHtmlEntryCharsets(pool, e);
}

StatusCode PrepareViewer(HostAllocator* pool, void* fileScope, ViewerEntry* e) {
  // Only a viewer whose type is 1 is sniffed; any other viewer type is left unchanged and counts
  // as prepared.
  if (e->viewerType != 1) return kStatusOk;
  return SniffNamedFile(pool, fileScope, e->fileName, e->fileNameLength, e->nameKind, e->encoding,
                        e->encodingLength, &e->charset, &e->charsetLength, &e->charsetOffset, &e->sniffWord);
}

// The package is on the path; its nested packages are entered below it,
// one native level per nesting level, within the bounds of every nested
// walk.
StatusCode PrepareLevel(HostAllocator* pool, void* fileScope, NestingPath& path, PackageRecord* package) {
  // Entries are visited in list order through head.next, and the first failing entry ends the
  // walk, so entries after it are not prepared.
  for (EntryRecord* entry = package->firstEntry; entry != nullptr; entry = entry->head.next) {
    StatusCode s = kStatusOk;
    switch (entry->head.entryType) {
      case kEntryNestedPackage:
        // A nested-package entry with no package is passed over like an entry that needs no
        // preparation.
        if (PackageRecord* nested = EntryAs<NestedPackageEntry>(entry)->package) {
          // The step is scoped to this case, so it covers the recursive call below it and ends at
          // the break.
          NestingStep step(path, nested);
          // The walk's own status, not a preparation that failed.
          if (step.status() != kStatusOk) return step.status();
          s = PrepareLevel(pool, fileScope, path, nested);
        }
        break;
      case kEntryHtml:
        s = PrepareHtml(pool, fileScope, EntryAs<HtmlEntry>(entry));
        break;
      case kEntryViewer:
        s = PrepareViewer(pool, fileScope, EntryAs<ViewerEntry>(entry));
        break;
      // Other entry types need no preparation.
      default:
        break;
    }
    // A failure from a recursive call also reaches this check, so the message is issued once at
    // each level it passes. For example, a failing entry in a package nested two levels deep
    // issues it three times.
    if (s != kStatusOk) {
      kqMessageIssue(kModuleMessageSet, kMessagePreparationFailed, 0, nullptr);
      return s;
    }
  }
  return kStatusOk;
}

}  // namespace

// The top package goes on the path before its entries are walked, so its own nesting bounds are
// checked first.
StatusCode PrepareEntries(HostAllocator* pool, void* fileScope, PackageRecord* package) {
  NestingPath path(pool);
  NestingStep step(path, package);
  if (step.status() != kStatusOk) return step.status();
  return PrepareLevel(pool, fileScope, path, package);
}

}  // namespace zor
