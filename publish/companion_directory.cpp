// Companion directory expansion.
#include "publish/companion_directory.h"

#include <cstring>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/text.h"
#include "package/entry_parts.h"
#include "frame/session_characters.h"

namespace zor {
namespace {

constexpr int32_t kFirstCapacity = 5;

void FreeItem(HostAllocator* pool, HtmlFileItem* item) {
  if (item->file.name != nullptr) HostFree(pool, item->file.name, item->file.nameLength);
  if (item->file.url != nullptr) HostFree(pool, item->file.url, item->file.urlLength);
  HostFree(pool, item, sizeof(HtmlFileItem));
}

// The new items, collected apart from the entry's array until the listing
// has ended, so that a failure leaves the entry as it was.
class NewItems {
 public:
  explicit NewItems(HostAllocator* pool) : pool_(pool) {}
  ~NewItems() {
    for (int32_t i = 0; i < count_; ++i) FreeItem(pool_, items_[i]);
    if (items_ != nullptr) HostFree(pool_, items_, int64_t{capacity_} * 8);
  }

  StatusCode Append(HtmlFileItem* item) {
    if (count_ == capacity_) {
      if (capacity_ == 0) {
        items_ = static_cast<HtmlFileItem**>(HostAllocate(pool_, int64_t{kFirstCapacity} * 8, 2));
        if (items_ == nullptr) return kStatusNoMemory;
        std::memset(items_, 0, size_t{kFirstCapacity} * 8);
        capacity_ = kFirstCapacity;
      } else {
        void* moved = nullptr;
        StatusCode s = kqPoolRealloc(pool_, items_, int64_t{count_} * 8, &moved, int64_t{capacity_} * 16, 0);
        if (s != kStatusOk) return s;
        items_ = static_cast<HtmlFileItem**>(moved);
        capacity_ *= 2;
      }
    }
    items_[count_++] = item;
    return kStatusOk;
  }

  // Appends the items to the entry's companions, leaving its array exactly
  // as long as its count. On failure the entry is unchanged.
  StatusCode MoveInto(HtmlEntry* entry) {
    if (count_ == 0) return kStatusOk;
    int32_t old = entry->companions != nullptr ? entry->companionCount : 0;
    void* moved = nullptr;
    StatusCode s;
    if (old == 0) {
      // The collecting array becomes the entry's, trimmed to its count.
      s = count_ == capacity_ ? kStatusOk
                              : kqPoolRealloc(pool_, items_, int64_t{capacity_} * 8, &moved, int64_t{count_} * 8, 0);
      if (s != kStatusOk) return s;
      if (count_ != capacity_) items_ = static_cast<HtmlFileItem**>(moved);
      entry->companions = items_;
      entry->companionCount = count_;
    } else {
      s = kqPoolRealloc(pool_, entry->companions, int64_t{old} * 8, &moved, (int64_t{old} + count_) * 8, 0);
      if (s != kStatusOk) return s;
      auto** array = static_cast<HtmlFileItem**>(moved);
      std::memcpy(array + old, items_, size_t(count_) * 8);
      entry->companions = array;
      entry->companionCount = old + count_;
      HostFree(pool_, items_, int64_t{capacity_} * 8);
    }
    items_ = nullptr;
    count_ = capacity_ = 0;
    return kStatusOk;
  }

 private:
  HostAllocator* pool_;
  HtmlFileItem** items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The session's forms of the texts a URL is made with: GPATH_URL NONE
// stands for no prefix, and a slash joins prefix and member.
struct UrlCharacters {
  explicit UrlCharacters(const SessionCharacters& chars) : none(chars, "NONE"), slash(chars['/']) {}
  SessionLiteral none;
  char slash;
};

// Makes the item of one member file: its full path and, with a GPATH_URL,
// its URL.
StatusCode MakeItem(HostAllocator* pool, HtmlEntry* entry, const UrlCharacters& url, const char* member,
                    int32_t memberLength, HtmlFileItem** out) {
  char path[kHostPathMax];
  int32_t pathLength = kHostPathMax;
  StatusCode s = kqPathBuild(path, &pathLength, member, memberLength, kBlankFileRef, entry->gpath, entry->gpathLength);
  if (s != kStatusOk) return s;
  auto* item = static_cast<HtmlFileItem*>(HostAllocate(pool, sizeof(HtmlFileItem), 2));
  if (item == nullptr) return kStatusNoMemory;
  std::memset(item, 0, sizeof(HtmlFileItem));
  item->file.name = JoinText(pool, path, pathLength);
  if (item->file.name == nullptr) {
    FreeItem(pool, item);
    return kStatusNoMemory;
  }
  item->file.nameLength = pathLength;
  item->file.nameKind = kNameKindPath;
  int32_t prefixLength = entry->gpathUrlLength;
  if (prefixLength > 0) {
    const char* prefix = entry->gpathUrl;
    if (prefixLength == url.none.length() && kqKeywordCompare(prefix, url.none.text(), prefixLength) == 0)
      prefixLength = 0;
    bool slash = prefixLength > 0 && prefix[prefixLength - 1] != url.slash;
    item->file.url = JoinText(pool, prefix, prefixLength, &url.slash, slash ? 1 : 0, member, memberLength);
    if (item->file.url == nullptr) {
      FreeItem(pool, item);
      return kStatusNoMemory;
    }
    item->file.urlLength = prefixLength + (slash ? 1 : 0) + memberLength;
  }
  *out = item;
  return kStatusOk;
}

// Reads the listing to its end, collecting one item per file.
StatusCode ReadListing(HostAllocator* pool, HtmlEntry* entry, const UrlCharacters& url, void* listing,
                       NewItems& items) {
  for (;;) {
    DirectoryMemberInfo info[kDirectoryInfoRecords];
    std::memset(info, 0, sizeof info);
    char member[kHostPathMax];
    int32_t memberLength = 0;
    int64_t unused = 0;
    void* memberWord = nullptr;
    StatusCode s = kqDirectoryRead(&memberWord, listing, member, &memberLength, &unused, 9, info);
    if ((s & kStatusCompareMask) == kStatusEndOfListing) return kStatusOk;
    if (s != kStatusOk) return s;
    if ((info[0].kindFlags & kMemberIsFile) == 0) continue;
    HtmlFileItem* item = nullptr;
    s = MakeItem(pool, entry, url, member, memberLength, &item);
    if (s != kStatusOk) return s;
    s = items.Append(item);
    if (s != kStatusOk) {
      FreeItem(pool, item);
      return s;
    }
  }
}

}  // namespace

StatusCode ExpandCompanionDirectory(HostAllocator* pool, void* fileScope, HtmlEntry* entry) {
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  const UrlCharacters url(chars);
  char ref[kFileRefLength];
  std::memset(ref, ' ', sizeof ref);
  StatusCode s = kqFileNameAssign(ref, fileScope, nullptr, entry->gpath, entry->gpathLength, 0);
  if (s != kStatusOk) return s;
  void* listing = nullptr;
  s = kqDirectoryOpen(&listing, ref, fileScope);
  if (s != kStatusOk) {
    kqFileNameDeassign(ref, fileScope);
    return s;
  }
  NewItems items(pool);
  s = ReadListing(pool, entry, url, listing, items);
  kqDirectoryClose(listing);
  kqFileNameDeassign(ref, fileScope);
  // Any failure keeps the entry as it was, GPATH included, and frees the
  // items made so far: the next expansion lists the whole directory again,
  // so no file is appended twice.
  if (s != kStatusOk) return s;
  s = items.MoveInto(entry);
  if (s != kStatusOk) return s;
  if (entry->gpath != nullptr) HostFree(pool, entry->gpath, entry->gpathLength);
  if (entry->gpathUrl != nullptr) HostFree(pool, entry->gpathUrl, entry->gpathUrlLength);
  entry->gpath = nullptr;
  entry->gpathLength = 0;
  entry->gpathUrl = nullptr;
  entry->gpathUrlLength = 0;
  return kStatusOk;
}

}  // namespace zor
