#pragma once
// The names of entry types (EntryRecord +52) and of the entry kinds a
// package lists, for the example programs.
#include <cstdint>
#include <string>

#include "package/records.h"

namespace zor::standin {

inline std::string EntryTypeName(uint32_t type) {
  switch (type) {
    case kEntryNestedPackage: return "nested package";
    case kEntryHtml: return "HTML";
    case kEntryDataSet: return "data set";
    case kEntryTextFile: return "text file";
    case kEntryBinaryFile: return "binary file";
    case kEntryMddb: return "multidimensional database";
    case kEntryDmdb: return "data-mining database";
    case kEntryFdb: return "financial database";
    case kEntryView: return "view";
    case kEntryReference: return "reference";
    case kEntryCatalog: return "catalog";
    case kEntryViewer: return "viewer";
  }
  return "type " + std::to_string(type);
}

// The name of an entry kind as ResultPackage.ListEntries gives it (its
// entryType array; package/entry_listing.cpp maps the entry types onto it).
inline std::string EntryKindName(int32_t kind) {
  switch (kind) {
    case 0: return "nested package";
    case 1: return "HTML";
    case 2: return "data set or library member";
    case 3: return "text file";
    case 4: return "binary file";
    case 5: return "reference";
    case 6: return "viewer";
    case 7: return "other";
  }
  return "kind " + std::to_string(kind);
}

}  // namespace zor::standin
