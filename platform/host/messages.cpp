// The kernel's message sink and collecting sinks of the stand-in host.
#include "platform/host/messages.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/text_format.h"

namespace zor::standin {
namespace {

// The record for either kind of sink. Operations reach it through From, which relies on sink being
// the first member. A record marked collecting does not issue reports and instead keeps the last
// nonzero report status.
struct SinkRecord {
  MessageSink sink{};  // first: the operations cast back
  StandInHost* host = nullptr;
  bool collecting = false;
  StatusCode collected = 0;
};

struct MessageState {
  std::mutex mutex;
  SinkRecord kernelSink;
  // The map is keyed by each record's own address, so Release can find and destroy a record from
  // the sink pointer it is given.
  std::map<SinkRecord*, std::unique_ptr<SinkRecord>> collecting;
  // Keys are statuses under kStatusCompareMask, so statuses that differ only outside the mask
  // share one text.
  std::map<uint32_t, std::u16string> catalogue;
  StatusCode result = 0;
};

SinkRecord* From(MessageSink* sink) { return reinterpret_cast<SinkRecord*>(sink); }
MessageState& State(SinkRecord* record) { return record->host->State<MessageState>(); }

StatusCode Print(MessageSink* sink, int64_t severity, const char16_t* format, uint64_t /*word*/, va_list args) {
  SinkRecord* record = From(sink);
  FormattedText text = FormatHostText(format, -1, args);
  // The text is formatted even for a collecting sink, but it is then dropped and 0 is answered.
  if (record->collecting) return 0;
  HostMessage m;
  m.severity = static_cast<int>(severity);
  m.args = std::move(text.args);
  m.text = std::move(text.text);
  record->host->Issue(std::move(m));
  // The result is read under the mutex because SetSinkResult writes it from other threads.
  std::lock_guard<std::mutex> lock(State(record).mutex);
  return State(record).result;
}

StatusCode Report(MessageSink* sink, int64_t severity, int64_t status64, va_list args) {
  SinkRecord* record = From(sink);
  auto status = static_cast<StatusCode>(status64);
  MessageState& state = State(record);
  std::u16string format = MessageText(*record->host, status);
  HostMessage m;
  m.set = StatusMessageSet(status);
  m.number = StatusMessageNumber(status);
  m.severity = static_cast<int>(severity);
  if (!format.empty()) {
    FormattedText text = FormatHostText(format.c_str(), static_cast<int64_t>(format.size()), args);
    m.text = std::move(text.text);
    m.args = std::move(text.args);
  } else {
    char buffer[32];
    // "status 0x" plus 8 hex digits and the terminator takes 18 bytes, which fits the 32-byte
    // buffer.
    std::snprintf(buffer, sizeof buffer, "status 0x%08X", status);
    m.text = buffer;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  if (record->collecting) {
    // A zero status leaves the earlier collected status in place, so StatusGet reports the last
    // nonzero one.
    if (status != 0) record->collected = status;
    return 0;
  }
  record->host->Issue(std::move(m));
  return state.result;
}

StatusCode FormatText(MessageSink* /*sink*/, const char16_t* format, uint64_t /*word*/, char16_t* buffer,
                      int64_t capacity, int64_t* length, va_list args) {
  std::u16string text = Utf8ToUtf16(FormatHostText(format, -1, args).text);
  int64_t n = static_cast<int64_t>(text.size());
  StatusCode status = 0;
  // Example with 10 text units: capacity 10 copies 9 units and answers
  // kStatusTranscodeTargetSmall, while capacity 11 copies all 10. Capacity 0 copies nothing and
  // reports length 0.
  if (capacity <= n) {
    // Keep room for the terminating zero unit.
    n = capacity > 0 ? capacity - 1 : 0;
    status = kStatusTranscodeTargetSmall;
  }
  if (buffer != nullptr && capacity > 0) {
    for (int64_t i = 0; i < n; ++i) buffer[i] = text[static_cast<size_t>(i)];
    buffer[n] = 0;
  }
  // The length counts the units copied, without the terminating zero.
  if (length != nullptr) *length = n;
  return status;
}

StatusCode StatusGet(MessageSink* sink, StatusCode* status) {
  SinkRecord* record = From(sink);
  std::lock_guard<std::mutex> lock(State(record).mutex);
  // This is always 0 for the kernel's sink, since only collecting sinks set it.
  if (status != nullptr) *status = record->collected;
  return 0;
}

void Release(MessageSink* sink) {
  SinkRecord* record = From(sink);
  if (!record->collecting) return;  // the kernel's sink lives with the host
  MessageState& state = State(record);
  std::lock_guard<std::mutex> lock(state.mutex);
  // Erasing destroys the record, so the sink pointer must not be used after release.
  state.collecting.erase(record);
}

void FillOperations(SinkRecord& record, StandInHost& host, bool collecting) {
  record.host = &host;
  record.collecting = collecting;
  record.sink.release = kGuarded<&Release>;
  record.sink.print = kGuarded<&Print>;
  record.sink.formatText = kGuarded<&FormatText>;
  record.sink.report = kGuarded<&Report>;
  record.sink.statusGet = kGuarded<&StatusGet>;
  // Both kinds share one operation table and differ only by the collecting flag and this tag.
  record.sink.tag = collecting ? kCollectingSinkTag : 0;
}

void Install(StandInHost& host) {
  MessageState& state = host.State<MessageState>();
  FillOperations(state.kernelSink, host, false);
  host.kernel()->messageSink = &state.kernelSink.sink;
  StandInHost* h = &host;
  // At finish, any collecting sink still held is reported with its count and then freed.
  host.AtFinish([h] {
    MessageState& s = h->State<MessageState>();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.collecting.empty()) {
      h->Report("collecting message sinks not released: " + std::to_string(s.collecting.size()));
      s.collecting.clear();
    }
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

MessageSink* KernelSink(StandInHost& host) { return &host.State<MessageState>().kernelSink.sink; }

// The caller owns the sink until it calls the release operation, which erases the record from this
// map.
MessageSink* NewCollectingSink(StandInHost& host) {
  auto record = std::make_unique<SinkRecord>();
  FillOperations(*record, host, true);
  MessageState& state = host.State<MessageState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  SinkRecord* raw = record.get();
  state.collecting[raw] = std::move(record);
  return &raw->sink;
}

void SetMessageText(StandInHost& host, StatusCode status, std::u16string format) {
  MessageState& state = host.State<MessageState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.catalogue[status & kStatusCompareMask] = std::move(format);
}

std::u16string MessageText(StandInHost& host, StatusCode status) {
  MessageState& state = host.State<MessageState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.catalogue.find(status & kStatusCompareMask);
  return it == state.catalogue.end() ? std::u16string() : it->second;
}

void SetSinkResult(StandInHost& host, StatusCode result) {
  LockedWrite(host, &MessageState::result, result);
}

}  // namespace zor::standin
