#pragma once
// A package record's entries as text, for tests that compare a copy with
// what it was copied from: "ref:<reference>", "html", "nested[...]" (the
// nested record's entries) or "type<code>", in order, inside "[...]".
#include <string>

#include "package/records.h"

namespace zor::testing {

inline std::string DescribeEntries(const PackageRecord* record) {
  std::string text = "[";
  for (const EntryRecord* e = record != nullptr ? record->firstEntry : nullptr; e != nullptr; e = e->head.next) {
    if (text.size() > 1) text += ",";
    auto* entry = const_cast<EntryRecord*>(e);
    switch (e->head.entryType) {
      case kEntryReference: {
        const auto* r = EntryAs<ReferenceEntry>(entry);
        text += "ref:" + std::string(r->reference, static_cast<size_t>(r->referenceLength));
        break;
      }
      case kEntryNestedPackage:
        text += "nested" + DescribeEntries(EntryAs<NestedPackageEntry>(entry)->package);
        break;
      case kEntryHtml:
        text += "html";
        break;
      default:
        text += "type" + std::to_string(e->head.entryType);
    }
  }
  return text + "]";
}

}  // namespace zor::testing
