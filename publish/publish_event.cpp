// Event publishing: one event through the event transports, to the
// transport the target names or to the subscribers of the destinations.
// For a package the short event message is written here; an event record
// of the caller is written in the full form.
#include <cstring>

#include "frame/host_slots.h"
#include "frame/message_types.h"
#include "frame/text.h"
#include "package/entry_parts.h"
#include "package/records.h"
#include "publish/event_record.h"
#include "publish/event_xml.h"

namespace zor {
namespace {

constexpr uint32_t kMessageEventModuleFailed = 265;
constexpr uint32_t kMessageUnusedProperty = 266;
constexpr char kShortEventName[] = "ZORPackage";
constexpr char kShortEventPrefix[] = "ZORPackage.";

// The short event of a package: Event named after the first destination,
// Header with Version and SentAt, Body with the package description.
StatusCode WriteShortEvent(EventRequest* request, const EventDestinationNode* first) {
  HostAllocator* pool = request->pool;
  // The record is stored in the request before anything else can fail, so Release frees it even
  // when building the event fails part-way.
  auto* record = static_cast<EventRecord*>(HostAllocate(pool, sizeof(EventRecord), 2));
  if (record == nullptr) return kStatusNoMemory;
  request->record = record;
  const char* channel = first != nullptr ? first->text : nullptr;
  int32_t channelLength = first != nullptr ? first->length : 0;
  // The name is the prefix and the channel, the prefix in the session's
  // characters as the channel is.
  EventDocument event;
  StatusCode s = event.LoadCharacters();
  if (s != kStatusOk) return s;
  // With a channel the name is the prefix followed by the channel; without one it is the bare name
  // alone. For example, if the prefix has 11 bytes in the session's characters, the channel "NEWS"
  // gives a 15-byte name.
  const SessionLiteral prefix(event.chars(), channelLength != 0 ? kShortEventPrefix : kShortEventName);
  if (channelLength != 0) {
    int64_t size = int64_t{channelLength} + prefix.length();
    auto* name = static_cast<char*>(HostAllocate(pool, size, 0));
    if (name == nullptr) return kStatusNoMemory;
    std::memcpy(name, prefix.text(), static_cast<size_t>(prefix.length()));
    std::memcpy(name + prefix.length(), channel, static_cast<size_t>(channelLength));
    s = event.Open(name, size, pool);
    // The joined name buffer is freed right after Open returns, whatever status Open gave.
    HostFree(pool, name, size);
  } else {
    s = event.Open(prefix.text(), prefix.length(), pool);
  }
  XmlNode* body = nullptr;
  // Each step runs only if the previous one succeeded, and the first failing status is returned. A
  // record that was never written stays in the request for Release to free.
  if (s == kStatusOk) s = event.Body(&body);
  if (s == kStatusOk) {
    s = WritePackageXml(event.document(), body, nullptr, event.sink(), request->package, first, false,
                        request->publishCall, pool, &event.chars());
  }
  if (s == kStatusOk) s = event.Write(record, pool);
  return s;
}

// The state of one event, released on every outcome.
class EventPublish {
 public:
  // The pool is taken from the request once; every allocation and free of the publish uses it.
  explicit EventPublish(EventRequest* request) : request_(request), pool_(request->pool) {}
  StatusCode Run();
  StatusCode Release(StatusCode result);
  bool sent() const { return sent_; }

 private:
  StatusCode Resolve();
  StatusCode PublishRows();

  EventRequest* request_;
  HostAllocator* pool_;
  // One int32 per property, set to 1 once the property is used. The buffer exists only when there
  // are properties.
  int32_t* flags_ = nullptr;
  // The row index from ResolveTarget; it is read only when the target is not a subscriber publish.
  int row_ = -1;
  bool subscriber_ = false;
  EventDestinationNode* first_ = nullptr;
  EventPublishCall* call_ = nullptr;
  RepositoryOptions options_;
  MemoryPool* workPool_ = nullptr;
  bool partial_ = false;
  SessionCharacters chars_;  // the session's form of keywords and names
  bool sent_ = false;  // some event module took the event
};

// The target's row, or the subscribers with one node per destination; a
// package event's nodes carry the package publish's subscriber list.
StatusCode EventPublish::Resolve() {
  EventRequest* rq = request_;
  StatusCode s = ResolveTarget(rq->table, rq->target, rq->targetLength, &subscriber_, &row_);
  // A direct target returns here, so first_ stays null and no destination nodes are made.
  if (s != kStatusOk || !subscriber_) return s;
  return MakeDestinationNodes(pool_, rq->destinationCount, rq->destinations, rq->destinationLengths, rq->subscribers,
                              &first_);
}

StatusCode EventPublish::PublishRows() {
  EventRequest* rq = request_;
  StatusCode result = kStatusOk;
  // Rows without a loaded handle are skipped. The returned status is the last published row's
  // result, so a later success overwrites an earlier failure; partial_ keeps that earlier failure
  // for a subscriber event.
  for (EventTransportEntry& row : rq->table->rows) {
    if (row.handle == nullptr) continue;
    StatusCode s = OfferEventOptions(&row, rq->propertyCount, rq->propertyNames, rq->propertyNameLengths,
                                     rq->propertyValues, rq->propertyValueLengths, flags_);
    // An option status that is not OK ends the rows at once, before this row publishes.
    if (s != kStatusOk) return s;
    call_->targets = row.targetSlot;
    call_->options = row.optionList;
    call_->eventRecord = rq->record;
    call_->subscriberEvent = subscriber_ ? 1 : 0;
    if (rq->package != nullptr && rq->record == nullptr) {
      s = WriteShortEvent(rq, first_);
      if (s != kStatusOk) return s;
      call_->eventRecord = rq->record;
    }
    result = row.event.vector.publish(row.event.context, call_);
    // A warning still counts as sent; only a failed status leaves sent_ unchanged.
    if (!StatusFailed(result)) sent_ = true;
    // Only a subscriber event reports a failed row and goes on to mark the event partial; a direct
    // event just returns the row's status.
    if (result != kStatusOk && subscriber_) {
      kqStatusMessageIssue(0, result);
      // The row's keyword in the session's characters, as every message
      // argument is.
      const SessionLiteral keyword(chars_, row.shortKeyword);
      kqMessageIssue(kModuleMessageSet, kMessageEventModuleFailed, keyword.length(), keyword.text());
      partial_ = true;
    }
  }
  return result;
}

StatusCode EventPublish::Run() {
  EventRequest* rq = request_;
  if (StatusCode loaded = LoadSessionCharacters(&chars_); loaded != kStatusOk) return loaded;
  if (rq->propertyCount != 0) {
    flags_ = static_cast<int32_t*>(HostAllocate(pool_, int64_t{rq->propertyCount} * 4, 2));
    if (flags_ == nullptr) return kStatusNoMemory;
  }
  StatusCode s = Resolve();
  if (s != kStatusOk) return s;
  call_ = static_cast<EventPublishCall*>(HostAllocate(pool_, sizeof(EventPublishCall), 2));
  if (call_ == nullptr) return kStatusNoMemory;
  call_->pool = pool_;
  call_->eventRecord = rq->record;
  // Repository options are taken for every event, but a taken option is marked used only in a
  // subscriber event.
  for (int32_t i = 0; i < rq->propertyCount; ++i) {
    if (TakeRepositoryOption(chars_, rq->propertyNames[i], rq->propertyNameLengths[i], rq->propertyValues[i],
                             rq->propertyValueLengths[i], &options_) &&
        subscriber_) {
      flags_[i] = 1;
    }
  }
  if (subscriber_) {
    // A subscriber event needs at least one destination node.
    if (first_ == nullptr) return kStatusNoDestinations;
    s = EventSubscriberLookup(pool_, rq->table, first_, rq->record, options_, &workPool_);
    if (s != kStatusOk) return s;
  } else {
    // A direct target's row is loaded on demand, and destinations are offered only when the module
    // has addTarget.
    EventTransportEntry* row = &rq->table->rows[row_];
    if (row->handle == nullptr) {
      s = LoadEventTransport(pool_, row);
      if (s != kStatusOk) return s;
    }
    if (row->event.vector.addTarget != nullptr && rq->destinationCount > 0) {
      s = OfferEventDestinations(row, rq->destinationCount, rq->destinations, rq->destinationLengths);
      if (s != kStatusOk) return s;
    }
  }
  // A caller's record is written in full before any row publishes; a package event instead gets
  // its short form inside PublishRows.
  if (rq->package == nullptr) {
    s = WriteEventXml(rq->record, pool_);
    if (s != kStatusOk) return s;
  }
  return PublishRows();
}

StatusCode EventPublish::Release(StatusCode result) {
  EventRequest* rq = request_;
  // The value returned here is passed back at the end of the release, so the setting given during
  // the release does not outlast it.
  uint64_t saved = HostFamily0Slot140(1);
  // Unused properties are reported only for a successful event that is not a package's.
  if (flags_ != nullptr && result == kStatusOk && rq->package == nullptr) {
    for (int32_t i = 0; i < rq->propertyCount; ++i) {
      if (flags_[i] == 0) {
        kqMessageIssue(kModuleMessageSet, kMessageUnusedProperty, rq->propertyNameLengths[i], rq->propertyNames[i]);
      }
    }
  }
  // The lists of a package event belong to the package publish.
  FreeEventDestinationNodes(pool_, workPool_, first_, rq->package == nullptr);
  if (flags_ != nullptr) HostFree(pool_, flags_, int64_t{rq->propertyCount} * 4);
  // A failed subscriber row replaces any result, success included.
  if (partial_) result = kStatusEventModuleFailed;
  // endPublish is called on every row that has a handle, whether or not that row published.
  for (EventTransportEntry& row : rq->table->rows) {
    if (row.handle != nullptr) row.event.vector.endPublish(row.event.context, row.firstTarget, row.optionList);
  }
  if (call_ != nullptr) HostFree(pool_, call_, sizeof(EventPublishCall));
  // A package event's record was made by WriteShortEvent and is freed here. A caller's record is
  // kept and only its stream is closed.
  if (rq->package != nullptr) {
    if (rq->record != nullptr) {
      EventRecordFree(pool_, rq->record);
      rq->record = nullptr;
    }
  } else if (rq->record != nullptr && rq->record->stream != nullptr) {
    rq->record->streamBytes = 0;
    kqStreamClose(rq->record->stream);
    rq->record->stream = nullptr;
  }
  if (workPool_ != nullptr) workPool_->release(workPool_);
  HostFamily0Slot140(saved);
  return result;
}

// Each non-null string is freed by its C-string length, then the array itself as count
// pointer-sized slots.
void FreeTextArray(HostAllocator* pool, char** array, int32_t count) {
  if (array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (array[i] != nullptr) FreeTextIfSet(pool, array[i], static_cast<int32_t>(CStringLength(array[i])), true);
  }
  HostFree(pool, array, int64_t{count} * 8);
}

}  // namespace

StatusCode PublishEvent(EventRequest* request, bool* sent) {
  EventPublish event(request);
  // Release runs after Run whatever Run returned. It may turn the result into
  // kStatusEventModuleFailed.
  StatusCode result = event.Release(event.Run());
  // sent is reported even when the result is a failure, because a warning or an earlier row may
  // already have delivered the event.
  if (sent != nullptr) *sent = event.sent();
  return result;
}

// Text fields are freed with their own lengths; the stream is closed and the two property arrays
// use the shared propertyCount.
void EventRecordFree(HostAllocator* pool, EventRecord* record) {
  FreeTextIfSet(pool, record->name, record->nameLength);
  FreeTextIfSet(pool, record->identity, record->identityLength);
  FreeTextIfSet(pool, record->user, record->userLength);
  FreeTextIfSet(pool, record->password, record->passwordLength);
  FreeTextIfSet(pool, record->domain, record->domainLength);
  FreeTextIfSet(pool, record->sentFrom, record->sentFromLength);
  FreeTextIfSet(pool, record->bodyFile, record->bodyFileLength);
  FreeTextIfSet(pool, record->buffer, record->bufferSize);
  FreeTextIfSet(pool, record->priority, record->priorityLength);
  if (record->stream != nullptr) {
    kqStreamClose(record->stream);
    record->stream = nullptr;
  }
  FreeTextArray(pool, record->propertyNames, record->propertyCount);
  FreeTextArray(pool, record->propertyValues, record->propertyCount);
  HostFree(pool, record, sizeof(EventRecord));
}

}  // namespace zor
