// Body items and companions of an HTML entry: listing them with their URLs
// and sniffed encodings (and MIME types), expanding the companion
// directory, and adding companions. The shared record is read and written
// with the package's lock held (html_entry.h).
#include <cstring>
#include <string>

#include "frame/session_characters.h"
#include "frame/text.h"
#include "htmlentry/html_entry.h"
#include "frame/value_results.h"
#include "package/entry_parts.h"
#include "publish/charset_sniffer.h"
#include "publish/companion_directory.h"

namespace zor {

// Returns the text a sniff falls back on: the instance's own copied encoding name when it has any
// characters, otherwise what HtmlEntryFallback reads from the record. The returned pointer points
// into the instance or record and is not a copy.
void HtmlFallbackEncoding(const HtmlEntryInstance* instance, const char** text, int32_t* length) {
  const int64_t own = CStringLength(instance->encoding);
  if (own > 0) {
    *text = instance->encoding;
    *length = static_cast<int32_t>(own);
    return;
  }
  HtmlEntryFallback(HtmlRecordOf(instance), text, length);
}

// Sniffs a file through a reference that is already assigned, writing charset, length, offset and
// sniff word into `file`. It does not check for a cached charset itself; the open path calls it
// only when charsetLength is 0.
StatusCode SniffHtmlFileByReference(ComponentImpl* component, const char* fileRef, HtmlFileRef* file) {
  const char* fallback = nullptr;
  int32_t fallbackLength = 0;
  HtmlFallbackEncoding(HtmlEntryOf(component), &fallback, &fallbackLength);
  return CharsetSniffer(component->memory->allocator, fileRef, fallback, fallbackLength, &file->charset,
                        &file->charsetLength, &file->charsetOffset, &file->sniffWord);
}

// Sniffs by name and returns 0 without work once a charset is cached (charsetLength non-zero), so
// repeated listings sniff a file only until a result is stored. A negative nameLength is trimmed
// as length 0.
StatusCode SniffHtmlFile(ComponentImpl* component, HtmlFileRef* file, char blank) {
  // A file without a name (or with blanks only) cannot be reached: its
  // encoding stays empty rather than failing every listing.
  if (file->charsetLength != 0 || file->name == nullptr ||
      TrimmedLength(file->name, static_cast<uint64_t>(file->nameLength > 0 ? file->nameLength : 0), blank) == 0)
    return 0;
  const char* fallback = nullptr;
  int32_t fallbackLength = 0;
  HtmlFallbackEncoding(HtmlEntryOf(component), &fallback, &fallbackLength);
  return SniffNamedFile(component->memory->allocator, component->memory, file->name, file->nameLength,
                        file->nameKind, fallback, fallbackLength, &file->charset, &file->charsetLength,
                        &file->charsetOffset, &file->sniffWord);
}

namespace {

// ---------------------------------------------------------------- listings
// The arrays of one listing: made in the order encoding, url, MIME type;
// on failure freed url first; handed out together on success.
class Listing {
 public:
  // `withMime` decides whether Make creates the third array; ListFiles passes true exactly when
  // the caller asked for MIME types.
  Listing(CallContext* context, bool withMime) : context_(context), withMime_(withMime) {}
  // Frees whatever arrays the listing still holds, so an early return from ListFiles drops partial
  // results; after HandOut the pointers are null and the handed-out arrays survive.
  ~Listing() {
    HostStringArrayDestroy(context_, url_);
    HostStringArrayDestroy(context_, encoding_);
    HostStringArrayDestroy(context_, mime_);
  }
  // Copying is deleted because two copies would free the same arrays twice.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Creates the arrays in the order encoding, url, MIME and stops at the first failure; arrays
  // already made are left for the destructor.
  StatusCode Make(int32_t count) {
    StatusCode status = HostStringArray(context_, count, &encoding_);
    if (status == 0) status = HostStringArray(context_, count, &url_);
    if (status == 0 && withMime_) status = HostStringArray(context_, count, &mime_);
    return status;
  }
  // Element i of one array: a string of the text's exact length.
  StatusCode Set(ValueArray* array, int32_t i, const char* text, int32_t length) {
    char* made = nullptr;
    StatusCode status = HostStringCopy(context_, text, length, &made);
    // The cell is written only when the copy succeeded.
    if (status == 0) ValueArrayCell(array, static_cast<uint32_t>(i), 0) = made;
    return status;
  }
  ValueArray* url() { return url_; }
  ValueArray* encoding() { return encoding_; }
  ValueArray* mime() { return mime_; }
  // Gives ownership of all held arrays to the caller. `mime` may be null, and then mime_ was never
  // created, so nothing is dropped.
  void HandOut(ValueArray** url, ValueArray** encoding, ValueArray** mime) {
    *url = url_;
    *encoding = encoding_;
    if (mime != nullptr) *mime = mime_;
    url_ = encoding_ = mime_ = nullptr;
  }

 private:
  CallContext* context_;
  bool withMime_;
  ValueArray* url_ = nullptr;
  ValueArray* encoding_ = nullptr;
  ValueArray* mime_ = nullptr;
};

// Lists `count` files, file i given by `fileAt(i)` (null: an empty slot,
// listed with empty texts) and its MIME type by `mimeAt(i)`.
template <typename FileAt, typename MimeAt>
StatusCode ListFiles(ComponentImpl* component, CallContext* context, int32_t count, FileAt fileAt, MimeAt mimeAt,
                     ValueArray** url, ValueArray** encoding, ValueArray** mime) {
  // The session characters are loaded first because SniffHtmlFile needs the session's blank to
  // spot names made only of blanks.
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return ContextFail(context, loaded);
  Listing listing(context, mime != nullptr);
  StatusCode status = listing.Make(count);
  if (status != 0) return status;
  // Each row fills url, then sniffs, then encoding, then MIME. Any failure returns at once and the
  // Listing destructor frees every array, so the caller's outputs stay untouched. Charsets sniffed
  // before the failure stay cached in the record.
  for (int32_t i = 0; i < count; ++i) {
    HtmlFileRef* file = fileAt(i);
    status = file != nullptr ? listing.Set(listing.url(), i, file->url, file->urlLength)
                             : listing.Set(listing.url(), i, nullptr, 0);
    if (status != 0) return status;
    if (file != nullptr) {
      status = SniffHtmlFile(component, file, chars[' ']);
      // Sniffer and charset conversion failures go through ContextFail, while HostStringCopy
      // statuses are returned as they are.
      if (status != 0) return ContextFail(context, status);
    }
    // The charset is kept as the transports read it; the client reads it
    // in the session's characters.
    std::string charset;
    if (file != nullptr) {
      status = CharsetAsSessionText(file->charset, file->charsetLength, &charset);
      if (status != 0) return ContextFail(context, status);
    }
    // Without a file or a cached charset the string is empty, so the row's encoding is an empty
    // string.
    status = listing.Set(listing.encoding(), i, charset.data(), static_cast<int32_t>(charset.size()));
    if (status != 0) return status;
    if (mime != nullptr) {
      const char* text = nullptr;
      int32_t length = 0;
      // mimeAt is called only when a MIME array exists.
      mimeAt(i, &text, &length);
      status = listing.Set(listing.mime(), i, text, length);
      if (status != 0) return status;
    }
  }
  // The outputs are written only here, after every row has succeeded.
  listing.HandOut(url, encoding, mime);
  return 0;
}

StatusCode ListCompanionFiles(ComponentImpl* component, CallContext* context, ValueArray** url,
                              ValueArray** encoding, ValueArray** mime) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  HtmlEntry* record = HtmlRecordOf(instance);
  // The companion directory is expanded into the record first, under the same lock, so the count
  // and array read below already include what the expansion added.
  if (record->gpathLength != 0) {
    StatusCode status = ExpandCompanionDirectory(component->memory->allocator, component->memory, record);
    if (status != 0) return ContextFail(context, status);
  }
  // With no companions array every slot reads as empty while companionCount still sets the rows;
  // for example, a count of 3 with a null array lists three rows of empty texts.
  auto item = [record](int32_t i) -> HtmlFileItem* {
    return record->companions != nullptr ? record->companions[i] : nullptr;
  };
  return ListFiles(
      component, context, record->companionCount,
      [&](int32_t i) -> HtmlFileRef* {
        HtmlFileItem* companion = item(i);
        return companion != nullptr ? &companion->file : nullptr;
      },
      [&](int32_t i, const char** text, int32_t* length) {
        HtmlFileItem* companion = item(i);
        *text = companion != nullptr ? companion->mimeType : nullptr;
        *length = companion != nullptr && companion->mimeType != nullptr ? companion->mimeTypeLength : 0;
      },
      url, encoding, mime);
}

// ---------------------------------------------------------------- adding companions
// Element j of an input array (1 column).
const char* TextAt(ValueArray* array, uint32_t j) {
  return static_cast<const char*>(ValueArrayCell(array, j, 0));
}
int32_t IntegerAt(ValueArray* array, uint32_t j) {
  // The cell holds the integer in a pointer-sized slot; only its low 32 bits are kept.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(ValueArrayCell(array, j, 0)));
}
// The rows of an input array that hold an element: none for an absent
// array, and none for rows without a column (a client's n x 0 array).
uint32_t RowsHeld(const ValueArray* array) {
  // For example, a 5 x 0 array counts as 0 rows, so it matches an absent name array.
  return array != nullptr && array->columns != 0 && array->elements != nullptr ? array->rows : 0;
}

// A copy of the NUL-terminated text without its trailing blanks (the
// session's) into (text, length); an empty or absent text stays (null, 0).
// False when the copy cannot be allocated.
bool TrimmedCopy(HostAllocator* allocator, const char* source, char blank, char** text, int32_t* length) {
  // The length is measured up to the NUL and then trimmed; for example, "ab  " with a space blank
  // gives 2, and two bytes are copied. The copy has no NUL, so its length field carries its end.
  const auto trimmed =
      static_cast<int32_t>(TrimmedLength(source, static_cast<uint64_t>(CStringLength(source)), blank));
  // A text that trims to nothing allocates nothing and leaves (text, length) as they were.
  if (trimmed == 0) return true;
  auto* copy = static_cast<char*>(HostAllocate(allocator, trimmed, 0x2000));
  if (copy == nullptr) return false;
  std::memcpy(copy, source, static_cast<size_t>(trimmed));
  *text = copy;
  *length = trimmed;
  return true;
}

// Frees the file reference's parts, then the MIME text, then the item itself.
void FreeCompanion(HostAllocator* allocator, HtmlFileItem* item) {
  FreeFileRef(allocator, item->file);
  FreeTextIfSet(allocator, item->mimeType, item->mimeTypeLength);
  HostFree(allocator, item, sizeof(HtmlFileItem));
}

StatusCode AddCompanionFiles(ComponentImpl* component, CallContext* context, ValueArray* type, ValueArray* name,
                             ValueArray* url, ValueArray* mime) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  // Read-only entries are refused before the inputs are checked.
  if (instance->readOnly != 0) return ContextFail(context, kStatusEntryReadOnly);
  // Type and name are required and must agree in rows. URL and MIME may be shorter or absent: with
  // n = 3 and a 1-row URL array, only the first new companion gets a URL.
  if (type == nullptr || name == nullptr || RowsHeld(type) != RowsHeld(name))
    return ContextFail(context, kStatusTypeAndNameCountsDiffer);
  const uint32_t n = RowsHeld(name);
  // Nothing to add returns before the lock is taken.
  if (n == 0) return 0;
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return ContextFail(context, loaded);
  const char blank = chars[' '];

  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  HtmlEntry* record = HtmlRecordOf(instance);
  HostAllocator* allocator = component->memory->allocator;
  const int32_t old = record->companionCount;
  // The total is counted in 64 bits; each slot of the new array is one 8-byte pointer.
  const int64_t total = int64_t{old} + n;
  auto** array = static_cast<HtmlFileItem**>(HostAllocate(allocator, total * 8, 0x2002));
  if (array == nullptr) return ContextFail(context, kStatusNoMemory);
  // Only the pointers are copied, so the old items are shared by both arrays until the old array
  // is freed.
  if (old > 0 && record->companions != nullptr)
    std::memcpy(array, record->companions, static_cast<size_t>(old) * 8);

  bool made = true;
  uint32_t j = 0;
  // The loop ends at the first allocation failure, either of an item or of one of its texts.
  for (; j < n && made; ++j) {
    auto* item = static_cast<HtmlFileItem*>(HostAllocate(allocator, sizeof(HtmlFileItem), 0x2002));
    if (item == nullptr) {
      made = false;
      break;
    }
    array[old + j] = item;
    // A non-zero type makes the name a path; zero makes it a file reference name.
    item->file.nameKind = IntegerAt(type, j) != 0 ? kNameKindPath : kNameKindFileRef;
    made = TrimmedCopy(allocator, TextAt(name, j), blank, &item->file.name, &item->file.nameLength);
    if (made && j < RowsHeld(url))
      made = TrimmedCopy(allocator, TextAt(url, j), blank, &item->file.url, &item->file.urlLength);
    if (made && j < RowsHeld(mime))
      made = TrimmedCopy(allocator, TextAt(mime, j), blank, &item->mimeType, &item->mimeTypeLength);
  }
  if (!made) {
    // Everything made so far goes; the entry keeps its companions.
    for (uint32_t k = 0; k < n; ++k)
      if (HtmlFileItem* item = array[old + k]) FreeCompanion(allocator, item);
    HostFree(allocator, array, total * 8);
    return ContextFail(context, kStatusNoMemory);
  }
  // Only on success does the old array go, freed with its old size; for example, 2 old and 3 new
  // companions give a 5-slot array of 40 bytes, replacing a 16-byte one.
  if (record->companions != nullptr) HostFree(allocator, record->companions, int64_t{old} * 8);
  record->companions = array;
  record->companionCount = static_cast<int32_t>(total);
  return 0;
}

}  // namespace

// Body items are listed without MIME types; slot i is bodyItems[i] itself, and a null array lists
// bodyCount empty rows.
StatusCode ResultPackageHTMLEntryLogicListBodyItems(ComponentImpl* component, CallContext* context, ValueArray** url,
                                                    ValueArray** encoding) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  HtmlEntry* record = HtmlRecordOf(instance);
  return ListFiles(
      component, context, record->bodyCount,
      [record](int32_t i) { return record->bodyItems != nullptr ? record->bodyItems[i] : nullptr; },
      [](int32_t, const char**, int32_t*) {}, url, encoding, nullptr);
}

StatusCode ResultPackageHTMLEntryLogicListCompanions(ComponentImpl* component, CallContext* context,
                                                     ValueArray** url, ValueArray** encoding) {
  // The same listing as the _2 variant, without the MIME array.
  return ListCompanionFiles(component, context, url, encoding, nullptr);
}

StatusCode ResultPackageHTMLEntryLogicListCompanions_2(ComponentImpl* component, CallContext* context,
                                                       ValueArray** url, ValueArray** encoding,
                                                       ValueArray** mimeType) {
  // Also returns each companion's MIME type, empty where none was stored.
  return ListCompanionFiles(component, context, url, encoding, mimeType);
}

StatusCode ResultPackageHTMLEntryLogicAddCompanions(ComponentImpl* component, CallContext* context,
                                                    ValueArray* type, ValueArray* name, ValueArray* url) {
  // Companions added here get no MIME type.
  return AddCompanionFiles(component, context, type, name, url, nullptr);
}

StatusCode ResultPackageHTMLEntryLogicAddCompanions_2(ComponentImpl* component, CallContext* context,
                                                      ValueArray* type, ValueArray* name, ValueArray* url,
                                                      ValueArray* mimeType) {
  // Like AddCompanions, but row j of mimeType, where present, becomes companion j's MIME type.
  return AddCompanionFiles(component, context, type, name, url, mimeType);
}

}  // namespace zor
