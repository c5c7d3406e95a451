// Copy and release of entry records.
#include "package/entry_records.h"

#include <atomic>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/transport_table.h"
#include "package/entry_filter.h"
#include "package/entry_parts.h"
#include "package/name_value.h"
#include "package/package_state.h"

namespace zor {
namespace {

constexpr uint32_t kRecordFlags = 0x2002;  // zero-filled record

// The name, kind, URL and charset (with its value offset) of a reference.
bool CopyFileRef(HostAllocator* a, const HtmlFileRef& from, HtmlFileRef& to) {
  if (from.nameLength != 0) {
    if (!CopyCountedText(a, from.name, from.nameLength, &to.name, &to.nameLength)) return false;
    to.nameKind = from.nameKind;
  }
  if (!CopyCountedText(a, from.url, from.urlLength, &to.url, &to.urlLength)) return false;
  if (from.charsetLength != 0) {
    if (!CopyCountedText(a, from.charset, from.charsetLength, &to.charset, &to.charsetLength)) return false;
    to.charsetOffset = from.charsetOffset;
  }
  return true;
}

void CopyMember(const EntryRecord* source, EntryRecord* copy) {
  // Library, member name length and member name sit at the same offsets
  // in data sets, library members and catalogs.
  auto* from = EntryAs<LibraryMemberEntry>(source);
  auto* to = EntryAs<LibraryMemberEntry>(copy);
  std::memcpy(to->library, from->library, sizeof to->library);
  to->memberLength = from->memberLength;
  std::memcpy(to->member, from->member, sizeof to->member);
}

// Copies an array of item pointers: a zeroed pointer block of the same
// count, and for every non-null item a zeroed item filled by copyOne. The
// block and each item are stored as soon as they exist, so a failure
// half-way leaves only what the entry's release frees.
template <typename Item, typename CopyOne>
bool CopyItems(HostAllocator* a, Item* const* from, int32_t count, Item*** to, int32_t* toCount,
               CopyOne copyOne) {
  if (count <= 0 || from == nullptr) return true;
  auto** items = static_cast<Item**>(HostAllocate(a, int64_t{count} * 8, kRecordFlags));
  if (items == nullptr) return false;
  std::memset(items, 0, static_cast<size_t>(count) * 8);
  *to = items;
  *toCount = count;
  for (int32_t i = 0; i < count; ++i) {
    if (from[i] == nullptr) continue;
    auto* item = static_cast<Item*>(HostAllocate(a, sizeof(Item), kRecordFlags));
    if (item == nullptr) return false;
    std::memset(item, 0, sizeof(Item));
    items[i] = item;
    if (!copyOne(*from[i], *item)) return false;
  }
  return true;
}

bool CopyHtml(HostAllocator* a, const HtmlEntry* from, HtmlEntry* to) {
  if (from->nestedName != nullptr) {
    if (!CopyCountedText(a, from->nestedName, from->nestedNameLength, &to->nestedName, &to->nestedNameLength, true))
      return false;
  } else {
    to->nestedNameEmpty = from->nestedNameEmpty;
  }
  if (!CopyItems(a, from->bodyItems, from->bodyCount, &to->bodyItems, &to->bodyCount,
                 [a](const HtmlFileRef& source, HtmlFileRef& item) { return CopyFileRef(a, source, item); }))
    return false;
  if (!CopyFileRef(a, from->frame, to->frame)) return false;
  if (!CopyFileRef(a, from->contents, to->contents)) return false;
  if (!CopyFileRef(a, from->page, to->page)) return false;
  // The encoding text stays with the source; its files that have no
  // charset yet fall back in the copy on what they fall back on there.
  const char* fallback = nullptr;
  int32_t fallbackLength = 0;
  HtmlEntryFallback(from, &fallback, &fallbackLength);
  if (!CopyCountedText(a, fallback, fallbackLength, &to->carriedEncoding, &to->carriedEncodingLength))
    return false;
  return CopyItems(a, from->companions, from->companionCount, &to->companions, &to->companionCount,
                   [a](const HtmlFileItem& source, HtmlFileItem& item) {
                     return CopyFileRef(a, source.file, item.file) &&
                            CopyCountedText(a, source.mimeType, source.mimeTypeLength, &item.mimeType,
                                     &item.mimeTypeLength);
                   });
}

StatusCode NoMemory(CallContext* context) { return ContextFail(context, kStatusNoMemory); }

// Type 1: the copy of a nested package, with a record of its own.
StatusCode CopyEntry(PackageState* owner, CallContext* context, NestingPath& path, PackageRecord* destination,
                     TransportEntry* sourceTransport, EntryRecord* source, EntryRecord** out);

StatusCode CopyNested(PackageState* owner, CallContext* context, NestingPath& path, TransportEntry* transport,
                      EntryRecord* source, EntryRecord* copy) {
  HostAllocator* a = owner->allocator;
  auto* from = EntryAs<NestedPackageEntry>(source);
  auto* to = EntryAs<NestedPackageEntry>(copy);
  // The source's nested record; one read through a transport and not
  // loaded yet is loaded into the source entry by its retrieve module.
  PackageRecord* loaded = nullptr;
  StatusCode s = NestedRecordOf(transport, source, &loaded);
  if (s != kStatusOk) return s;
  if (loaded == nullptr) return kStatusNestedPackageUnavailable;
  const PackageRecord* sourceRecord = loaded;
  // The source may name itself or a package above it (by its record or
  // by the place its entry names), or nest past the bound (a store changed
  // since its browse): the copy ends with a status.
  NestingStep step(path, sourceRecord, source);
  if (step.status() != kStatusOk) return ContextFail(context, step.status());
  auto* record = static_cast<PackageRecord*>(HostAllocate(a, sizeof(PackageRecord), kRecordFlags));
  if (record == nullptr) return NoMemory(context);
  std::memset(record, 0, sizeof(PackageRecord));
  to->package = record;

  // The nested record's own description and name/value text, into the new
  // record and into the new entry's head.
  if (!CopyCountedText(a, sourceRecord->description, sourceRecord->descriptionLength, &record->description,
                &record->descriptionLength) ||
      !CopyCountedText(a, sourceRecord->description, sourceRecord->descriptionLength, &copy->head.description,
                &copy->head.descriptionLength) ||
      !CopyCountedText(a, sourceRecord->nameValue, sourceRecord->nameValueLength, &record->nameValue,
                &record->nameValueLength) ||
      !CopyCountedText(a, sourceRecord->nameValue, sourceRecord->nameValueLength, &copy->head.nameValue,
                &copy->head.nameValueLength)) {
    return NoMemory(context);
  }
  if (record->nameValue != nullptr) {
    s = NameValueParse(&record->nameValueList, ModuleHost()->sessionEncoding->encodingId, record->nameValue,
                       &record->nameValueLength, kNvKeptList, a);
    if (s != kStatusOk) {
      kqStatusPost(s);
      return kStatusNestedNameValueParse;
    }
  }
  if (!CopyCountedText(a, from->nestedName, from->nestedNameLength, &to->nestedName, &to->nestedNameLength, true))
    return NoMemory(context);
  record->expiration = sourceRecord->expiration;
  if (!CopyCountedText(a, sourceRecord->abstractText, sourceRecord->abstractLength, &record->abstractText,
                &record->abstractLength) ||
      !CopyCountedText(a, sourceRecord->namespaces, sourceRecord->namespacesLength, &record->namespaces,
                &record->namespacesLength)) {
    return NoMemory(context);
  }
  // The new record's list grows at its tail, kept here while it is filled.
  EntryListTail tail;
  for (EntryRecord* inner = sourceRecord->firstEntry; inner != nullptr; inner = inner->head.next) {
    EntryRecord* innerCopy = nullptr;
    s = CopyEntry(owner, context, path, record, transport, inner, &innerCopy);
    if (s != kStatusOk) return s;
    EntryAppend(record, innerCopy, &tail);
  }
  return kStatusOk;
}

// A copy of `source` owned by `destination` and linked nowhere yet; its
// nested records have no ids. On failure nothing is left. The copy
// recurses once per nesting level, which the path bounds.
StatusCode CopyEntry(PackageState* owner, CallContext* context, NestingPath& path, PackageRecord* destination,
                     TransportEntry* sourceTransport, EntryRecord* source, EntryRecord** out) {
  HostAllocator* a = owner->allocator;
  uint32_t type = source->head.entryType;
  int64_t size = EntryRecordSize(type);
  auto* copy = static_cast<EntryRecord*>(HostAllocate(a, size, kRecordFlags));
  if (copy == nullptr) return NoMemory(context);
  std::memset(copy, 0, static_cast<size_t>(size));
  copy->head.entryType = type;
  copy->head.flags = kEntryFlagsMade;
  copy->head.owner = destination;

  bool ok = true;
  StatusCode status = kStatusOk;
  if (type != kEntryNestedPackage) {
    ok = CopyCountedText(a, source->head.description, source->head.descriptionLength, &copy->head.description,
                  &copy->head.descriptionLength) &&
         CopyCountedText(a, source->head.nameValue, source->head.nameValueLength, &copy->head.nameValue,
                  &copy->head.nameValueLength);
    if (ok && (type == kEntryTextFile || type == kEntryBinaryFile || type == kEntryViewer)) {
      ok = CopyCountedText(a, source->head.mimeType, source->head.mimeTypeLength, &copy->head.mimeType,
                    &copy->head.mimeTypeLength);
    }
  }
  if (ok) {
    switch (type) {
      case kEntryNestedPackage:
        status = CopyNested(owner, context, path, sourceTransport, source, copy);
        break;
      case kEntryHtml:
        ok = CopyHtml(a, EntryAs<HtmlEntry>(source), EntryAs<HtmlEntry>(copy));
        break;
      case kEntryDataSet: {
        auto* from = EntryAs<DataSetEntry>(source);
        auto* to = EntryAs<DataSetEntry>(copy);
        CopyMember(source, copy);
        ok = CopyCountedText(a, from->datasetOptions, from->datasetOptionsLength, &to->datasetOptions,
                      &to->datasetOptionsLength, true);
        to->transformation = from->transformation;
        to->csvFlags = from->csvFlags;
        to->csvSeparator = from->csvSeparator;
        to->memberFlags = from->memberFlags;
        break;
      }
      case kEntryTextFile:
      case kEntryBinaryFile: {
        auto* from = EntryAs<FileEntry>(source);
        auto* to = EntryAs<FileEntry>(copy);
        ok = CopyCountedText(a, from->fileName, from->fileNameLength, &to->fileName, &to->fileNameLength) &&
             CopyCountedText(a, from->publishText, from->publishTextLength, &to->publishText, &to->publishTextLength) &&
             CopyCountedText(a, from->resolvedPath, from->resolvedPathLength, &to->resolvedPath,
                      &to->resolvedPathLength);
        to->nameKind = from->nameKind;
        std::memcpy(to->tempFileRef, from->tempFileRef, sizeof to->tempFileRef);
        to->csvClearedByte = from->csvClearedByte;
        to->csvConvertedMark = from->csvConvertedMark;
        to->csvSourceFlags = from->csvSourceFlags;
        break;
      }
      case kEntryReference: {
        auto* from = EntryAs<ReferenceEntry>(source);
        auto* to = EntryAs<ReferenceEntry>(copy);
        to->referenceType = from->referenceType;
        ok = CopyCountedText(a, from->reference, from->referenceLength, &to->reference, &to->referenceLength);
        break;
      }
      case kEntryViewer: {
        auto* from = EntryAs<ViewerEntry>(source);
        auto* to = EntryAs<ViewerEntry>(copy);
        to->nameKind = from->nameKind;
        to->viewerType = from->viewerType;
        to->charsetOffset = from->charsetOffset;
        // The ENCODING text goes with the copy: the copy carries every
        // other field the package model sets on a viewer.
        ok = CopyCountedText(a, from->fileName, from->fileNameLength, &to->fileName, &to->fileNameLength) &&
             CopyCountedText(a, from->charset, from->charsetLength, &to->charset, &to->charsetLength) &&
             CopyCountedText(a, from->encoding, from->encodingLength, &to->encoding, &to->encodingLength) &&
             CopyCountedText(a, from->resolvedPath, from->resolvedPathLength, &to->resolvedPath,
                      &to->resolvedPathLength);
        break;
      }
      default:
        // Library members, catalogs and unknown codes (sized as catalogs).
        CopyMember(source, copy);
        break;
    }
  }
  if (ok && status == kStatusOk) {
    *out = copy;
    return kStatusOk;
  }
  EntryRecordFree(owner, copy);
  return ok ? status : NoMemory(context);
}

// A fresh package id for every nested record of a copy, each record before
// the entries it holds: the service's counter value, and the counter moves
// past it, so no two packages share an id.
StatusCode TakeNestedIds(PackageState* owner, CallContext* context, EntryRecord* copy) {
  if (copy->head.entryType != kEntryNestedPackage) return kStatusOk;
  PackageRecord* record = EntryAs<NestedPackageEntry>(copy)->package;
  if (record == nullptr) return kStatusOk;
  StatusCode s = PackageIdTake(owner, context, &record->packageId);
  for (EntryRecord* inner = record->firstEntry; inner != nullptr && s == kStatusOk; inner = inner->head.next)
    s = TakeNestedIds(owner, context, inner);
  return s;
}

}  // namespace

// The source may be another package's record, read without its lock. The
// copy is made whole before the first call to the service, which can wait
// for the service's lock: while this task waits the source's package may
// take out and free any of its entries, so nothing of the source is read
// after that. The ids go into the copy, which only this package knows
// until it is appended.
StatusCode EntryRecordCopy(PackageState* owner, CallContext* context, PackageRecord* destination,
                           TransportEntry* sourceTransport, EntryRecord* source, EntryRecord** out) {
  EntryRecord* copy = nullptr;
  // The copy's nested records sit one level below the destination's.
  NestingPath path(ModuleHost()->taskAllocator, PackageDepth(owner) + 1);
  StatusCode status = CopyEntry(owner, context, path, destination, sourceTransport, source, &copy);
  if (status != kStatusOk) return status;
  status = TakeNestedIds(owner, context, copy);
  if (status != kStatusOk) {
    EntryRecordFree(owner, copy);
    return status;
  }
  // A copy into the package's own record keeps the package's tail, and
  // the entry last fetched is forgotten.
  if (destination == owner->record) owner->fetched = {};
  EntryAppend(destination, copy, destination == owner->record ? &owner->entryTail : nullptr);
  if (out != nullptr) *out = copy;
  return kStatusOk;
}

// The link and the count are published with release stores: a package
// searches the records of its nested packages under its own lock while a
// nested package appends to its record under the nested package's lock
// (EntryListNext and EntryListCount read them). The tail is read and
// written under the lock that guards the append.
void EntryAppend(PackageRecord* package, EntryRecord* entry, EntryListTail* tail) {
  entry->head.next = nullptr;
  EntryRecord** link = &package->firstEntry;
  if (tail != nullptr && tail->record == package && tail->last != nullptr && tail->count == package->entryCount)
    link = &tail->last->head.next;
  while (*link != nullptr) link = &(*link)->head.next;
  std::atomic_ref<EntryRecord*>(*link).store(entry, std::memory_order_release);
  std::atomic_ref<int32_t>(package->entryCount).store(package->entryCount + 1, std::memory_order_release);
  if (tail != nullptr) *tail = {package, entry, package->entryCount};
}

EntryRecord* EntryAtPosition(PackageRecord* package, int64_t index, EntryListPlace* place) {
  const int32_t count = EntryListCount(package);
  EntryRecord* entry = EntryListFirst(package);
  int64_t at = 0;
  if (place->record == package && place->entry != nullptr && place->count == count && place->index <= index) {
    entry = place->entry;
    at = place->index;
  }
  for (; at < index && entry != nullptr; ++at) entry = EntryListNext(entry);
  if (entry != nullptr) *place = {package, entry, index, count};
  else *place = {};
  return entry;
}

void EntryUnlink(PackageRecord* package, EntryRecord* entry, EntryListTail* tail) {
  const bool tailRight = tail != nullptr && tail->record == package && tail->count == package->entryCount;
  EntryRecord* previous = nullptr;
  for (EntryRecord** link = &package->firstEntry; *link != nullptr; link = &(*link)->head.next) {
    if (*link != entry) {
      previous = *link;
      continue;
    }
    *link = entry->head.next;
    entry->head.next = nullptr;
    package->entryCount -= 1;
    if (tail != nullptr) {
      // The entry before the last one becomes the last (none: the list is
      // empty, and the next append starts at its head).
      if (!tailRight) *tail = {};
      else *tail = {package, tail->last == entry ? previous : tail->last, package->entryCount};
    }
    return;
  }
}

// ---------------------------------------------------------------- release
void PackageRecordFree(PackageState* owner, PackageRecord* record) {
  HostAllocator* a = owner->allocator;
  FreeNonEmptyTextAndClear(a, record->abstractText, record->abstractLength);
  FreeNonEmptyTextAndClear(a, record->namespaces, record->namespacesLength);
  FreeNonEmptyTextAndClear(a, record->description, record->descriptionLength);
  FreeNonEmptyTextAndClear(a, record->nameValue, record->nameValueLength);
  FreeNonEmptyTextAndClear(a, record->generatedName, record->generatedNameLength);
  FreeNonEmptyTextAndClear(a, record->channel, record->channelLength);
  NameValueListFree(record->nameValueList, a);
  record->nameValueList = nullptr;
  NameValueListFree(record->namespaceList, a);
  record->namespaceList = nullptr;
  while (EntryRecord* entry = record->firstEntry) {
    record->firstEntry = entry->head.next;
    entry->head.next = nullptr;
    EntryRecordFree(owner, entry);
  }
  HostFree(a, record, sizeof(PackageRecord));
}

void EntryRecordFree(PackageState* owner, EntryRecord* entry) {
  HostAllocator* a = owner->allocator;
  EntryHead& head = entry->head;
  FreeTextIfSet(a, head.description, head.descriptionLength);
  FreeTextIfSet(a, head.nameValue, head.nameValueLength);
  FreeTextIfSet(a, head.mimeType, head.mimeTypeLength);
  // The list parsed from the name/value text on demand (entry objects and
  // filtered listings keep it in the record).
  NameValueListFree(head.nameValueList, a);
  head.nameValueList = nullptr;
  uint32_t type = head.entryType;
  switch (type) {
    case kEntryNestedPackage: {
      auto* e = EntryAs<NestedPackageEntry>(entry);
      // A transport's nested record goes back with the package's record.
      if (e->package != nullptr && !PackageRecordsAreTransports(owner)) PackageRecordFree(owner, e->package);
      FreeTextIfSet(a, e->nestedName, e->nestedNameLength, true);
      break;
    }
    case kEntryHtml:
      FreeHtmlParts(a, EntryAs<HtmlEntry>(entry));
      break;
    case kEntryDataSet: {
      auto* e = EntryAs<DataSetEntry>(entry);
      FreeTextIfSet(a, e->datasetOptions, e->datasetOptionsLength, true);
      break;
    }
    case kEntryTextFile:
    case kEntryBinaryFile: {
      auto* e = EntryAs<FileEntry>(entry);
      FreeTextIfSet(a, e->fileName, e->fileNameLength);
      FreeTextIfSet(a, e->publishText, e->publishTextLength);
      FreeTextIfSet(a, e->resolvedPath, e->resolvedPathLength);
      break;
    }
    case kEntryReference: {
      auto* e = EntryAs<ReferenceEntry>(entry);
      FreeTextIfSet(a, e->reference, e->referenceLength);
      break;
    }
    case kEntryViewer: {
      auto* e = EntryAs<ViewerEntry>(entry);
      FreeTextIfSet(a, e->fileName, e->fileNameLength);
      FreeTextIfSet(a, e->charset, e->charsetLength);
      FreeTextIfSet(a, e->encoding, e->encodingLength);
      FreeTextIfSet(a, e->resolvedPath, e->resolvedPathLength);
      break;
    }
    default:
      break;
  }
  // An unknown type code was made with the size of a catalog.
  HostFree(a, entry, EntryRecordSize(type));
}

}  // namespace zor
