#pragma once
// Package and entry records for the writers' tests: zero-filled, owned
// by the arena, with texts that stay put. The writers only read them.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "package/records.h"

namespace zor::testing {

// The stand-in clock's time the event documents are sent at: 1 January
// 1961, 01:01:01.
inline constexpr double kSentAt = 366.0 * 86400 + 3661;

class RecordArena {
 public:
  // A zero-filled block of `size` bytes, 8-byte aligned.
  void* Block(int64_t size) {
    blocks_.push_back(std::make_unique<uint64_t[]>(static_cast<size_t>((size + 7) / 8)));
    return blocks_.back().get();
  }
  PackageRecord* Package() { return static_cast<PackageRecord*>(Block(sizeof(PackageRecord))); }
  // An entry of the type, appended to the package's list.
  template <typename T = EntryRecord>
  T* Entry(PackageRecord* package, uint32_t type) {
    auto* e = static_cast<EntryRecord*>(Block(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.flags = kEntryFlagsMade;
    EntryRecord** link = &package->firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = e;
    return reinterpret_cast<T*>(e);
  }
  // A text that lives as long as the arena; the length through `length`.
  char* Text(const std::string& text, int32_t* length = nullptr) {
    texts_.push_back(text);
    if (length != nullptr) *length = static_cast<int32_t>(text.size());
    return texts_.back().data();
  }
  HtmlFileRef* FileRef(const std::string& name, uint32_t kind, const std::string& url = {}) {
    auto* ref = static_cast<HtmlFileRef*>(Block(sizeof(HtmlFileRef)));
    SetFile(ref, name, kind, url);
    return ref;
  }
  void SetFile(HtmlFileRef* ref, const std::string& name, uint32_t kind, const std::string& url = {}) {
    ref->name = Text(name, &ref->nameLength);
    ref->nameKind = kind;
    if (!url.empty()) ref->url = Text(url, &ref->urlLength);
  }
  template <typename T>
  T** Array(const std::vector<T*>& items) {
    auto** array = static_cast<T**>(Block(static_cast<int64_t>(items.size()) * 8));
    for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
    return array;
  }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  std::deque<std::string> texts_;
};

}  // namespace zor::testing
