#pragma once
// Release of the parts an entry record owns, shared by the package model's
// and the publishing engine's entry releases. Every text is freed with
// the length it was stored with (one byte more for a NUL-terminated text)
// when its pointer is set.
#include <cstdint>

#include "frame/host_object.h"
#include "package/records.h"

namespace zor {

inline void FreeText(HostAllocator* a, char* text, int32_t length, bool terminated = false) {
  if (text == nullptr) return;
  HostFree(a, text, int64_t{length} + (terminated ? 1 : 0));
}

// The name, URL and charset of a file reference.
inline void FreeFileRef(HostAllocator* a, HtmlFileRef& ref) {
  FreeText(a, ref.name, ref.nameLength);
  FreeText(a, ref.url, ref.urlLength);
  FreeText(a, ref.charset, ref.charsetLength);
}

// The body items and companions with their arrays (count x 8 bytes; null
// slots skipped), the frame, contents and page, the NESTED_NAME, the body
// patterns, GPATH and GPATH_URL of an HTML entry. Its encoding text is not
// freed here: inside a package object producers outside own it.
inline void FreeHtmlParts(HostAllocator* a, HtmlEntry* e) {
  FreeText(a, e->nestedName, e->nestedNameLength, true);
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
        FreeText(a, item->mimeType, item->mimeTypeLength);
        HostFree(a, item, sizeof(HtmlFileItem));
      }
    }
    HostFree(a, e->companions, int64_t{e->companionCount} * 8);
  }
  FreeText(a, e->bodyPattern, e->bodyPatternLength);
  FreeText(a, e->bodyUrlPattern, e->bodyUrlPatternLength);
  FreeText(a, e->gpath, e->gpathLength);
  FreeText(a, e->gpathUrl, e->gpathUrlLength);
}

}  // namespace zor
