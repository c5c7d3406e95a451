#pragma once
// The logic of ResultPackageHTMLEntry: one object per HTML entry of a
// package. Its instance record (HtmlEntryInstance) names the owning
// package, the package's source transport and the HTML EntryRecord, which
// the package owns and shares with the object.
//
// The implementation table (html_entry_methods::Implementations, one typed
// member per method k of src/CDOKrehci/html_entry_methods.def) is what the
// class data stores in its implementation slots:
//   k 0 ResultPackageGet, 22 Init, 23 EntryAddr        (this file's .cpp)
//   k 1-7, 9-11, 13-15 the getters                      (html_entry_attributes.cpp)
//   k 17 ListBodyItems, 19 AddCompanions, 20 ListCompanions,
//   k 24 AddCompanions_2, 25 ListCompanions_2           (html_entry_files.cpp)
//   k 8, 12, 16, 18, 21 the opening methods             (html_entry_open.cpp)
// Every implementation takes the ComponentImpl and the CallContext first.
//
// The EntryRecord is shared with the package, whose own methods (publishing,
// filtered listings) rewrite cached encodings, the companion list and the
// kept name/value list under the package's lock. Every read or write of the
// record here therefore runs inside HtmlRecordScope, which takes the
// package's HostLock inside the object's own (the order in which an entry
// already calls its package). The package in turn never calls its own
// entry objects while it holds its lock, except Init of a new object, which
// touches no record.
#include <cstdint>
#include <optional>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/method_wrapper.h"
#include "package/records.h"
#include "src/CDOKrehci/html_entry_methods.h"

namespace zor {

struct TransportEntry;

// Tracking kind of an HTML entry object in its package's table.
inline constexpr uint32_t kHtmlEntryTrackingKind = 2;
// Slots of ResultPackage::RemoveEntry, StreamDeleteNotify and TrackStream
// in a package's MethodWrapperTable.
inline constexpr unsigned kPackageRemoveEntrySlot = 26;
inline constexpr unsigned kPackageStreamDeleteNotifySlot = 27;
inline constexpr unsigned kPackageTrackStreamSlot = 28;

struct HtmlEntryInstance {
  InstanceHandle* package;  // owning package; one counted reference; null until Init
  TransportEntry* source;   // the package's source transport, or null; not owned
  EntryRecord* entry;       // the HTML entry record (type 2); owned by the package
  uint32_t readOnly;        // 1 for an entry of a package read back through a transport
  int32_t index;            // the entry's position as the package passed it
  char* encoding;           // NUL-terminated copy of the encoding given when the entry was added
};

inline HtmlEntryInstance* HtmlEntryOf(ComponentImpl* component) {
  return static_cast<HtmlEntryInstance*>(component->instance);
}
inline HtmlEntry* HtmlRecordOf(const HtmlEntryInstance* instance) {
  return reinterpret_cast<HtmlEntry*>(instance->entry);
}

// Makes the zero-filled instance record and attaches it to the component.
StatusCode HtmlEntryInstanceNew(ComponentImpl* component, CallContext* context);
// Ends the instance record: an initialised object takes itself out of its
// package's table and gives back its package reference. Always 0.
StatusCode HtmlEntryInstanceFree(ComponentImpl* component, CallContext* context);

// The class's implementation table.
const html_entry_methods::Implementations& HtmlEntryImplementations();

// The package's HostLock around an access to the shared record; status()
// is 0 when held (or when there is no package yet), else 8.
class HtmlRecordScope {
 public:
  explicit HtmlRecordScope(const HtmlEntryInstance* instance) {
    if (instance->package != nullptr) lock_.emplace(instance->package);
  }
  StatusCode status() const { return lock_.has_value() ? lock_->status() : 0; }

 private:
  std::optional<InstanceLockScope> lock_;
};

// --- charset sniffing of one file of the entry (listings and openings)
// The fallback encoding handed to the sniffer: the encoding given when the
// entry was added, else the entry record's own encoding.
void HtmlFallbackEncoding(const HtmlEntryInstance* instance, const char** text, int32_t* length);
// Sniffs the file under an 8-character file reference the caller holds and
// caches the result in the file's record (called with the record held).
StatusCode SniffHtmlFileByReference(ComponentImpl* component, const char* fileRef, HtmlFileRef* file);
// Sniffs a file whose encoding is not cached yet under a reference of its
// own: a path (kind 1) through a temporary "DISK    " reference in the
// object's memory context, released again whatever the sniffer answered;
// any other kind under its name cut or padded to 8 characters. A file
// without a name (or with the session's blanks only) has nothing to sniff
// and keeps an empty encoding. Answers the host's or the sniffer's status
// (not yet reported).
StatusCode SniffHtmlFile(ComponentImpl* component, HtmlFileRef* file, char blank);

// --- the implementations
StatusCode ResultPackageHTMLEntryLogicResultPackageGet(ComponentImpl* component, CallContext* context, void** out);
StatusCode ResultPackageHTMLEntryLogicInit(ComponentImpl* component, CallContext* context, InstanceHandle* package,
                                           EntryRecord* entry, int64_t index, const char* encoding,
                                           TransportEntry* source, uint64_t readOnly);
StatusCode ResultPackageHTMLEntryLogicEntryAddr(ComponentImpl* component, CallContext* context, EntryRecord** out);

StatusCode ResultPackageHTMLEntryLogicIndexGet(ComponentImpl* component, CallContext* context, int32_t* out);
StatusCode ResultPackageHTMLEntryLogicDescriptionGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicNameValuesGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicGetNameValuePairs(ComponentImpl* component, CallContext* context,
                                                        ValueArray** out);
StatusCode ResultPackageHTMLEntryLogicFrameIncludedGet(ComponentImpl* component, CallContext* context, uint8_t* out);
StatusCode ResultPackageHTMLEntryLogicFrameEncodingGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicFrameURLGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicContentsIncludedGet(ComponentImpl* component, CallContext* context,
                                                          uint8_t* out);
StatusCode ResultPackageHTMLEntryLogicContentsEncodingGet(ComponentImpl* component, CallContext* context,
                                                          char** out);
StatusCode ResultPackageHTMLEntryLogicContentsURLGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicPageIncludedGet(ComponentImpl* component, CallContext* context, uint8_t* out);
StatusCode ResultPackageHTMLEntryLogicPageEncodingGet(ComponentImpl* component, CallContext* context, char** out);
StatusCode ResultPackageHTMLEntryLogicPageURLGet(ComponentImpl* component, CallContext* context, char** out);

// The opening methods: each hands the caller a stream of the outside
// stream class (as its BinaryStream interface) on one file of the entry.
StatusCode ResultPackageHTMLEntryLogicOpenFrame(ComponentImpl* component, CallContext* context, int64_t mode,
                                                const char* callerEncoding, void** retval);
StatusCode ResultPackageHTMLEntryLogicOpenContents(ComponentImpl* component, CallContext* context, int64_t mode,
                                                   const char* callerEncoding, void** retval);
StatusCode ResultPackageHTMLEntryLogicOpenPage(ComponentImpl* component, CallContext* context, int64_t mode,
                                               const char* callerEncoding, void** retval);
StatusCode ResultPackageHTMLEntryLogicOpenBodyItem(ComponentImpl* component, CallContext* context, int64_t index,
                                                   int64_t mode, const char* callerEncoding, void** retval);
StatusCode ResultPackageHTMLEntryLogicOpenCompanion(ComponentImpl* component, CallContext* context, int64_t index,
                                                    int64_t mode, const char* callerEncoding, void** retval);

StatusCode ResultPackageHTMLEntryLogicListBodyItems(ComponentImpl* component, CallContext* context, ValueArray** url,
                                                    ValueArray** encoding);
StatusCode ResultPackageHTMLEntryLogicListCompanions(ComponentImpl* component, CallContext* context,
                                                     ValueArray** url, ValueArray** encoding);
StatusCode ResultPackageHTMLEntryLogicListCompanions_2(ComponentImpl* component, CallContext* context,
                                                       ValueArray** url, ValueArray** encoding,
                                                       ValueArray** mimeType);
StatusCode ResultPackageHTMLEntryLogicAddCompanions(ComponentImpl* component, CallContext* context,
                                                    ValueArray* type, ValueArray* name, ValueArray* url);
StatusCode ResultPackageHTMLEntryLogicAddCompanions_2(ComponentImpl* component, CallContext* context,
                                                      ValueArray* type, ValueArray* name, ValueArray* url,
                                                      ValueArray* mimeType);

}  // namespace zor
