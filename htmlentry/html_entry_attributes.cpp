// The read-only attributes of an HTML entry: index, description, name/value
// text and pairs, and the included flag, URL and cached encoding of its
// frame, contents and page. Everything read from the shared record is read
// with the package's lock held (html_entry.h).
#include <cstring>
#include <string>

#include "frame/value_array.h"
#include "htmlentry/html_entry.h"
#include "frame/value_results.h"
#include "package/name_value.h"
#include "publish/charset_sniffer.h"

namespace zor {
namespace {

// Name/value pairs: a kept list is read as it is; a text is parsed once
// into the list the record keeps (in text order).
constexpr uint32_t kPairsFromText = kNvAppendRows;
constexpr uint32_t kPairsFromKeptList = kNvAppendRows | kNvWithExisting;

// A string result holding the bytes the record reads at `field` (text,
// length), copied while the record is held.
template <typename Field>
StatusCode RecordText(ComponentImpl* component, CallContext* context, char** out, Field field) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  const char* text = nullptr;
  int32_t length = 0;
  field(HtmlRecordOf(instance), &text, &length);
  return HostStringCopy(context, text, length, out);
}

// Whether the file (frame, contents or page) has a name.
template <typename File>
StatusCode Included(ComponentImpl* component, uint8_t* out, File file) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  *out = file(HtmlRecordOf(instance)).nameLength != 0 ? 1 : 0;
  return 0;
}

HtmlFileRef& Frame(HtmlEntry* e) { return e->frame; }
HtmlFileRef& Contents(HtmlEntry* e) { return e->contents; }
HtmlFileRef& Page(HtmlEntry* e) { return e->page; }

// The cached charset of the file (frame, contents or page) as a string
// result in the session's characters; the record keeps it as the
// transports read it.
template <HtmlFileRef& (*File)(HtmlEntry*)>
StatusCode EncodingOf(ComponentImpl* component, CallContext* context, char** out) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  std::string charset;
  {
    HtmlRecordScope held(instance);
    if (held.status() != 0) return held.status();
    const HtmlFileRef& file = File(HtmlRecordOf(instance));
    if (StatusCode status = CharsetAsSessionText(file.charset, file.charsetLength, &charset))
      return ContextFail(context, status);
  }
  return HostStringCopy(context, charset.data(), static_cast<int64_t>(charset.size()), out);
}
template <HtmlFileRef& (*File)(HtmlEntry*)>
void UrlOf(HtmlEntry* e, const char** text, int32_t* length) {
  *text = File(e).url;
  *length = File(e).urlLength;
}

}  // namespace

StatusCode ResultPackageHTMLEntryLogicIndexGet(ComponentImpl* component, CallContext*, int32_t* out) {
  *out = HtmlEntryOf(component)->index;
  return 0;
}

StatusCode ResultPackageHTMLEntryLogicDescriptionGet(ComponentImpl* component, CallContext* context, char** out) {
  return RecordText(component, context, out, [](HtmlEntry* e, const char** text, int32_t* length) {
    *text = e->head.description;
    *length = e->head.descriptionLength;
  });
}

StatusCode ResultPackageHTMLEntryLogicNameValuesGet(ComponentImpl* component, CallContext* context, char** out) {
  return RecordText(component, context, out, [](HtmlEntry* e, const char** text, int32_t* length) {
    *text = e->head.nameValue;
    *length = e->head.nameValueLength;
  });
}

StatusCode ResultPackageHTMLEntryLogicGetNameValuePairs(ComponentImpl* component, CallContext* context,
                                                        ValueArray** out) {
  *out = nullptr;
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  HtmlRecordScope held(instance);
  if (held.status() != 0) return held.status();
  EntryHead& head = instance->entry->head;
  if (head.nameValueLength == 0) {
    ValueServiceScope scope(context);
    return kqMatrixCreate(context, 0, kValueTypeString, 0, 0, 0, out);
  }
  HostAllocator* allocator = component->memory->allocator;
  if (head.nameValueList != nullptr)
    return NameValuePairsToArray(&head.nameValueList, nullptr, &head.nameValueLength, kPairsFromKeptList, allocator,
                                 out, context);
  return NameValuePairsToArray(&head.nameValueList, head.nameValue, &head.nameValueLength, kPairsFromText, allocator,
                               out, context);
}

StatusCode ResultPackageHTMLEntryLogicFrameIncludedGet(ComponentImpl* component, CallContext*, uint8_t* out) {
  return Included(component, out, &Frame);
}
StatusCode ResultPackageHTMLEntryLogicFrameEncodingGet(ComponentImpl* component, CallContext* context, char** out) {
  return EncodingOf<Frame>(component, context, out);
}
StatusCode ResultPackageHTMLEntryLogicFrameURLGet(ComponentImpl* component, CallContext* context, char** out) {
  return RecordText(component, context, out, &UrlOf<Frame>);
}
StatusCode ResultPackageHTMLEntryLogicContentsIncludedGet(ComponentImpl* component, CallContext*, uint8_t* out) {
  return Included(component, out, &Contents);
}
StatusCode ResultPackageHTMLEntryLogicContentsEncodingGet(ComponentImpl* component, CallContext* context,
                                                          char** out) {
  return EncodingOf<Contents>(component, context, out);
}
StatusCode ResultPackageHTMLEntryLogicContentsURLGet(ComponentImpl* component, CallContext* context, char** out) {
  return RecordText(component, context, out, &UrlOf<Contents>);
}
StatusCode ResultPackageHTMLEntryLogicPageIncludedGet(ComponentImpl* component, CallContext*, uint8_t* out) {
  return Included(component, out, &Page);
}
StatusCode ResultPackageHTMLEntryLogicPageEncodingGet(ComponentImpl* component, CallContext* context, char** out) {
  return EncodingOf<Page>(component, context, out);
}
StatusCode ResultPackageHTMLEntryLogicPageURLGet(ComponentImpl* component, CallContext* context, char** out) {
  return RecordText(component, context, out, &UrlOf<Page>);
}

}  // namespace zor
