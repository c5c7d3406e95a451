// Sending a package: the publishing engine on a copy of the service's
// transport table, the modules it loaded kept by the service, and the sent
// package browsed back when the caller asks for it.
#include <cstring>

#include "frame/call_context.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "publish/publish_request.h"
#include "service/service_state.h"

namespace zor {
namespace {

inline constexpr uint32_t kArrayAllocFlags = 0x2000;

// The four blocks of a send: the name and value pointers of every row, the
// two length arrays, the destination pointers and their lengths. Freed
// with their sizes whatever happened.
class SendArrays {
 public:
  explicit SendArrays(HostAllocator* allocator) : allocator_(allocator) {}
  ~SendArrays() {
    Free(texts_, 2 * rows_ * sizeof(const char*));
    Free(lengths_, 2 * rows_ * sizeof(int32_t));
    Free(destinations_, count_ * sizeof(const char*));
    Free(destinationLengths_, count_ * sizeof(int32_t));
  }
  SendArrays(const SendArrays&) = delete;
  SendArrays& operator=(const SendArrays&) = delete;

  // Names upper-cased in the caller's array, as the modules compare them.
  StatusCode Properties(ValueArray* properties, PublishRequest* request) {
    const uint32_t rows = properties != nullptr ? properties->rows : 0;
    if (rows != 0 && properties->columns != 2) return kStatusPropertiesNotTwoColumns;
    rows_ = rows;
    texts_ = static_cast<const char**>(Allocate(2 * rows_ * sizeof(const char*)));
    lengths_ = static_cast<int32_t*>(Allocate(2 * rows_ * sizeof(int32_t)));
    if (rows_ != 0 && (texts_ == nullptr || lengths_ == nullptr)) return kStatusNoMemory;
    for (uint32_t row = 0; row < rows_; ++row) {
      char* name = StringCell(properties, row, 0);
      const char* value = StringCell(properties, row, 1);
      texts_[row] = name;
      lengths_[row] = static_cast<int32_t>(CStringLength(name));
      texts_[rows_ + row] = value;
      lengths_[rows_ + row] = static_cast<int32_t>(CStringLength(value));
      if (name != nullptr && lengths_[row] > 0) kqUpcase(name, lengths_[row]);
    }
    request->propertyCount = static_cast<int32_t>(rows_);
    request->propertyNames = texts_;
    request->propertyNameLengths = lengths_;
    request->propertyValues = texts_ + rows_;
    request->propertyValueLengths = lengths_ + rows_;
    return 0;
  }

  // Every element of a one-dimensional array of strings. An array with
  // rows but no column has no element.
  StatusCode Destinations(ValueArray* destinations, PublishRequest* request) {
    count_ = destinations != nullptr && destinations->elements != nullptr
                 ? uint64_t{destinations->rows} * (destinations->columns != 0 ? destinations->columns : 1)
                 : 0;
    destinations_ = static_cast<const char**>(Allocate(count_ * sizeof(const char*)));
    destinationLengths_ = static_cast<int32_t*>(Allocate(count_ * sizeof(int32_t)));
    if (count_ != 0 && (destinations_ == nullptr || destinationLengths_ == nullptr)) return kStatusNoMemory;
    for (uint64_t i = 0; i < count_; ++i) {
      destinations_[i] = static_cast<const char*>(destinations->elements[i]);
      destinationLengths_[i] = static_cast<int32_t>(CStringLength(destinations_[i]));
    }
    request->destinationCount = static_cast<int32_t>(count_);
    request->destinations = destinations_;
    request->destinationLengths = destinationLengths_;
    return 0;
  }

 private:
  // A block of `size` bytes; an empty array needs none.
  void* Allocate(uint64_t size) {
    return size != 0 ? HostAllocate(allocator_, static_cast<int64_t>(size), kArrayAllocFlags) : nullptr;
  }
  void Free(void* block, uint64_t size) {
    if (block != nullptr) HostFree(allocator_, block, static_cast<int64_t>(size));
  }

  HostAllocator* allocator_;
  uint64_t rows_ = 0;
  uint64_t count_ = 0;
  const char** texts_ = nullptr;
  int32_t* lengths_ = nullptr;
  const char** destinations_ = nullptr;
  int32_t* destinationLengths_ = nullptr;
};

// The service keeps every publish module the engine loaded into the copy:
// a row without module of its own adopts it (handle, context and the six
// slots; never the copy's targets or options, which the engine ended);
// otherwise the copy's module is terminated and unloaded.
void AdoptLoadedModules(TransportTable* service, TransportTable* copy) {
  for (int r = 0; r < kTransportRows; ++r) {
    TransportEntry& mine = service->rows[r];
    TransportEntry& used = copy->rows[r];
    if (used.publishHandle == nullptr || used.publishHandle == mine.publishHandle) continue;
    if (mine.publishHandle == nullptr) {
      mine.publishHandle = used.publishHandle;
      mine.publish = used.publish;
    } else {
      if (used.publish.context != nullptr && used.publish.vector.terminate != nullptr)
        used.publish.vector.terminate(used.publish.context);
      kqModuleUnload(used.publishHandle, 0);
    }
  }
}

}  // namespace

StatusCode ResultPackageServiceLogicSendIt(ComponentImpl* component, CallContext* context, PackageRecord* record,
                                           const char* transport, ValueArray* properties, ValueArray* destinations,
                                           void** retval) {
  ServiceState* state = StateOf(component);
  HostAllocator* allocator = component->allocator;

  // The engine works on a private copy of the service's table.
  TransportTable copy;
  std::memcpy(&copy, &state->transports, sizeof copy);
  PublishRequest request;
  std::memset(&request, 0, sizeof request);
  request.package = record;
  request.table = &copy;
  request.task = component->memory != nullptr ? component->memory->task : nullptr;
  request.target = transport;
  request.targetLength = static_cast<uint32_t>(CStringLength(transport));
  request.requesterMode = 0;
  request.skipSelfCheck = 1;
  request.pool = allocator;

  char* information = nullptr;
  int64_t informationLength = 0;
  StatusCode status = 0;
  {
    SendArrays arrays(allocator);
    status = arrays.Properties(properties, &request);
    if (status == 0) status = arrays.Destinations(destinations, &request);
    if (status == 0) {
      if (retval != nullptr) {
        request.informationText = &information;
        request.informationLength = &informationLength;
      }
      // A warning (bit 31 clear) is a publish that happened: it is posted
      // for the caller to see, and the send succeeds (docs/departures.md
      // lists this among the behaviours a client might not assume).
      StatusCode published = PublishPackage(&request);
      if (StatusFailed(published)) {
        kqStatusPost(published);
        status = kStatusPublishFailed;
      } else if (published != 0) {
        kqStatusPost(published);
      }
    }
    if (status != 0) status = ContextFail(context, status);
  }
  // The modules the engine loaded stay with the service on every path; a
  // browse below then finds its row's publish module in place.
  AdoptLoadedModules(&state->transports, &copy);

  if (status == 0 && retval != nullptr) {
    // Only the row's static keyword is taken from the copy, handed on in
    // the session's characters as a caller's keyword is.
    const char* keyword = request.entryUsed != nullptr ? request.entryUsed->shortKeyword : nullptr;
    SessionCharacters chars;
    if (keyword == nullptr) {
      status = ContextFail(context, kStatusNothingReturned);
    } else if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) {
      status = ContextFail(context, loaded);
    } else {
      const SessionLiteral sessionKeyword(chars, keyword);
      status = ResultPackageServiceLogicBrowseResultPackage(component, context, sessionKeyword.text(), information,
                                                            properties, retval);
    }
  }
  if (information != nullptr) HostFree(allocator, information, informationLength + 1);
  return status;
}

}  // namespace zor
