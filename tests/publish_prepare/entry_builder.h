#pragma once
// Builds engine-side entry records for tests: zero-filled records and
// texts allocated from one allocator, exactly as a producer stores them.
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_object.h"
#include "package/records.h"

namespace zor::testing {

class EntryBuilder {
 public:
  explicit EntryBuilder(HostAllocator* pool) : pool_(pool) {}

  template <typename T>
  T* Make(uint32_t type) {
    auto* e = static_cast<T*>(HostAllocate(pool_, EntryRecordSize(type), 2));
    std::memset(e, 0, static_cast<size_t>(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.flags = kEntryFlagsMade;
    return e;
  }
  // A counted text (one byte more and a NUL with `terminated`).
  char* Text(const std::string& text, int32_t* length, bool terminated = false) {
    auto* block = static_cast<char*>(HostAllocate(pool_, static_cast<int64_t>(text.size()) + (terminated ? 1 : 0), 0));
    std::memcpy(block, text.data(), text.size());
    if (terminated) block[text.size()] = '\0';
    *length = static_cast<int32_t>(text.size());
    return block;
  }
  void SetText(char** field, int32_t* length, const std::string& text, bool terminated = false) {
    *field = Text(text, length, terminated);
  }
  HtmlFileRef* FileRef(const std::string& name, uint32_t kind = kNameKindPath) {
    auto* ref = static_cast<HtmlFileRef*>(HostAllocate(pool_, sizeof(HtmlFileRef), 2));
    std::memset(ref, 0, sizeof(HtmlFileRef));
    SetText(&ref->name, &ref->nameLength, name);
    ref->nameKind = kind;
    return ref;
  }
  HtmlFileItem* FileItem(const std::string& name) {
    auto* item = static_cast<HtmlFileItem*>(HostAllocate(pool_, sizeof(HtmlFileItem), 2));
    std::memset(item, 0, sizeof(HtmlFileItem));
    SetText(&item->file.name, &item->file.nameLength, name);
    item->file.nameKind = kNameKindPath;
    return item;
  }
  template <typename Item>
  Item** Array(const std::vector<Item*>& items) {
    auto** array = static_cast<Item**>(HostAllocate(pool_, static_cast<int64_t>(items.size()) * 8, 2));
    for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
    return array;
  }
  HostAllocator* pool() { return pool_; }

 private:
  HostAllocator* pool_;
};

}  // namespace zor::testing
