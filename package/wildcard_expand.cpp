// Body file name expansion.
#include "package/wildcard_expand.h"

#include <cstdint>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/message_types.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "package/entry_parts.h"

namespace zor {
namespace {

constexpr uint32_t kMessageBadPattern = 122;
constexpr uint32_t kMessageNoUrlPattern = 127;
constexpr int32_t kFirstCapacity = 20;
constexpr int32_t kNumberField = 64;
constexpr int32_t kMessageRoom = 324;
// The numbers of a series end here; a digit run's value is held at it.
constexpr int64_t kLastNumber = INT32_MAX;

// The pattern, its `*` and digits included, is in the session's
// characters; the digits are consecutive codes in each of its encodings.
bool IsDigit(const SessionCharacters& chars, char c) {
  const auto code = static_cast<uint8_t>(c);
  return code >= static_cast<uint8_t>(chars['0']) && code <= static_cast<uint8_t>(chars['9']);
}

// Start of the run of digits that ends just before `end`, or `end`.
int32_t DigitRunStart(const SessionCharacters& chars, const char* text, int32_t end) {
  int32_t start = end;
  while (start > 0 && IsDigit(chars, text[start - 1])) --start;
  return start;
}

// The value of a run of the session's digits, at most kLastNumber.
int64_t DigitRunValue(const SessionCharacters& chars, const char* digits, int32_t length) {
  int64_t value = 0;
  for (int32_t i = 0; i < length && value < kLastNumber; ++i)
    value = value * 10 + (static_cast<uint8_t>(digits[i]) - static_cast<uint8_t>(chars['0']));
  return value < kLastNumber ? value : kLastNumber;
}

// Formats message 659/122 with the text, attaches it to the failure and
// answers the failure.
StatusCode RefusePattern(const char* text, int32_t length) {
  char message[kMessageRoom];
  int64_t n = kqMessageFormat(message, kMessageRoom, kModuleMessageSet, kMessageBadPattern, length, text);
  kqStatusArgsSet(1, message, n, nullptr, 0, nullptr, 0, nullptr, 0);
  return kStatusBadWildcard;
}

void FreeItem(HostAllocator* a, HtmlFileRef* item) {
  if (item == nullptr) return;
  if (item->name != nullptr) HostFree(a, item->name, item->nameLength);
  if (item->url != nullptr) HostFree(a, item->url, item->urlLength);
  HostFree(a, item, sizeof(HtmlFileRef));
}

class Expansion {
 public:
  Expansion(HostAllocator* a, void* scope, HtmlEntry* entry) : a_(a), scope_(scope), entry_(entry) {
    std::memset(ref_, ' ', sizeof ref_);
  }

  // Loads the session's characters, then expands.
  StatusCode Run();
  // Trims the array to the items stored, releases the directory's
  // reference and listing and clears the pattern flag; a failed trim drops
  // every item and is the result when nothing failed before.
  StatusCode Finish(StatusCode status);

 private:
  // Makes one item named `name` in the directory, with the URL when given,
  // and stores it, growing the array when it is full.
  StatusCode AddItem(const char* name, int32_t nameLength, char* url, int32_t urlLength);
  StatusCode Resize(int32_t capacity);
  StatusCode Expand();

  SessionCharacters chars_;
  HostAllocator* a_;
  void* scope_;
  HtmlEntry* entry_;
  char ref_[kFileRefLength];
  void* listing_ = nullptr;
  HtmlFileRef** items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  bool made_ = false;  // the entry's item array is this expansion's
  char dir_[kHostPathMax];
  int32_t dirLength_ = kHostPathMax;
};

StatusCode Expansion::Resize(int32_t capacity) {
  void* moved = nullptr;
  StatusCode s = kqPoolRealloc(a_, items_, int64_t{capacity_} * 8, &moved, int64_t{capacity} * 8, 0);
  if (s != kStatusOk) return s;
  items_ = static_cast<HtmlFileRef**>(moved);
  capacity_ = capacity;
  return kStatusOk;
}

StatusCode Expansion::AddItem(const char* name, int32_t nameLength, char* url, int32_t urlLength) {
  auto* item = static_cast<HtmlFileRef*>(HostAllocate(a_, sizeof(HtmlFileRef), 2));
  if (item == nullptr) {
    if (url != nullptr) HostFree(a_, url, urlLength);
    return kStatusNoMemory;
  }
  std::memset(item, 0, sizeof(HtmlFileRef));
  item->url = url;
  item->urlLength = url != nullptr ? urlLength : 0;
  char path[kHostPathMax];
  int32_t pathLength = kHostPathMax;
  StatusCode s = kqPathBuild(path, &pathLength, name, nameLength, kBlankFileRef, dir_, dirLength_);
  if (s == kStatusOk) {
    item->name = JoinText(a_, path, pathLength);
    if (item->name == nullptr) s = kStatusNoMemory;
  }
  if (s == kStatusOk) {
    item->nameLength = pathLength;
    item->nameKind = kNameKindPath;
    if (count_ == capacity_) s = Resize(capacity_ * 2);
  }
  if (s != kStatusOk) {
    FreeItem(a_, item);
    return s;
  }
  items_[count_++] = item;
  return kStatusOk;
}

StatusCode Expansion::Run() {
  if (StatusCode s = chars_.Load(ModuleHost()->sessionEncoding->encodingId)) return s;
  return Expand();
}

StatusCode Expansion::Expand() {
  const auto asterisk = static_cast<uint8_t>(chars_['*']);
  const char* p = entry_->bodyPattern;
  int32_t pLength = entry_->bodyPatternLength;
  if (FindByte(p, pLength, asterisk) < 0) return kStatusOk;
  if (pLength > kHostPathMax) return RefusePattern(p, pLength);

  const char* u = entry_->bodyUrlPatternLength > 0 ? entry_->bodyUrlPattern : nullptr;
  int32_t uLength = u != nullptr ? entry_->bodyUrlPatternLength : 0;
  int32_t t = FindByte(u, uLength, asterisk);
  if (u == nullptr || t < 0) kqMessageIssue(kModuleMessageSet, kMessageNoUrlPattern, 0, nullptr);
  if (t == 0) return RefusePattern(u, uLength);
  // URL prefix: U before the digit run that ends at its `*`; suffix: U after it.
  int32_t urlPrefixLength = t > 0 ? DigitRunStart(chars_, u, t) : 0;

  char n[kHostPathMax];
  int32_t nLength = kHostPathMax;
  StatusCode s = kqPathSplit(n, &nLength, p, pLength, dir_, &dirLength_);
  if (s != kStatusOk) return s;
  int32_t star = FindByte(n, nLength, asterisk);
  if (star < 0) return kStatusOk;  // the `*` is in the directory part
  if (star == 1 && IsDigit(chars_, n[0])) return RefusePattern(p, pLength);
  const char* z = n + star + 1;
  int32_t zLength = nLength - star - 1;

  items_ = static_cast<HtmlFileRef**>(HostAllocate(a_, int64_t{kFirstCapacity} * 8, 2));
  made_ = true;
  if (items_ == nullptr) return kStatusNoMemory;
  std::memset(items_, 0, size_t{kFirstCapacity} * 8);
  capacity_ = kFirstCapacity;

  s = kqFileNameAssign(ref_, scope_, nullptr, dir_, dirLength_, 0);
  if (s == kStatusOk) s = kqDirectoryOpen(&listing_, ref_, scope_);
  if (s != kStatusOk) return s;

  // Numbering: a digit run before the `*` gives the base and the first number.
  int32_t baseLength = star;
  int64_t first = 1;
  if (star > 0 && IsDigit(chars_, n[star - 1])) {
    baseLength = DigitRunStart(chars_, n, star);
    first = DigitRunValue(chars_, n + baseLength, star - baseLength) + 1;
  }

  // The first item: the pattern without its `*`, whether or not it exists.
  char name[kHostPathMax];
  if (star + zLength > kHostPathMax) return RefusePattern(p, pLength);
  std::memcpy(name, n, static_cast<size_t>(star));
  std::memcpy(name + star, z, static_cast<size_t>(zLength));
  char* url = nullptr;
  int32_t urlLength = 0;
  if (u != nullptr) {
    urlLength = t > 0 ? uLength - 1 : uLength;
    url = t > 0 ? JoinText(a_, u, t, u + t + 1, uLength - t - 1) : JoinText(a_, u, uLength);
    if (url == nullptr && urlLength > 0) return kStatusNoMemory;
  }
  s = AddItem(name, star + zLength, url, urlLength);
  if (s != kStatusOk) return s;

  // The numbered series, until the first number without a file.
  for (int64_t number = first; number <= kLastNumber; ++number) {
    char field[kNumberField];
    if (IntToDecimalField(static_cast<int32_t>(number), field, kNumberField) != kStatusOk) return kStatusOk;
    int32_t digits = 0;
    int32_t at = 0;
    // IntToDecimalField blanks the field in ASCII.
    Justify(field, kNumberField, 'n', &digits, &at, kAsciiBlank);
    // The number in the session's digits, as the names and URLs hold them.
    chars_.Copy(field + at, digits, field + at);
    int32_t nameLength = baseLength + digits + zLength;
    if (nameLength > kHostPathMax) return RefusePattern(p, pLength);
    std::memcpy(name, n, static_cast<size_t>(baseLength));
    std::memcpy(name + baseLength, field + at, static_cast<size_t>(digits));
    std::memcpy(name + baseLength + digits, z, static_cast<size_t>(zLength));
    if (kqDirectoryMemberFind(listing_, name, nameLength, kBlankFileRef) != kStatusOk) return kStatusOk;
    url = nullptr;
    urlLength = 0;
    if (t > 0) {
      urlLength = urlPrefixLength + digits + (uLength - t - 1);
      url = JoinText(a_, u, urlPrefixLength, field + at, digits, u + t + 1, uLength - t - 1);
      if (url == nullptr) return kStatusNoMemory;
    }
    s = AddItem(name, nameLength, url, urlLength);
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

StatusCode Expansion::Finish(StatusCode status) {
  if (items_ != nullptr && count_ == 0) {
    HostFree(a_, items_, int64_t{capacity_} * 8);
    items_ = nullptr;
    capacity_ = 0;
  } else if (items_ != nullptr && count_ < capacity_) {
    StatusCode s = Resize(count_);
    if (s != kStatusOk) {
      for (int32_t i = 0; i < count_; ++i) FreeItem(a_, items_[i]);
      HostFree(a_, items_, int64_t{capacity_} * 8);
      items_ = nullptr;
      count_ = 0;
      if (status == kStatusOk) status = s;
    }
  }
  if (made_) {
    entry_->bodyItems = items_;
    entry_->bodyCount = count_;
  }
  if (listing_ != nullptr) kqDirectoryClose(listing_);
  if (AllBytesEqual(' ', ref_, kFileRefLength) == 0) kqFileNameDeassign(ref_, scope_);
  entry_->bodyPatternPending = 0;
  return status;
}

}  // namespace

StatusCode EntryWildcardExpand(HostAllocator* allocator, void* fileScope, HtmlEntry* entry) {
  Expansion expansion(allocator, fileScope, entry);
  return expansion.Finish(expansion.Run());
}

}  // namespace zor
