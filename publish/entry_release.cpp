// Release of engine-side entry records.
#include "publish/entry_release.h"

#include <cstring>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "package/entry_parts.h"
#include "package/name_value.h"

namespace zor {

void EntryRecordRelease(HostAllocator* pool, void* fileScope, EntryRecord* entry) {
  EntryHead& head = entry->head;
  FreeText(pool, head.description, head.descriptionLength);
  FreeText(pool, head.nameValue, head.nameValueLength);
  FreeText(pool, head.mimeType, head.mimeTypeLength);
  FreeText(pool, head.producerText, head.producerTextLength);
  if (head.nameValueList != nullptr) {
    NameValueListFree(head.nameValueList, pool);
    head.nameValueList = nullptr;
  }
  if (head.dependencyName != nullptr)
    FreeText(pool, head.dependencyName, static_cast<int32_t>(std::strlen(head.dependencyName)), true);
  uint32_t type = head.entryType;
  switch (type) {
    case kEntryNestedPackage: {
      auto* e = EntryAs<NestedPackageEntry>(entry);
      FreeText(pool, e->nestedName, e->nestedNameLength, true);
      break;
    }
    case kEntryHtml: {
      auto* e = EntryAs<HtmlEntry>(entry);
      FreeText(pool, e->encoding, e->encodingLength);
      FreeHtmlParts(pool, e);
      break;
    }
    case kEntryDataSet: {
      auto* e = EntryAs<DataSetEntry>(entry);
      FreeText(pool, e->datasetOptions, e->datasetOptionsLength, true);
      break;
    }
    case kEntryTextFile:
    case kEntryBinaryFile: {
      auto* e = EntryAs<FileEntry>(entry);
      if (e->nameKind == kNameKindTempFileRef) kqFileNameDeassign(e->tempFileRef, fileScope);
      FreeText(pool, e->fileName, e->fileNameLength);
      FreeText(pool, e->hostLanguageText1, e->hostLanguageText1Length, true);
      FreeText(pool, e->resolvedPath, e->resolvedPathLength);
      FreeText(pool, e->hostLanguageText2, e->hostLanguageText2Length, true);
      break;
    }
    case kEntryMddb:
    case kEntryDmdb:
    case kEntryFdb:
    case kEntryView:
    case kEntryCatalog:
      break;
    case kEntryReference: {
      auto* e = EntryAs<ReferenceEntry>(entry);
      FreeText(pool, e->reference, e->referenceLength);
      break;
    }
    case kEntryViewer: {
      auto* e = EntryAs<ViewerEntry>(entry);
      FreeText(pool, e->fileName, e->fileNameLength);
      FreeText(pool, e->charset, e->charsetLength);
      FreeText(pool, e->encoding, e->encodingLength);
      break;
    }
    default:
      return;  // an unknown type: the record itself is not freed
  }
  HostFree(pool, entry, EntryRecordSize(type));
}

}  // namespace zor
