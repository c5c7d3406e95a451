// Fuzz target of entry filter expressions over entries whose name/value
// option lists the input shapes: the input gives the option-list texts of
// a small package's entries (the four plain entries and the record of the
// nested package, in list order), then the filter text; each is selected
// on the stand-in host. A selection must name entries of the package in
// order. A failure must be the filter's own status when the filter does
// not parse, else the status the first option list that fails to parse
// gives on its own; a filter that parses selects only when every list it
// reads parses. Once the lists kept in the records are released, nothing
// may stay allocated.
//
// Input layout (libFuzzer's FuzzedDataProvider): five option-list texts,
// each ended by a backslash and another character (two backslashes stand
// for one), then the filter text to the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/status.h"
#include "package/entry_filter.h"
#include "package/name_value.h"
#include "platform/host/standin_host.h"

namespace {

using namespace zor;

constexpr int kLists = 5;

struct Fixture {
  standin::StandInHost host;
  std::vector<std::unique_ptr<char[]>> blocks;
  PackageRecord package{};
  PackageRecord nested{};
  // The records whose option lists a selection reads, in list order: the
  // plain entries' own and the nested package's record's (a nested entry
  // is matched by its record).
  std::array<char**, kLists> texts{};
  std::array<int32_t*, kLists> lengths{};
  std::array<std::string, kLists> lists;
  size_t baseline = 0;

  char* Text(const char* text, int32_t* length) {
    size_t n = std::strlen(text);
    blocks.push_back(std::make_unique<char[]>(n + 1));
    std::memcpy(blocks.back().get(), text, n + 1);
    *length = static_cast<int32_t>(n);
    return blocks.back().get();
  }
  EntryRecord* Add(uint32_t type, const char* description, const char* nameValues, const char* mimeType) {
    blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(EntryRecordSize(type))));
    auto* e = reinterpret_cast<EntryRecord*>(blocks.back().get());
    std::memset(e, 0, static_cast<size_t>(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.description = Text(description, &e->head.descriptionLength);
    e->head.nameValue = Text(nameValues, &e->head.nameValueLength);
    e->head.mimeType = Text(mimeType, &e->head.mimeTypeLength);
    EntryRecord** link = &package.firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = e;
    package.entryCount += 1;
    if (type == kEntryNestedPackage) EntryAs<NestedPackageEntry>(e)->package = &nested;
    return e;
  }

  Fixture() {
    SetModuleHost(host.host());
    nested.description = Text("nested report", &nested.descriptionLength);
    nested.abstractText = Text("abstract", &nested.abstractLength);
    nested.nameValue = Text("KIND=nest A=1", &nested.nameValueLength);
    int at = 0;
    auto plain = [&](EntryRecord* e) {
      texts[at] = &e->head.nameValue;
      lengths[at++] = &e->head.nameValueLength;
    };
    plain(Add(kEntryHtml, "Quarterly report", "KIND=(x y) A=1 B=2", "text/html"));
    plain(Add(kEntryTextFile, "summary", "KIND=x C='p q'", "text/plain"));
    plain(Add(kEntryDataSet, "", "KIND", ""));
    Add(kEntryNestedPackage, "entry of nested", "A=2", "");
    texts[at] = &nested.nameValue;
    lengths[at++] = &nested.nameValueLength;
    plain(Add(kEntryViewer, "viewer", "_X_=(1,2,3) KIND=(x z)", "text/html"));

    // A first selection sets up what the host keeps for good; count after
    // its lists are released.
    HostAllocator* allocator = host.hostAllocator().get();
    FilterSelection warm{};
    if (EntryFilterSelect(&package, nullptr, "A", 1, kNvKeptList, allocator, &warm) != 0) std::abort();
    FilterSelectionFree(allocator, &warm);
    FilterListsRelease(&package, allocator);
    baseline = host.hostAllocator().liveBlocks();
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

bool FilterStatus(StatusCode s) {
  return s == kFilterIncomplete || s == kFilterTrailingTokens || s == kFilterUnexpectedToken ||
         s == kFilterUnbalanced;
}

[[noreturn]] void Fail(const char* what, StatusCode status) {
  std::fprintf(stderr, "%s (status %08x)\n", what, status);
  std::abort();
}

// The status the list's text gives when parsed alone, as a selection
// parses it; nothing is kept.
StatusCode AloneStatus(Fixture& f, int list) {
  HostAllocator* allocator = f.host.hostAllocator().get();
  NameValueNode* parsed = nullptr;
  StatusCode s = NameValueParse(&parsed, ModuleHost()->sessionEncoding->encodingId, *f.texts[list], f.lengths[list],
                                kNvKeptList, allocator);
  NameValueListFree(parsed, allocator);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fixture& f = Shared();
  HostAllocator* allocator = f.host.hostAllocator().get();
  FuzzedDataProvider input(data, size);
  for (int i = 0; i < kLists; ++i) {
    f.lists[i] = input.ConsumeRandomLengthString(256);
    // An empty text is a missing one.
    *f.texts[i] = f.lists[i].empty() ? nullptr : f.lists[i].data();
    *f.lengths[i] = static_cast<int32_t>(f.lists[i].size());
  }
  const std::string filterText = input.ConsumeRemainingBytesAsString();
  const auto filterLength = static_cast<int32_t>(filterText.size());

  // What the filter gives alone: a status, no filter (no tokens), or one.
  EntryFilter* filter = nullptr;
  const StatusCode filterStatus =
      EntryFilterParse(f.host.taskAllocator().get(), filterText.data(), filterLength, &filter);
  const bool filtering = filter != nullptr;
  EntryFilterFree(filter);
  if (filterStatus != 0 && !FilterStatus(filterStatus)) Fail("the filter fails with a status of its own", filterStatus);

  FilterSelection selection{};
  StatusCode status =
      EntryFilterSelect(&f.package, nullptr, filterText.data(), filterLength, kNvKeptList, allocator, &selection);
  if (filterStatus != 0) {
    if (status != filterStatus) Fail("a filter that does not parse selects", status);
  } else if (filtering) {
    // Every list is read in order; the first that fails alone fails it.
    StatusCode expected = 0;
    for (int i = 0; i < kLists && expected == 0; ++i) expected = AloneStatus(f, i);
    if (status != expected) Fail("the selection does not fail as its first failing list does", status);
  } else if (status != 0) {
    Fail("a filter without tokens fails", status);
  }
  if (status != 0) {
    if (selection.count != 0 || selection.entries != nullptr || selection.positions != nullptr)
      Fail("a failed selection holds entries", status);
  } else {
    if (selection.count < 0 || selection.count > f.package.entryCount) std::abort();
    if (!filtering && selection.count != f.package.entryCount) std::abort();
    if (selection.entrySlots != selection.count || selection.positionSlots != selection.count) std::abort();
    int32_t previous = -1;
    for (int32_t i = 0; i < selection.count; ++i) {
      int32_t position = selection.positions[i];
      if (position <= previous || position >= f.package.entryCount) std::abort();
      EntryRecord* e = f.package.firstEntry;
      for (int32_t k = 0; k < position; ++k) e = e->head.next;
      if (selection.entries[i] != e) std::abort();
      previous = position;
    }
  }
  FilterSelectionFree(allocator, &selection);
  FilterListsRelease(&f.package, allocator);
  if (f.host.hostAllocator().liveBlocks() != f.baseline || f.host.taskAllocator().liveBlocks() != 0)
    Fail("blocks are left allocated", status);
  if (!f.host.TakeReports().empty()) std::abort();
  return 0;
}
