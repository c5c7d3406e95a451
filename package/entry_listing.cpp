// Listing and fetching a package's entries (methods 13, 14, 21 and 22).
#include <cstdint>
#include <cstring>
#include <iterator>

#include "frame/value_array.h"
#include "frame/value_results.h"
#include "package/entry_filter.h"
#include "package/package_methods.h"
#include "package/package_state.h"

namespace zor {

int32_t EntryKindOf(uint32_t entryType) {
  // Indexed by EntryType; any code outside the table is kind 7.
  static constexpr int32_t kKinds[] = {
      7,  // 0: no entry type
      0,  // 1 nested package
      1,  // 2 HTML
      2,  // 3 data set
      3,  // 4 text file
      4,  // 5 binary file
      2,  // 6 to 9 library members
      2, 2, 2,
      5,  // 10 reference
      2,  // 11 catalog
      6,  // 12 viewer
  };
  return entryType < std::size(kKinds) ? kKinds[entryType] : kEntryKindOther;
}

namespace {

// ListEntries's three output arrays: entry kinds, descriptions, positions.
struct ListingArrays {
  static constexpr uint32_t kTypes[3] = {kValueTypeInt32, kValueTypeString, kValueTypeInteger};
  ValueArray* arrays[3] = {};

  StatusCode Create(CallContext* context, int64_t length) {
    ValueServiceScope scope(context);
    for (int i = 0; i < 3; ++i)
      if (StatusCode s = kqArrayCreate(context, 0, kTypes[i], 0, length, &arrays[i])) return s;
    return 0;
  }
  StatusCode Resize(CallContext* context, int64_t length) {
    ValueServiceScope scope(context);
    for (int i = 0; i < 3; ++i)
      if (StatusCode s = kqArrayResize(context, 0, kTypes[i], 0, length, &arrays[i])) return s;
    return 0;
  }
  // The arrays not handed out, with the strings they hold.
  void Destroy(CallContext* context) {
    ValueServiceScope scope(context);
    for (int i = 0; i < 3; ++i) {
      if (arrays[i] != nullptr) kqArrayDestroy(context, 0, 1, kTypes[i], 0, arrays[i]);
      arrays[i] = nullptr;
    }
  }
  // Fills element c for an entry at `position` in the package.
  StatusCode Fill(CallContext* context, uint32_t c, const EntryRecord* entry, int32_t position) {
    const EntryHead& head = entry->head;
    if (head.descriptionLength > 0 && head.description != nullptr) {
      char* text = nullptr;
      if (StatusCode status = HostStringCopy(context, head.description, head.descriptionLength, &text)) return status;
      ValueArrayCell(arrays[1], c, 0) = text;
    }
    ValueArrayCell(arrays[0], c, 0) = reinterpret_cast<void*>(static_cast<intptr_t>(EntryKindOf(head.entryType)));
    ValueArrayCell(arrays[2], c, 0) = reinterpret_cast<void*>(static_cast<intptr_t>(position));
    return 0;
  }
};

}  // namespace

StatusCode ResultPackageListEntries(ComponentImpl* component, CallContext* context, const char* filter,
                                    ValueArray** entryType, ValueArray** description, ValueArray** index) {
  StatusCode status = PackageLoad(component, context);
  if (status != 0) return status;
  PackageState* state = StateOf(component);
  PackageRecord* record = state->record;
  const int32_t total = record->entryCount > 0 ? record->entryCount : 0;

  ListingArrays out;
  status = out.Create(context, total);
  if (status != 0) {
    out.Destroy(context);
    return status;
  }

  // A kept list is parsed in text order, so that every later reader of it
  // (GetNameValuePairs among them) sees the pairs as they were written.
  FilterSelection selection{};
  const bool filtered = filter != nullptr && filter[0] != '\0';
  if (filtered) {
    status = EntryFilterSelect(record, state->transport, filter, static_cast<int32_t>(std::strlen(filter)),
                               kNvKeptList, state->allocator, &selection);
    if (status != 0) {
      out.Destroy(context);
      return ContextFail(context, status);
    }
  }

  // The entries in list order, no more than the count announces nor the
  // list holds.
  int32_t listed = 0;
  if (filtered) {
    for (; listed < selection.count && status == 0; ++listed)
      status = out.Fill(context, static_cast<uint32_t>(listed), selection.entries[listed], selection.positions[listed]);
  } else {
    for (EntryRecord* entry = record->firstEntry; entry != nullptr && listed < total && status == 0;
         entry = entry->head.next, ++listed)
      status = out.Fill(context, static_cast<uint32_t>(listed), entry, listed);
  }
  if (status == 0 && listed < total) status = out.Resize(context, listed);
  FilterSelectionFree(state->allocator, &selection);
  if (status != 0) {
    out.Destroy(context);
    return status;
  }
  *entryType = out.arrays[0];
  *description = out.arrays[1];
  *index = out.arrays[2];
  return 0;
}

}  // namespace zor
