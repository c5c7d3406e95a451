// Conversion of CSV data-set entries into temporary-file entries: the
// output callbacks over a temporary host file, the making of the new entry
// and the walk over a package.
#include "publish/csv_conversion.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/text.h"
#include "package/entry_parts.h"
#include "package/nesting_bounds.h"
#include "publish/entry_release.h"
#include "frame/session_characters.h"

namespace zor {
namespace {

// Pieces in which the text is written to the temporary file; also its
// record length.
constexpr int64_t kCsvPiece = 256;
constexpr uint32_t kCsvConvertedMark = 1;
constexpr char kCsvSuffix[] = ".csv";
constexpr int32_t kBlank = ' ';

CsvOutputContext* Output(void* context) { return static_cast<CsvOutputContext*>(context); }

bool ReferenceAssigned(const CsvOutputContext* output) {
  return AllBytesEqual(kBlank, output->reference, kFileRefLength) == 0;
}

// A copy of a (text, length) pair; null for an empty text.
StatusCode CopyText(HostAllocator* pool, const char* text, int32_t length, char** out) {
  *out = nullptr;
  if (length <= 0 || text == nullptr) return kStatusOk;
  *out = static_cast<char*>(HostAllocate(pool, length, 0));
  if (*out == nullptr) return kStatusNoMemory;
  std::memcpy(*out, text, static_cast<size_t>(length));
  return kStatusOk;
}

// Frees what was built of a new CSV entry (its reference is not touched).
void FreeCsvEntry(HostAllocator* pool, FileEntry* entry) {
  FreeTextIfSet(pool, entry->head.description, entry->head.descriptionLength);
  FreeTextIfSet(pool, entry->head.nameValue, entry->head.nameValueLength);
  FreeTextIfSet(pool, entry->head.mimeType, entry->head.mimeTypeLength);
  FreeTextIfSet(pool, entry->fileName, entry->fileNameLength);
  HostFree(pool, entry, sizeof(FileEntry));
}

// The new binary file entry for a converted data set, named after the
// member with ".csv" and carrying the temporary reference. The suffix and
// the MIME type are texts of the session like the member name.
StatusCode BuildCsvEntry(HostAllocator* pool, const DataSetEntry* source, const CsvOutputContext* output,
                         FileEntry** out) {
  *out = nullptr;
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  const SessionLiteral suffix(chars, kCsvSuffix);
  const SessionLiteral mimeType(chars, kCsvMimeType);
  auto* entry = static_cast<FileEntry*>(HostAllocate(pool, sizeof(FileEntry), 2));
  if (entry == nullptr) return kStatusNoMemory;
  entry->head.next = source->head.next;
  entry->head.entryType = kEntryBinaryFile;
  entry->head.flags = kEntryFlagsMade;
  entry->nameKind = kNameKindTempFileRef;
  std::memcpy(entry->tempFileRef, output->reference, sizeof entry->tempFileRef);
  entry->csvClearedByte = 0;
  entry->csvConvertedMark = kCsvConvertedMark;
  entry->csvSourceFlags = source->csvFlags;
  StatusCode s = CopyText(pool, source->head.description, source->head.descriptionLength, &entry->head.description);
  if (s == kStatusOk) {
    entry->head.descriptionLength = entry->head.description != nullptr ? source->head.descriptionLength : 0;
    s = CopyText(pool, source->head.nameValue, source->head.nameValueLength, &entry->head.nameValue);
  }
  if (s == kStatusOk) {
    entry->head.nameValueLength = entry->head.nameValue != nullptr ? source->head.nameValueLength : 0;
    const auto mimeLength = static_cast<int32_t>(mimeType.length());
    s = CopyText(pool, mimeType.text(), mimeLength, &entry->head.mimeType);
    if (s == kStatusOk) entry->head.mimeTypeLength = mimeLength;
  }
  if (s == kStatusOk) {
    int32_t memberLength = source->memberLength > sizeof source->member ? sizeof source->member
                                                                         : source->memberLength;
    int32_t nameLength = memberLength + static_cast<int32_t>(suffix.length());
    entry->fileName = static_cast<char*>(HostAllocate(pool, nameLength, 0));
    if (entry->fileName == nullptr) {
      s = kStatusNoMemory;
    } else {
      std::memcpy(entry->fileName, source->member, static_cast<size_t>(memberLength));
      std::memcpy(entry->fileName + memberLength, suffix.text(), static_cast<size_t>(suffix.length()));
      entry->fileNameLength = nameLength;
    }
  }
  if (s != kStatusOk) {
    FreeCsvEntry(pool, entry);
    return s;
  }
  *out = entry;
  return kStatusOk;
}

// The package is on the path; its nested packages are entered below it,
// one native level per nesting level, within the bounds of every nested
// walk.
StatusCode ConvertList(HostAllocator* pool, void* fileScope, NestingPath& path, PackageRecord* package,
                       CsvSubstitution** substitutions) {
  EntryRecord** link = &package->firstEntry;
  while (*link != nullptr) {
    EntryRecord* entry = *link;
    if (entry->head.entryType == kEntryNestedPackage) {
      PackageRecord* nested = EntryAs<NestedPackageEntry>(entry)->package;
      if (nested != nullptr) {
        NestingStep step(path, nested);
        if (step.status() != kStatusOk) return step.status();
        if (StatusCode s = ConvertList(pool, fileScope, path, nested, substitutions); s != kStatusOk) return s;
      }
    } else if (entry->head.entryType == kEntryDataSet &&
               EntryAs<DataSetEntry>(entry)->transformation == kTransformationCsv) {
      EntryAs<DataSetEntry>(entry)->csvFlags |= kCsvConversionStarted;
      CsvSubstitution* substitution = nullptr;
      if (substitutions != nullptr) {
        substitution = static_cast<CsvSubstitution*>(HostAllocate(pool, sizeof(CsvSubstitution), 2));
        if (substitution == nullptr) return kStatusNoMemory;
      }
      EntryRecord* csv = nullptr;
      StatusCode s = ConvertDataSetToCsvEntry(pool, fileScope, entry, &csv);
      if (s != kStatusOk) {
        if (substitution != nullptr) HostFree(pool, substitution, sizeof(CsvSubstitution));
        return s;
      }
      if (csv != nullptr) {
        csv->head.next = entry->head.next;
        *link = csv;
        if (substitution != nullptr) {
          *substitution = {*substitutions, link, entry, csv};
          *substitutions = substitution;
        } else {
          EntryRecordRelease(pool, fileScope, entry);
        }
        link = &csv->head.next;
        continue;
      }
      if (substitution != nullptr) HostFree(pool, substitution, sizeof(CsvSubstitution));
    }
    link = &entry->head.next;
  }
  return kStatusOk;
}

}  // namespace

StatusCode CsvTempOpen(void* context) {
  CsvOutputContext* output = Output(context);
  std::memcpy(output->reference, kBlankFileRef, kFileRefLength);
  StatusCode s = kqFileNameAssign(output->reference, output->fileScope, kEngineTemp, nullptr, 0, 0);
  if (s != kStatusOk) return s;
  FileOpenOptions options = FileOpenOptionsFor(kFileOpenWrite, kCsvPiece);
  return kqFileOpen(&output->file, output->reference, output->fileScope, &options);
}

StatusCode CsvTempWrite(const char* bytes, int64_t count, void* context) {
  HostFile* file = Output(context)->file;
  StatusCode s = kStatusOk;
  for (int64_t done = 0; done < count; done += kCsvPiece) {
    int64_t piece = count - done < kCsvPiece ? count - done : kCsvPiece;
    s = HostFileWrite(file, bytes + done, piece);
    if (StatusFailed(s)) return s;
  }
  return s;
}

// The close writes the file's last buffered bytes: its failure means a cut
// file, so it is the result.
StatusCode CsvTempClose(void* context) {
  CsvOutputContext* output = Output(context);
  StatusCode s = kStatusOk;
  if (output->file != nullptr) s = kqFileClose(output->file);
  output->file = nullptr;
  return s;
}

StatusCode ConvertDataSetToCsvEntry(HostAllocator* pool, void* fileScope, EntryRecord* dataSet, EntryRecord** out) {
  *out = nullptr;
  auto* output = static_cast<CsvOutputContext*>(HostAllocate(pool, sizeof(CsvOutputContext), 2));
  if (output == nullptr) return kStatusNoMemory;
  std::memcpy(output->reference, kBlankFileRef, kFileRefLength);
  output->fileScope = fileScope;
  auto* source = EntryAs<DataSetEntry>(dataSet);
  StatusCode s = WriteDataSetCsv(fileScope, source->library, &source->memberLength, source->datasetOptions,
                                 source->csvSeparator, source->csvFlags, output, &CsvTempOpen, &CsvTempWrite,
                                 &CsvTempClose, pool);
  if (s == kStatusOk) {
    FileEntry* entry = nullptr;
    s = BuildCsvEntry(pool, source, output, &entry);
    *out = reinterpret_cast<EntryRecord*>(entry);
  }
  if (s != kStatusOk && ReferenceAssigned(output)) kqFileNameDeassign(output->reference, fileScope);
  HostFree(pool, output, sizeof(CsvOutputContext));
  return s;
}

StatusCode ConvertCsvEntries(HostAllocator* pool, void* fileScope, PackageRecord* package,
                             CsvSubstitution** substitutions) {
  if (package == nullptr) return kStatusOk;
  NestingPath path(pool);
  NestingStep step(path, package);
  if (step.status() != kStatusOk) return step.status();
  return ConvertList(pool, fileScope, path, package, substitutions);
}

void RestoreCsvEntries(HostAllocator* pool, void* fileScope, CsvSubstitution* substitutions) {
  while (substitutions != nullptr) {
    CsvSubstitution* substitution = substitutions;
    substitutions = substitution->next;
    if (*substitution->link == substitution->csv) {
      substitution->dataSet->head.next = substitution->csv->head.next;
      *substitution->link = substitution->dataSet;
      EntryRecordRelease(pool, fileScope, substitution->csv);
    } else {
      // The list no longer holds the CSV entry: whoever took it out owns
      // it, and the data-set entry has no place to go back to.
      EntryRecordRelease(pool, fileScope, substitution->dataSet);
    }
    HostFree(pool, substitution, sizeof(CsvSubstitution));
  }
}

}  // namespace zor
