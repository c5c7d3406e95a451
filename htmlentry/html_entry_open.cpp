// Opening one file of an HTML entry as a stream of the outside stream
// class: the frame, the contents, the page, a body item or a companion.
//
// The file gets an 8-character file reference (its own name, a temporary
// reference of its path, or one its package's transport supplies for a
// file stored without a name), is sniffed for its charset when that is not
// cached yet, and a new stream is made, tracked by the package and handed
// everything in one StreamOpenRecord. The shared record is read under the
// package's lock, which is given up again before the stream is made: the
// package's TrackStream and the stream's own methods take the package's
// lock themselves.
#include <cstring>
#include <string>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/session_characters.h"
#include "frame/stream_open_record.h"
#include "frame/text.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "frame/value_results.h"
#include "htmlentry/html_entry.h"
#include "publish/charset_sniffer.h"

namespace zor {
namespace {

enum class EntryFile { kFrame, kContents, kPage, kBodyItem, kCompanion };

// The file the open is for: 0 and *file (null for an empty slot), or the
// status of an index outside the list.
StatusCode FindFile(HtmlEntry* record, EntryFile which, int64_t index, HtmlFileRef** file) {
  *file = nullptr;
  switch (which) {
    case EntryFile::kFrame:
      *file = &record->frame;
      return 0;
    case EntryFile::kContents:
      *file = &record->contents;
      return 0;
    case EntryFile::kPage:
      *file = &record->page;
      return 0;
    case EntryFile::kBodyItem:
      if (index < 0 || index >= record->bodyCount) return kStatusEntryFileMissing;
      if (record->bodyItems != nullptr) *file = record->bodyItems[index];
      return 0;
    case EntryFile::kCompanion:
      if (index < 0 || index >= record->companionCount) return kStatusEntryFileMissing;
      if (record->companions != nullptr && record->companions[index] != nullptr)
        *file = &record->companions[index]->file;
      return 0;
  }
  return kStatusEntryFileMissing;
}

// The AssignEntryFile operation of the package's source, or null.
decltype(RetrieveVector::assignEntryFile) SourceAssign(const HtmlEntryInstance* instance) {
  return instance->source != nullptr ? instance->source->retrieve.vector.assignEntryFile : nullptr;
}

// One open: the record handed to the stream, and what the method still
// holds of it until the stream takes it over.
class StreamOpening {
 public:
  StreamOpening(ComponentImpl* component, CallContext* context) : component_(component), context_(context) {}
  ~StreamOpening() {
    FreeStrings();
    ReleaseReference();
  }
  StreamOpening(const StreamOpening&) = delete;
  StreamOpening& operator=(const StreamOpening&) = delete;

  StreamOpenRecord& record() { return record_; }
  MemoryContext* memory() const { return component_->memory; }

  // The record's reference is a temporary one this method must release
  // unless the stream takes it; the stream is told to release it itself.
  void HoldReference() {
    temporary_ = true;
    record_.owner = memory();
  }
  // From the stream's method 6 on, the strings and the reference are its.
  void HandOver() {
    temporary_ = false;
    stringsHeld_ = false;
  }
  void StringsMade() { stringsHeld_ = true; }


 private:
  void ReleaseReference() {
    if (temporary_) kqFileNameDeassign(record_.fileRef, memory());
    temporary_ = false;
  }

  void FreeStrings() {
    if (!stringsHeld_) return;
    ValueServiceScope bracket(context_);
    for (char** text : {&record_.callerEncoding, &record_.fileEncoding}) {
      if (*text != nullptr) kqStringFree(context_, 0, *text);
      *text = nullptr;
    }
    stringsHeld_ = false;
  }

  ComponentImpl* component_;
  CallContext* context_;
  StreamOpenRecord record_{};
  bool temporary_ = false;
  bool stringsHeld_ = false;
};

// Ends a stream the method made: its class disposes of it and gives back
// the method's reference.
void DestroyStream(CallContext* context, InstanceHandle* stream) {
  ClassObjectDestroyInstance(context, stream);
}

StatusCode OpenEntryFile(ComponentImpl* component, CallContext* context, EntryFile which, int64_t index,
                         int64_t mode, const char* callerEncoding, void** retval) {
  HtmlEntryInstance* instance = HtmlEntryOf(component);
  const auto clientMode = static_cast<int32_t>(mode);
  if (instance->readOnly != 0 && clientMode != 1) return ContextFail(context, kStatusEntryReadOnly);

  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return ContextFail(context, loaded);
  StreamOpening opening(component, context);
  StreamOpenRecord& record = opening.record();
  const bool withEncodings = callerEncoding != nullptr && callerEncoding[0] != '\0';
  std::string fileEncoding;
  int32_t charsetOffset = 0;
  {
    HtmlRecordScope held(instance);
    if (held.status() != 0) return held.status();
    HtmlEntry* entry = HtmlRecordOf(instance);
    HtmlFileRef* file = nullptr;
    if (StatusCode status = FindFile(entry, which, index, &file)) return ContextFail(context, status);
    // A file without a name is reached only through a reference the
    // package's transport supplies; a reference name (kind 2) never is.
    const bool named = file != nullptr && HasNonBlankName(file, chars[' ']);
    auto assign = SourceAssign(instance);
    if (!named && (file == nullptr || file->nameKind == kNameKindFileRef || assign == nullptr))
      return ContextFail(context, kStatusEntryFileMissing);

    record.mode = clientMode;
    record.package = instance->package;
    record.notify = reinterpret_cast<StreamDeleteNotifyFn>(
        const_cast<void*>(instance->package->classObject->wrappers[kPackageStreamDeleteNotifySlot]));

    if (named) {
      bool temporary = false;
      StatusCode status =
          NamedFileRef(opening.memory(), file->name, file->nameLength, file->nameKind, record.fileRef, &temporary);
      if (status != 0) return ContextFail(context, status);
      if (temporary) opening.HoldReference();
    } else {
      int32_t second = 0;
      StatusCode status = assign(instance->source->retrieve.context, opening.memory(), instance->entry,
                                 record.fileRef, &second);
      if (status != 0) return ContextFail(context, status);
      opening.HoldReference();
    }

    if (file->charsetLength == 0) {
      if (StatusCode status = SniffHtmlFileByReference(component, record.fileRef, file))
        return ContextFail(context, status);
    }
    // What the stream is told of the file is read now, with the record held.
    if (withEncodings) {
      // The stream takes the file's charset as session text, like the
      // entry's encoding text that stands for it when none was sniffed.
      if (file->charsetLength > 0 && file->charset != nullptr) {
        if (StatusCode status = CharsetAsSessionText(file->charset, file->charsetLength, &fileEncoding))
          return ContextFail(context, status);
      } else {
        const char* fallback = nullptr;
        int32_t fallbackLength = 0;
        HtmlFallbackEncoding(instance, &fallback, &fallbackLength);
        if (fallback != nullptr && fallbackLength > 0) fileEncoding.assign(fallback, static_cast<size_t>(fallbackLength));
      }
      charsetOffset = file->charsetOffset;
    }
  }

  InstanceHandle* stream = nullptr;
  StatusCode status = ContextObjectCreate(context, &kBinaryStreamClassId, &stream);
  if (status != 0) {
    context->status = status;
    return status;
  }

  if (withEncodings) {
    opening.StringsMade();
    status = HostStringCopy(context, callerEncoding, CStringLength(callerEncoding), &record.callerEncoding);
    if (status == 0)
      status = HostStringCopy(context, fileEncoding.data(), static_cast<int64_t>(fileEncoding.size()),
                              &record.fileEncoding);
    if (status != 0) {
      DestroyStream(context, stream);
      return status;
    }
    record.charsetOffset = charsetOffset;
  }

  status = CallWrapper(instance->package, kPackageTrackStreamSlot, context, int64_t{kTrackStream}, stream);
  if (status != 0) {
    DestroyStream(context, stream);
    return status;
  }

  record.trackingKind = kTrackStream;
  status = CallWrapper(stream, kStreamOpenSlot, context, &record);
  opening.HandOver();
  if (status != 0) {
    DestroyStream(context, stream);
    return status;
  }

  status = ContextInterfaceGet(context, stream, &kBinaryStreamInterfaceId, reinterpret_cast<InterfaceInstance**>(retval));
  if (status != 0) {
    // Set after the stream's end, whose call into its package would
    // overwrite it.
    DestroyStream(context, stream);
    context->status = status;
    return status;
  }
  context->status = status;
  CompRefRelease(stream, context);
  return status;
}

}  // namespace

StatusCode ResultPackageHTMLEntryLogicOpenFrame(ComponentImpl* component, CallContext* context, int64_t mode,
                                                const char* callerEncoding, void** retval) {
  return OpenEntryFile(component, context, EntryFile::kFrame, 0, mode, callerEncoding, retval);
}

StatusCode ResultPackageHTMLEntryLogicOpenContents(ComponentImpl* component, CallContext* context, int64_t mode,
                                                   const char* callerEncoding, void** retval) {
  return OpenEntryFile(component, context, EntryFile::kContents, 0, mode, callerEncoding, retval);
}

StatusCode ResultPackageHTMLEntryLogicOpenPage(ComponentImpl* component, CallContext* context, int64_t mode,
                                               const char* callerEncoding, void** retval) {
  return OpenEntryFile(component, context, EntryFile::kPage, 0, mode, callerEncoding, retval);
}

StatusCode ResultPackageHTMLEntryLogicOpenBodyItem(ComponentImpl* component, CallContext* context, int64_t index,
                                                   int64_t mode, const char* callerEncoding, void** retval) {
  return OpenEntryFile(component, context, EntryFile::kBodyItem, static_cast<int32_t>(index), mode,
                       callerEncoding, retval);
}

StatusCode ResultPackageHTMLEntryLogicOpenCompanion(ComponentImpl* component, CallContext* context, int64_t index,
                                                    int64_t mode, const char* callerEncoding, void** retval) {
  return OpenEntryFile(component, context, EntryFile::kCompanion, static_cast<int32_t>(index), mode,
                       callerEncoding, retval);
}

}  // namespace zor
