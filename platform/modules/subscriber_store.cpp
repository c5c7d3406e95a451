// The stand-in subscriber stores: repositories come from the recorder,
// rows are loaded and offered targets through the transport-table
// routines, and the lists and texts they leave behind are made from the
// pools the request names.
#include "platform/modules/subscriber_store.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/host_extensions.h"
#include "frame/no_throw.h"
#include "frame/transport_table.h"
#include "platform/host/guarded.h"
#include "platform/modules/module_recorder.h"
#include "publish/event_record.h"
#include "publish/subscriber.h"

namespace zor::standin {
namespace {

ModuleRecorder& Rec() { return ModuleRecorder::Get(); }

// The store object a node keeps; +0xE8 gives it back to its pool through
// the recorder library, which stays loaded when the store is unloaded.
struct StoreObject {
  SubscriberStoreObject head;
  HostAllocator* pool;  // +0xF0
};
static_assert(sizeof(StoreObject) == kStoreObjectSize);
static_assert(offsetof(StoreObject, pool) == 0xF0);

std::vector<uint64_t> Words(const void* request, size_t size) {
  std::vector<uint64_t> words(size / 8);
  std::memcpy(words.data(), request, size);
  return words;
}

// The address's text, through the URI service's text operation.
bool AddressText(ParsedUri* address, MemoryPool* workPool, std::string* text) {
  char* t = nullptr;
  int64_t length = 0;
  if (address == nullptr || UriTextGet(address, workPool, kEncodingUtf8, &t, &length) != kStatusOk) return false;
  text->assign(t, static_cast<size_t>(length));
  workPool->free(workPool, t);
  return true;
}

// The repository's channels by name, its bytes as they are: a request of
// n destination nodes finds each channel at once rather than by a walk of
// the repository. Of two channels of one name, the first is found.
class ChannelIndex {
 public:
  explicit ChannelIndex(const StoreRepository& repository) {
    byName_.reserve(repository.channels.size());
    for (const auto& [name, channel] : repository.channels) byName_.emplace(name, &channel);
  }
  const StoreChannel* Find(const char* name, int32_t length) const {
    const std::string_view n(name == nullptr ? "" : name, length > 0 ? static_cast<size_t>(length) : 0);
    auto it = byName_.find(n);
    return it != byName_.end() ? it->second : nullptr;
  }

 private:
  std::unordered_map<std::string_view, const StoreChannel*> byName_;
};

bool Admitted(const StoreChannel& channel, const char* user, int32_t userLength, const char* password,
              int32_t passwordLength) {
  if (channel.user.empty() && channel.password.empty()) return true;
  return std::string(user == nullptr ? "" : user, userLength > 0 ? static_cast<size_t>(userLength) : 0) ==
             channel.user &&
         std::string(password == nullptr ? "" : password,
                     passwordLength > 0 ? static_cast<size_t>(passwordLength) : 0) == channel.password;
}

// Blocks of the work pool, zero-filled; null when the pool refuses.
char* PoolText(MemoryPool* pool, const std::string& text) {
  auto* out = static_cast<char*>(pool->allocate(pool, static_cast<int64_t>(text.size()) + 1, 0));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

template <typename T>
T* PoolRecord(MemoryPool* pool, int64_t count = 1) {
  auto* out = static_cast<T*>(pool->allocate(pool, static_cast<int64_t>(sizeof(T)) * count, 0));
  if (out != nullptr) std::memset(out, 0, sizeof(T) * static_cast<size_t>(count));
  return out;
}

// One subscriber's record: its destination, its keyword and, with a
// location, one location item of one value. Each block is linked in as
// soon as it is made, so that FreeSubscriberList frees a record made
// part-way; false when the pool refused one.
bool FillRecord(MemoryPool* pool, const StoreSubscriber& s, SubscriberRecord* record) {
  if ((record->text = PoolText(pool, s.destination)) == nullptr) return false;
  if ((record->text2 = PoolText(pool, s.keyword)) == nullptr) return false;
  if (s.locationKind == 0) return true;
  if ((record->items = PoolRecord<SubscriberItem*>(pool)) == nullptr) return false;
  record->itemCount = 1;
  auto* item = PoolRecord<SubscriberItem>(pool);
  if ((record->items[0] = item) == nullptr) return false;
  item->kind = kSubscriberItemLocation;
  if ((item->text = PoolText(pool, "location")) == nullptr) return false;
  if ((item->values = PoolRecord<SubscriberValue*>(pool)) == nullptr) return false;
  item->valueCount = 1;
  auto* value = PoolRecord<SubscriberValue>(pool);
  if ((item->values[0] = value) == nullptr) return false;
  value->type = kSubscriberValueText;
  value->locationKind = s.locationKind;
  return (value->text = PoolText(pool, s.location)) != nullptr;
}

// One record per subscriber, the list ended by null; null (and nothing
// left in the pool) when the pool refused a block.
SubscriberList MakeList(MemoryPool* pool, const StoreChannel& channel) {
  size_t n = channel.subscribers.size();
  auto** list = PoolRecord<SubscriberRecord*>(pool, static_cast<int64_t>(n) + 1);
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    auto* record = PoolRecord<SubscriberRecord>(pool);
    list[i] = record;
    if (record == nullptr || !FillRecord(pool, channel.subscribers[i], record)) {
      FreeSubscriberList(pool, list);
      return nullptr;
    }
  }
  return list;
}

// A text of the request's pool: `length` bytes, with a NUL when asked;
// null (and a length of 0) when the pool refuses.
char* NodeText(HostAllocator* pool, const std::string& text, bool nul, int32_t* length) {
  auto* out = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(text.size() + (nul ? 1 : 0)), 0));
  *length = 0;
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  if (nul) out[text.size()] = '\0';
  *length = static_cast<int32_t>(text.size());
  return out;
}

// A node as the recorder keeps it.
template <class Node>
StoreNode Seen(const Node* node) {
  StoreNode seen;
  seen.destination.assign(node->text == nullptr ? "" : node->text, node->length > 0 ? static_cast<size_t>(node->length) : 0);
  seen.subscribers = node->subscribers;
  for (SubscriberRecord* const* at = node->subscribers; at != nullptr && *at != nullptr; ++at)
    seen.subscriberTexts.emplace_back((*at)->text == nullptr ? "" : (*at)->text);
  return seen;
}

template <class Node>
std::vector<StoreNode> SeenNodes(const Node* first) {
  std::vector<StoreNode> nodes;
  for (const Node* node = first; node != nullptr; node = node->next) nodes.push_back(Seen(node));
  return nodes;
}

// Destinations per row, collected over every channel, offered once per row
// so that the row's targets form one chain.
using RowDestinations = std::map<int, std::vector<std::string>>;

StatusCode OfferAll(const RowDestinations& rows, const std::function<StatusCode(int, int32_t, const char* const*,
                                                                                 const int32_t*)>& offer) {
  for (const auto& [row, destinations] : rows) {
    std::vector<const char*> texts;
    std::vector<int32_t> lengths;
    for (const auto& d : destinations) {
      texts.push_back(d.c_str());
      lengths.push_back(static_cast<int32_t>(d.size()));
    }
    StatusCode s = offer(row, static_cast<int32_t>(texts.size()), texts.data(), lengths.data());
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

StatusCode Scripted(const char* module, StatusCode status) {
  SlotOutcome o = Rec().Decide(module, "Entry", {});
  return status == kStatusOk && !o.act ? o.status : status;
}

StatusCode RecordAndAnswer(ModuleCall call, StatusCode status) {
  call.result = Scripted(call.module.c_str(), status);
  StatusCode result = call.result;
  Rec().Record(std::move(call));
  return result;
}

StatusCode PackageStoreWork(void* raw) {
  auto* request = static_cast<SubscriberStoreRequest*>(raw);
  ModuleCall call;
  call.module = "ZORPSTOR";
  call.slot = "Entry";
  call.words = Words(request, sizeof *request);
  std::string address;
  if (!AddressText(request->address, request->workPool, &address)) return RecordAndAnswer(call, kStatusStoreAddress);
  call.texts = {address};
  const StoreRepository repository = Rec().Repository(address);
  const ChannelIndex channels(repository);
  RowDestinations rows;
  const StoreChannel* firstChannel = nullptr;
  for (DestinationNode* node = request->firstNode; node != nullptr; node = node->next) {
    const StoreChannel* channel = channels.Find(node->text, node->length);
    if (channel == nullptr) continue;
    if (!Admitted(*channel, request->user, request->userLength.length, request->password,
                  request->passwordLength.length)) {
      return RecordAndAnswer(call, kStatusStoreDenied);
    }
    if (node == request->firstNode) firstChannel = channel;
    for (const StoreSubscriber& s : channel->subscribers) {
      int row = FindTransportRow(request->table, s.keyword.c_str(), static_cast<uint32_t>(s.keyword.size()));
      if (row < 0) continue;
      TransportEntry* entry = &request->table->rows[row];
      if (entry->publishHandle == nullptr) {
        StatusCode st = LoadTransportModule(request->pool, entry, request->task);
        if (st != kStatusOk) return RecordAndAnswer(call, st);
      }
      entry->usedFlag |= 1;
      rows[row].push_back(s.destination);
    }
  }
  StatusCode s = OfferAll(rows, [&](int row, int32_t n, const char* const* texts, const int32_t* lengths) {
    return OfferDestinations(&request->table->rows[row], n, texts, lengths);
  });
  if (s != kStatusOk) return RecordAndAnswer(call, s);
  DestinationNode* first = request->firstNode;
  if (first != nullptr && firstChannel != nullptr) {
    for (const StoreSubscriber& sub : firstChannel->subscribers) {
      if (!sub.archivePath.empty()) {
        first->archivePath = NodeText(request->pool, sub.archivePath, false, &first->archivePathLength);
        if (first->archivePath == nullptr) return RecordAndAnswer(call, kStatusNoMemory);
        break;
      }
    }
    std::string channelName(first->text, static_cast<size_t>(first->length));
    std::string count = std::to_string(firstChannel->subscribers.size());
    // What is set is the node's, freed with it whatever the answer.
    if ((first->text2 = NodeText(request->pool, channelName, true, &first->text2Length)) == nullptr ||
        (first->text3 = NodeText(request->pool, address, true, &first->text3Length)) == nullptr ||
        (first->text4 = NodeText(request->pool, count, true, &first->text4Length)) == nullptr ||
        (first->text5 = NodeText(request->pool, "ZORPSTOR", true, &first->text5Length)) == nullptr ||
        (first->subscribers = MakeList(request->workPool, *firstChannel)) == nullptr)
      return RecordAndAnswer(call, kStatusNoMemory);
    auto* object = static_cast<StoreObject*>(HostAllocate(request->pool, sizeof(StoreObject), 2));
    if (object == nullptr) return RecordAndAnswer(call, kStatusNoMemory);
    object->head.release = kGuarded<&ReleaseStoreObject>;
    object->pool = request->pool;
    first->storeObject = &object->head;
  }
  call.nodes = SeenNodes(request->firstNode);
  return RecordAndAnswer(call, kStatusOk);
}

StatusCode EventStoreWork(void* raw) {
  auto* request = static_cast<EventStoreRequest*>(raw);
  ModuleCall call;
  call.module = "ZORESTOR";
  call.slot = "Entry";
  call.words = Words(request, sizeof *request);
  std::string address;
  if (!AddressText(request->address, request->workPool, &address)) return RecordAndAnswer(call, kStatusStoreAddress);
  call.texts = {address};
  call.nodes = SeenNodes(request->firstNode);
  const StoreRepository repository = Rec().Repository(address);
  const ChannelIndex channels(repository);
  RowDestinations rows;
  for (EventDestinationNode* node = request->firstNode; node != nullptr; node = node->next) {
    const StoreChannel* channel = channels.Find(node->text, node->length);
    if (channel == nullptr) continue;
    if (!Admitted(*channel, request->user, request->userLength.length, request->password,
                  request->passwordLength.length)) {
      return RecordAndAnswer(call, kStatusStoreDenied);
    }
    for (const StoreSubscriber& s : channel->subscribers) {
      int row = FindEventTransportRow(request->table, s.keyword.c_str(), static_cast<uint32_t>(s.keyword.size()));
      if (row < 0) continue;
      EventTransportEntry* entry = &request->table->rows[row];
      if (entry->handle == nullptr) {
        StatusCode st = LoadEventTransport(request->pool, entry);
        if (st != kStatusOk) return RecordAndAnswer(call, st);
      }
      rows[row].push_back(s.destination);
    }
    // An event without a package has no lists of a package publish.
    if (request->record != nullptr && (node->subscribers = MakeList(request->workPool, *channel)) == nullptr)
      return RecordAndAnswer(call, kStatusNoMemory);
  }
  StatusCode s = OfferAll(rows, [&](int row, int32_t n, const char* const* texts, const int32_t* lengths) {
    return OfferEventDestinations(&request->table->rows[row], n, texts, lengths);
  });
  return RecordAndAnswer(call, s);
}

}  // namespace

// No exception leaves a store for the module that asked it: a status.
StatusCode PackageStoreEntry(void* raw) {
  return StatusOfWork([raw] { return PackageStoreWork(raw); });
}

StatusCode EventStoreEntry(void* raw) {
  return StatusOfWork([raw] { return EventStoreWork(raw); });
}

}  // namespace zor::standin
