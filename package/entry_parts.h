#pragma once
// The texts of package and entry records, copied into and freed from the
// package's allocator, and the release of the parts an entry record owns,
// shared by the package model's and the publishing engine's releases.
// A text is freed with the length it was stored with (one byte more for a
// NUL-terminated text).
#include <cstdint>
#include <cstring>

#include "frame/host_object.h"
#include "frame/text.h"
#include "package/records.h"

namespace zor {

// A new text (flags 0, exact length) of up to three pieces joined; null
// when it cannot be allocated.
inline char* JoinText(HostAllocator* a, const char* p1, int32_t n1, const char* p2 = nullptr, int32_t n2 = 0,
                      const char* p3 = nullptr, int32_t n3 = 0) {
  auto* text = static_cast<char*>(HostAllocate(a, int64_t{n1} + n2 + n3, 0));
  if (text == nullptr) return nullptr;
  if (n1 > 0) std::memcpy(text, p1, static_cast<size_t>(n1));
  if (n2 > 0) std::memcpy(text + n1, p2, static_cast<size_t>(n2));
  if (n3 > 0) std::memcpy(text + n1 + n2, p3, static_cast<size_t>(n3));
  return text;
}

// A copy of a counted text when its length is not zero and it is set, in
// *text and *textLength; with `terminated` the copy gets a NUL and a block
// one byte longer. Otherwise the fields are left as they are. False when
// the copy cannot be allocated.
inline bool CopyCountedText(HostAllocator* a, const char* source, int32_t length, char** text, int32_t* textLength,
                            bool terminated = false) {
  if (length == 0 || source == nullptr) return true;
  int64_t size = int64_t{length} + (terminated ? 1 : 0);
  constexpr uint32_t kTextBlockFlags = 0x2000;
  auto* block = static_cast<char*>(HostAllocate(a, size, kTextBlockFlags));
  if (block == nullptr) return false;
  std::memcpy(block, source, static_cast<size_t>(length));
  if (terminated) block[length] = '\0';
  *text = block;
  *textLength = length;
  return true;
}

// Frees a text whose pointer is set, whatever its length, with its length
// (one byte more when `terminated`). The pointer is left as it is.
inline void FreeTextIfSet(HostAllocator* a, char* text, int32_t length, bool terminated = false) {
  if (text == nullptr) return;
  HostFree(a, text, int64_t{length} + (terminated ? 1 : 0));
}

// Frees a text only when it is set with a length above 0, and clears the
// pointer either way.
inline void FreeNonEmptyTextAndClear(HostAllocator* a, char*& text, int32_t length) {
  if (text != nullptr && length > 0) HostFree(a, text, length);
  text = nullptr;
}

// Replaces a stored text (the earlier one freed, the fields cleared) with
// a copy of a NUL-terminated value without its trailing blanks (the
// session's blank: a host pads a text with its own), itself NUL-terminated
// when asked; a null, empty or all-blank value stores nothing. False when
// the copy cannot be allocated.
inline bool StoreText(HostAllocator* a, const char* value, char blank, char** text, int32_t* length,
                      bool terminated = false) {
  FreeTextIfSet(a, *text, *length, terminated);
  *text = nullptr;
  *length = 0;
  const auto n = static_cast<int32_t>(TrimmedLength(value, static_cast<uint64_t>(CStringLength(value)), blank));
  return CopyCountedText(a, value, n, text, length, terminated);
}

// The name, URL and charset of a file reference.
inline void FreeFileRef(HostAllocator* a, HtmlFileRef& ref) {
  FreeTextIfSet(a, ref.name, ref.nameLength);
  FreeTextIfSet(a, ref.url, ref.urlLength);
  FreeTextIfSet(a, ref.charset, ref.charsetLength);
}

// The body items and companions with their arrays (count x 8 bytes; null
// slots skipped), the frame, contents and page, the NESTED_NAME, the body
// patterns, GPATH and GPATH_URL of an HTML entry. Its encoding text is not
// freed here: inside a package object producers outside own it.
inline void FreeHtmlParts(HostAllocator* a, HtmlEntry* e) {
  FreeTextIfSet(a, e->nestedName, e->nestedNameLength, true);
  if (e->bodyItems != nullptr) {
    for (int32_t i = 0; i < e->bodyCount; ++i) {
      if (HtmlFileRef* item = e->bodyItems[i]) {
        FreeFileRef(a, *item);
        HostFree(a, item, sizeof(HtmlFileRef));
      }
    }
    HostFree(a, e->bodyItems, int64_t{e->bodyCount} * 8);
  }
  FreeFileRef(a, e->frame);
  FreeFileRef(a, e->contents);
  FreeFileRef(a, e->page);
  if (e->companions != nullptr) {
    for (int32_t i = 0; i < e->companionCount; ++i) {
      if (HtmlFileItem* item = e->companions[i]) {
        FreeFileRef(a, item->file);
        FreeTextIfSet(a, item->mimeType, item->mimeTypeLength);
        HostFree(a, item, sizeof(HtmlFileItem));
      }
    }
    HostFree(a, e->companions, int64_t{e->companionCount} * 8);
  }
  FreeTextIfSet(a, e->bodyPattern, e->bodyPatternLength);
  FreeTextIfSet(a, e->bodyUrlPattern, e->bodyUrlPatternLength);
  FreeTextIfSet(a, e->gpath, e->gpathLength);
  FreeTextIfSet(a, e->gpathUrl, e->gpathUrlLength);
  FreeTextIfSet(a, e->carriedEncoding, e->carriedEncodingLength);
}

}  // namespace zor
