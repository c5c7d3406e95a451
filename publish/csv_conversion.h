#pragma once
// Conversion of data-set entries into comma-separated text. A data-set
// entry whose transformation is CSV is replaced in its package by a binary
// file entry whose file is a temporary host file holding the data set as
// delimited text: a line of variable names, a line of labels and one line
// per observation, each in UTF-8 and ending in CR LF.
#include <cstdint>

#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

struct HostFile;

// Transformation of a data-set entry (+204) that asks for CSV.
inline constexpr uint32_t kTransformationCsv = 1;
// CSV flags of a data-set entry (+208).
inline constexpr uint32_t kCsvNoVariables = 0x01;
inline constexpr uint32_t kCsvNoLabels = 0x02;
inline constexpr uint32_t kCsvExtended = 0x08;
inline constexpr uint32_t kCsvConversionStarted = 0x10;

// MIME type of a converted entry, in ASCII (the entry holds it in the
// session's characters).
inline constexpr char kCsvMimeType[] = "application/x-comma-separated-values";

// Where the writer's output callbacks send the text: the temporary file
// reference (blank until one is assigned), the open file and the file
// scope the reference is assigned in.
struct CsvOutputContext {
  char reference[8];
  HostFile* file;
  void* fileScope;
};

using CsvOpenFn = StatusCode (*)(void* context);
using CsvWriteFn = StatusCode (*)(const char* bytes, int64_t count, void* context);
using CsvCloseFn = StatusCode (*)(void* context);

// Writes the data set `library`.`member` (the 34-byte member record: length,
// then the name) as delimited text through the callbacks. `options` is a
// NUL-terminated data-set options text or null; a separator of 0 is a
// comma. Every buffer comes from `pool`. The close callback runs and the
// data set is closed in every case; the result is the first failure (a
// failed close included) or 0.
StatusCode WriteDataSetCsv(void* fileScope, const char* library, const void* member, const char* options,
                           char separator, uint32_t csvFlags, void* context, CsvOpenFn open, CsvWriteFn write,
                           CsvCloseFn close, HostAllocator* pool);

// Output callbacks over a temporary host file, with a CsvOutputContext.
StatusCode CsvTempOpen(void* context);
StatusCode CsvTempWrite(const char* bytes, int64_t count, void* context);
StatusCode CsvTempClose(void* context);

// Converts one data-set entry into a new 248-byte binary file entry (not
// linked anywhere). On failure *out is null and no temporary reference is
// left assigned.
StatusCode ConvertDataSetToCsvEntry(HostAllocator* pool, void* fileScope, EntryRecord* dataSet, EntryRecord** out);

// One replacement made by ConvertCsvEntries: the word that pointed to the
// data-set entry (a package's first-entry link or an entry's next link)
// now points to the CSV entry.
struct CsvSubstitution {
  CsvSubstitution* next;
  EntryRecord** link;
  EntryRecord* dataSet;
  EntryRecord* csv;
};

// Converts every CSV data-set entry of the package and of its nested
// packages, in list order; the first failure ends the walk with its status.
// With `substitutions` null each replaced data-set entry is released;
// otherwise it is kept and the replacement prepended to *substitutions
// (also those made before a failure), for RestoreCsvEntries.
StatusCode ConvertCsvEntries(HostAllocator* pool, void* fileScope, PackageRecord* package,
                             CsvSubstitution** substitutions);

// Undoes the replacements, newest first: each data-set entry goes back in
// its place and its CSV entry is released with its temporary reference and
// file. The substitution records are freed.
void RestoreCsvEntries(HostAllocator* pool, void* fileScope, CsvSubstitution* substitutions);

}  // namespace zor
