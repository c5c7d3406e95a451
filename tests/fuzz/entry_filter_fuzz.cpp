// Fuzz target of entry filter expressions: the input is a filter text,
// parsed and matched against a small package on the stand-in host. A
// selection must name entries of the package in order, a failure must be
// one of the filter's own statuses, and nothing may stay allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/status.h"
#include "package/entry_filter.h"
#include "platform/host/standin_host.h"

namespace {

using namespace zor;

struct Fixture {
  standin::StandInHost host;
  std::vector<std::unique_ptr<char[]>> blocks;
  PackageRecord package{};
  PackageRecord nested{};

  char* Text(const char* text, int32_t* length) {
    size_t n = std::strlen(text);
    blocks.push_back(std::make_unique<char[]>(n + 1));
    std::memcpy(blocks.back().get(), text, n + 1);
    *length = static_cast<int32_t>(n);
    return blocks.back().get();
  }
  void Add(uint32_t type, const char* description, const char* nameValues, const char* mimeType) {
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
  }

  Fixture() {
    SetModuleHost(host.host());
    nested.description = Text("nested report", &nested.descriptionLength);
    nested.abstractText = Text("abstract", &nested.abstractLength);
    nested.nameValue = Text("KIND=nest A=1", &nested.nameValueLength);
    Add(kEntryHtml, "Quarterly report", "KIND=(x y) A=1 B=2", "text/html");
    Add(kEntryTextFile, "summary", "KIND=x C='p q'", "text/plain");
    Add(kEntryDataSet, "", "KIND", "");
    Add(kEntryNestedPackage, "entry of nested", "A=2", "");
    Add(kEntryViewer, "viewer", "_X_=(1,2,3) KIND=(x z)", "text/html");
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

bool FilterStatus(StatusCode s) {
  return s == kFilterIncomplete || s == kFilterTrailingTokens || s == kFilterUnexpectedToken ||
         s == kFilterUnbalanced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fixture& f = Shared();
  HostAllocator* allocator = f.host.hostAllocator().get();
  // The first call parses and keeps the entries' lists; count after it.
  static const size_t kept = [&] {
    FilterSelection warm{};
    if (EntryFilterSelect(&f.package, nullptr, "A", 1, kNvAppendRows, allocator, &warm) != 0) std::abort();
    FilterSelectionFree(allocator, &warm);
    return f.host.hostAllocator().liveBlocks();
  }();

  FilterSelection selection{};
  StatusCode status = EntryFilterSelect(&f.package, nullptr, reinterpret_cast<const char*>(data),
                                        static_cast<int32_t>(size), kNvAppendRows, allocator, &selection);
  if (status != 0) {
    if (!FilterStatus(status)) std::abort();
    if (selection.count != 0 || selection.entries != nullptr || selection.positions != nullptr) std::abort();
  } else {
    if (selection.count < 0 || selection.count > f.package.entryCount) std::abort();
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
  if (f.host.hostAllocator().liveBlocks() != kept || f.host.taskAllocator().liveBlocks() != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  return 0;
}
