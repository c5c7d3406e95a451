#pragma once
// A test double of the HTML entry class: a class under the
// ResultPackageHTMLEntry class id whose Init (method 22) keeps the package
// with a counted reference, the record, index, transport, browse-only flag
// and a copy of the encoding text, and whose EntryAddr (23) answers the
// record. An ending object that knows its package tells it (RemoveEntry,
// kind 2) and gives the package reference back. HtmlDoubleTrackStream
// calls the package's TrackStream under the object's own lock, as the
// HTML entry's Open methods do.
#include <cstdint>
#include <functional>
#include <string>

#include "frame/class_records.h"
#include "platform/host/standin_host.h"

namespace zor {
struct EntryRecord;
}  // namespace zor

namespace zor::testing {

// Registers the double's class (its metadata and class object).
StatusCode RegisterHtmlEntryDouble(standin::StandInHost& host);

struct HtmlDoubleObject {
  InstanceHandle* package = nullptr;
  EntryRecord* record = nullptr;
  int64_t index = -1;
  void* transport = nullptr;
  int64_t browseOnly = 0;
  std::string encoding;
  bool encodingGiven = false;
};
// What Init kept (null when the object is not the double's).
const HtmlDoubleObject* HtmlDoubleOf(InstanceHandle* object);

struct HtmlDoubleControl {
  StatusCode initStatus = 0;             // Init answers this when not 0
  std::function<void()> duringInit;      // run inside every Init, under the object's lock
  std::function<void()> beforeTrackStream;  // run under the object's lock before TrackStream
  int inits = 0;
  int entryAddrCalls = 0;
  int removeCalls = 0;
  int live = 0;
};
HtmlDoubleControl& HtmlDouble();
void ResetHtmlDouble();

// Calls the package's TrackStream (kind 7) for the stream under the
// object's own lock; answers its status.
StatusCode HtmlDoubleTrackStream(InstanceHandle* object, CallContext* context, InstanceHandle* stream);

}  // namespace zor::testing
