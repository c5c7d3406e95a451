// Release of engine-side entry records.
#include "publish/entry_release.h"

#include <cstring>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "package/entry_parts.h"
#include "package/name_value.h"

namespace zor {

// The type is read once and used twice: to pick which type-specific texts to free, and at the end
// to give HostFree the record's size. Head texts and the name/value list are freed first, then the
// type's own texts, then the record.
void EntryRecordRelease(HostAllocator* pool, void* fileScope, EntryRecord* entry) {
  EntryHead& head = entry->head;
  FreeTextIfSet(pool, head.description, head.descriptionLength);
  FreeTextIfSet(pool, head.nameValue, head.nameValueLength);
  FreeTextIfSet(pool, head.mimeType, head.mimeTypeLength);
  FreeTextIfSet(pool, head.producerText, head.producerTextLength);
  // The list is freed through its own routine with the same pool, and its pointer is cleared
  // afterwards.
  if (head.nameValueList != nullptr) {
    NameValueListFree(head.nameValueList, pool);
    head.nameValueList = nullptr;
  }
  // The dependency name keeps no stored length, so its length is taken with strlen at release
  // time.
  if (head.dependencyName != nullptr)
    FreeTextIfSet(pool, head.dependencyName, static_cast<int32_t>(std::strlen(head.dependencyName)), true);
  uint32_t type = head.entryType;
  switch (type) {
    case kEntryNestedPackage: {
      auto* e = EntryAs<NestedPackageEntry>(entry);
      FreeTextIfSet(pool, e->nestedName, e->nestedNameLength, true);
      break;
    }
    case kEntryHtml: {
      auto* e = EntryAs<HtmlEntry>(entry);
      FreeTextIfSet(pool, e->encoding, e->encodingLength);
      FreeHtmlParts(pool, e);
      break;
    }
    case kEntryDataSet: {
      auto* e = EntryAs<DataSetEntry>(entry);
      FreeTextIfSet(pool, e->datasetOptions, e->datasetOptionsLength, true);
      break;
    }
    case kEntryTextFile:
    case kEntryBinaryFile: {
      auto* e = EntryAs<FileEntry>(entry);
      // A file entry named by a temporary file reference has that reference deassigned in the
      // caller's file scope before its name texts are freed.
      if (e->nameKind == kNameKindTempFileRef) kqFileNameDeassign(e->tempFileRef, fileScope);
      FreeTextIfSet(pool, e->fileName, e->fileNameLength);
      FreeTextIfSet(pool, e->hostLanguageText1, e->hostLanguageText1Length, true);
      FreeTextIfSet(pool, e->resolvedPath, e->resolvedPathLength);
      FreeTextIfSet(pool, e->hostLanguageText2, e->hostLanguageText2Length, true);
      break;
    }
    // These types own nothing beyond the common head, so only the record itself is freed below.
    case kEntryMddb:
    case kEntryDmdb:
    case kEntryFdb:
    case kEntryView:
    case kEntryCatalog:
      break;
    case kEntryReference: {
      auto* e = EntryAs<ReferenceEntry>(entry);
      FreeTextIfSet(pool, e->reference, e->referenceLength);
      break;
    }
    case kEntryViewer: {
      auto* e = EntryAs<ViewerEntry>(entry);
      FreeTextIfSet(pool, e->fileName, e->fileNameLength);
      FreeTextIfSet(pool, e->charset, e->charsetLength);
      FreeTextIfSet(pool, e->encoding, e->encodingLength);
      break;
    }
    default:
      return;  // an unknown type: the record itself is not freed
  }
  // Reached by every known type. EntryRecordSize must give the size the record was allocated with
  // for that type.
  HostFree(pool, entry, EntryRecordSize(type));
}

}  // namespace zor
