// PACKAGE_PUBLISH: publishes an open package through the publishing engine
// with a transport table of the call's own, whose modules are all unloaded
// before the call returns. A publish to the requester may take its
// arguments (and its target) from the requester's own argument block; the
// status then goes to the requester.
#include <cstring>

#include "callroutines/open_packages.h"
#include "callroutines/routine_main.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/transport_table.h"
#include "publish/publish_request.h"
#include "publish/subscriber.h"

namespace zor {
namespace {

constexpr uint32_t kCleared = 2;

constexpr int32_t kArgId = 1;
constexpr int32_t kArgTarget = 2;
constexpr int32_t kArgRc = 3;
constexpr int32_t kArgPropertyNames = 4;

constexpr char kToSubscribers[] = "TO_SUBSCRIBERS";
constexpr char kToRequester[] = "TO_REQUESTER";
constexpr char kArchiveFullPath[] = "ARCHIVE_FULLPATH";
constexpr char kGeneratedName[] = "GENERATED_NAME";

// A counted text of the call, and whether the call owns its buffer.
struct CallText {
  const char* text = nullptr;
  int32_t length = 0;
  char* owned = nullptr;
  int64_t ownedSize = 0;
};

// Everything one call makes; released in the order the routine gives.
struct PublishState {
  explicit PublishState(CallRoutineArgumentBlock* c) : call(c) {}
  CallRoutineArgumentBlock* call;  // the argument block in use
  SessionCharacters chars;         // the session's form of the keywords
  OpenPackageBlock* block = nullptr;
  PackageRecord* package = nullptr;
  TransportTable table;
  CallText target;
  CallText requesterTarget;
  bool subscribers = false;
  int32_t requesterMode = 0;
  char* names = nullptr;  // the upper-cased copy of the property names
  int32_t namesLength = 0;
  int32_t count = 0;      // properties
  const char** nameTexts = nullptr;
  int32_t* nameLengths = nullptr;
  const char** valueTexts = nullptr;
  int32_t* valueLengths = nullptr;
  uint32_t* valueCopied = nullptr;
  int32_t destinationCount = 0;
  const char** destinations = nullptr;
  int32_t* destinationLengths = nullptr;
  uint32_t* destinationCopied = nullptr;
  int32_t fullPathArgument = 0;       // the value argument receiving ARCHIVE_FULLPATH
  int32_t generatedNameArgument = 0;  // the value argument receiving GENERATED_NAME
  PublishRequest* request = nullptr;
  char* information = nullptr;
  int64_t informationLength = 0;

  HostAllocator* pool() const { return block->pool; }
};

template <typename T>
T* AllocateArray(HostAllocator* pool, int32_t n) {
  return static_cast<T*>(HostAllocate(pool, int64_t{n} * static_cast<int64_t>(sizeof(T)), kCleared));
}
template <typename T>
void FreeArray(HostAllocator* pool, T*& array, int32_t n) {
  if (array != nullptr) HostFree(pool, const_cast<void*>(static_cast<const void*>(array)),
                                 int64_t{n} * static_cast<int64_t>(sizeof(T)));
  array = nullptr;
}

// A copy of a text from the pool (plus a zero byte when asked).
StatusCode CopyText(HostAllocator* pool, const char* text, int32_t length, bool terminate, CallText* out) {
  int64_t size = int64_t{length} + (terminate ? 1 : 0);
  if (size == 0) {
    *out = CallText{};
    return kStatusOk;
  }
  auto* copy = static_cast<char*>(HostAllocate(pool, size, 0));
  if (copy == nullptr) return kStatusNoMemory;
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  if (terminate) copy[length] = '\0';
  *out = CallText{copy, length, copy, size};
  return kStatusOk;
}

void FreeCallText(HostAllocator* pool, CallText& text) {
  if (text.owned != nullptr) HostFree(pool, text.owned, text.ownedSize);
  text = CallText{};
}

// A character argument of the block in use to its trimmed length, in mode
// x transcoded (and trimmed again of the session's blanks it ends in); a
// transcoded text (or, when asked, any text) is copied into a buffer of the
// call.
StatusCode TakeText(PublishState& s, int32_t a, bool alwaysCopy, bool terminate, CallText* out) {
  const char* text;
  int32_t length;
  bool changed;
  StatusCode status = TakeCharacterArgument(s.chars, s.call, s.block, a, &text, &length, &changed);
  if (status != 0) return status;
  if (changed) length = static_cast<int32_t>(TrimmedLength(text, static_cast<uint32_t>(length), s.chars[' ']));
  if (changed || alwaysCopy) return CopyText(s.pool(), text, length, terminate, out);
  *out = CallText{text, length, nullptr, 0};
  return kStatusOk;
}

// The requester's argument block may stand in for the call's only when it
// has the arguments the routine reads and writes: at least four, a numeric
// rc, character texts from argument 4 on and, when it supplies the target,
// a character argument 2.
bool UsableRequesterBlock(CallRoutineArgumentBlock* b, bool withTarget) {
  if (b == nullptr || b->count < kArgPropertyNames) return false;
  if ((b->Argument(kArgRc).flags & kArgumentNumeric) == 0) return false;
  if (withTarget && (b->Argument(kArgTarget).flags & kArgumentCharacter) == 0) return false;
  for (int32_t a = kArgPropertyNames; a <= b->count; ++a)
    if ((b->Argument(a).flags & kArgumentCharacter) == 0) return false;
  return true;
}

// TO_REQUESTER: the requester's block, when it supplies the arguments,
// becomes the block in use; its rc starts at 0.
StatusCode AdoptRequester(PublishState& s) {
  TaskContext* task = CurrentTaskContext();
  if (task == nullptr || task->session == nullptr) return kStatusNoRequester;
  void* found = nullptr;
  StatusCode status = kqNamedObjectGet(SessionRegistry(task->session), kNamedObjectKindRequester, kRequesterBlockName,
                                       kRequesterBlockNameLength, &found, 0);
  if (StatusFailed(status) || found == nullptr) return kStatusNoRequester;
  auto* requester = static_cast<RequesterBlock*>(found);
  s.requesterMode = 1;
  bool withTarget = requester->suppliesTarget != 0;
  if (!withTarget && requester->suppliesArguments == 0) return kStatusOk;
  if (!UsableRequesterBlock(requester->arguments, withTarget)) return kStatusNoRequester;
  s.call = requester->arguments;
  s.call->Argument(kArgRc).number = 0.0;
  if (!withTarget) return kStatusOk;
  s.requesterMode = 0;
  status = TakeText(s, kArgTarget, false, false, &s.requesterTarget);
  if (status != 0) return status;
  // The requester's own target must name a transport.
  for (const TransportEntry& row : s.table.rows)
    if (SessionNameIs(s.chars, s.requesterTarget.text, s.requesterTarget.length, row.toKeyword)) return kStatusOk;
  return UnknownTargetFailure(s.requesterTarget.text, s.requesterTarget.length);
}

StatusCode TakeTarget(PublishState& s) {
  StatusCode status = TakeText(s, kArgTarget, false, false, &s.target);
  if (status != 0) return status;
  if (SessionNameIs(s.chars, s.target.text, s.target.length, kToSubscribers)) {
    s.subscribers = true;
  } else if (SessionNameIs(s.chars, s.target.text, s.target.length, kToRequester)) {
    return AdoptRequester(s);
  }
  return kStatusOk;
}

StatusCode TakeProperties(PublishState& s) {
  CallText names;
  StatusCode status = TakeText(s, kArgPropertyNames, true, false, &names);
  if (status != 0) return status;
  s.names = names.owned;
  s.namesLength = names.length;
  if (s.names != nullptr) kqUpcase(s.names, s.namesLength);

  // Names are separated by commas; a trailing comma adds no name, an empty
  // name between commas is counted.
  PropertyName property;
  for (int32_t pos = 0; NextPropertyName(s.chars, s.names, s.namesLength, &pos, &property); ++s.count) {
    if (kArgPropertyNames + s.count + 1 > s.call->count) return kStatusMoreNamesThanValues;
  }
  if (s.count == 0) return kStatusOk;
  HostAllocator* pool = s.pool();
  s.nameTexts = AllocateArray<const char*>(pool, s.count);
  s.valueTexts = AllocateArray<const char*>(pool, s.count);
  s.nameLengths = AllocateArray<int32_t>(pool, s.count);
  s.valueLengths = AllocateArray<int32_t>(pool, s.count);
  s.valueCopied = AllocateArray<uint32_t>(pool, s.count);
  if (s.nameTexts == nullptr || s.valueTexts == nullptr || s.nameLengths == nullptr || s.valueLengths == nullptr ||
      s.valueCopied == nullptr)
    return kStatusNoMemory;
  int32_t pos = 0;
  for (int32_t k = 0; k < s.count && NextPropertyName(s.chars, s.names, s.namesLength, &pos, &property); ++k) {
    const char* name = property.text;
    const int32_t length = property.length;
    s.nameTexts[k] = name;
    s.nameLengths[k] = length;

    int32_t a = kArgPropertyNames + 1 + k;
    uint8_t flags = s.call->Argument(a).flags;
    bool variable = (flags & kArgumentCharacter) != 0 && (flags & kArgumentLiteral) == 0;
    if (SessionNameIs(s.chars, name, length, kArchiveFullPath)) {
      if (!variable) return kStatusFullPathNotVariable;
      s.fullPathArgument = a;
    } else if (SessionNameIs(s.chars, name, length, kGeneratedName)) {
      if (!variable) return kStatusGeneratedNameNotVariable;
      s.generatedNameArgument = a;
    }
    CallText value;
    status = TakeText(s, a, false, false, &value);
    if (status != 0) return status;
    s.valueTexts[k] = value.text;
    s.valueLengths[k] = value.length;
    s.valueCopied[k] = value.owned != nullptr ? 1 : 0;
  }
  return kStatusOk;
}

StatusCode TakeDestinations(PublishState& s) {
  int32_t first = kArgPropertyNames + 1 + s.count;
  int32_t n = s.call->count - first + 1;
  if (n <= 0) return kStatusOk;
  if (s.subscribers && n > 1) return kStatusSeveralChannels;
  HostAllocator* pool = s.pool();
  s.destinations = AllocateArray<const char*>(pool, n);
  s.destinationLengths = AllocateArray<int32_t>(pool, n);
  s.destinationCopied = AllocateArray<uint32_t>(pool, n);
  if (s.destinations == nullptr || s.destinationLengths == nullptr || s.destinationCopied == nullptr) {
    FreeArray(pool, s.destinations, n);
    FreeArray(pool, s.destinationLengths, n);
    FreeArray(pool, s.destinationCopied, n);
    return kStatusNoMemory;
  }
  s.destinationCount = n;
  for (int32_t i = 0; i < n; ++i) {
    // A channel, and a transcoded destination, travel as zero-terminated
    // copies; any other destination as the argument's own text.
    CallText text;
    StatusCode status = TakeText(s, first + i, s.subscribers, true, &text);
    if (status != 0) return status;
    s.destinations[i] = text.text;
    s.destinationLengths[i] = text.length;
    s.destinationCopied[i] = text.owned != nullptr ? 1 : 0;
  }
  return kStatusOk;
}

StatusCode Publish(PublishState& s) {
  StatusCode status = InitTransportTable(&s.table);
  if (status != 0) return status;
  if ((status = LoadSessionCharacters(&s.chars)) != 0) return status;
  uint32_t id;
  if (!ArgumentId(s.call->Argument(kArgId).number, &id)) return kStatusInvalidPackageId;
  status = FindOpenPackageBlock(&s.block);
  if (StatusFailed(status)) return status;
  if (s.block == nullptr) return kStatusNoOpenPackage;
  s.package = FindOpenPackage(s.block, id);
  if (s.package == nullptr) return kStatusNoOpenPackage;

  // Every nested package, at any depth, must still be open in the block;
  // an entry whose package was ended holds none and counts as not open.
  status = CheckNestedPackagesOpen(s.package, s.block->first);
  if (status != 0) return status;

  if ((status = TakeTarget(s)) != 0) return status;
  if ((status = TakeProperties(s)) != 0) return status;
  if ((status = TakeDestinations(s)) != 0) return status;

  s.request = static_cast<PublishRequest*>(HostAllocate(s.pool(), sizeof(PublishRequest), kCleared));
  if (s.request == nullptr) return kStatusNoMemory;
  PublishRequest& r = *s.request;
  const CallText& target = s.requesterTarget.text != nullptr ? s.requesterTarget : s.target;
  r.package = s.package;
  r.table = &s.table;
  r.target = target.text;
  r.targetLength = static_cast<uint32_t>(target.length);
  r.propertyCount = s.count;
  r.propertyNames = s.nameTexts;
  r.propertyNameLengths = s.nameLengths;
  r.propertyValues = s.valueTexts;
  r.propertyValueLengths = s.valueLengths;
  r.destinationCount = s.destinationCount;
  r.destinations = s.destinations;
  r.destinationLengths = s.destinationLengths;
  r.requesterMode = s.requesterMode;
  r.pool = s.pool();
  if (s.fullPathArgument != 0) {
    r.informationText = &s.information;
    r.informationLength = &s.informationLength;
  }
  status = PublishPackage(&r);
  if (StatusFailed(status)) return status;

  if (s.generatedNameArgument != 0 &&
      StoreCharacterOutput(s.chars, s.call, s.generatedNameArgument, s.package->generatedName,
                           s.package->generatedNameLength, false))
    status = kStatusGeneratedNameCut;
  if (status == 0 && s.fullPathArgument != 0 &&
      StoreCharacterOutput(s.chars, s.call, s.fullPathArgument, s.information,
                           s.information != nullptr ? s.informationLength : 0, false))
    status = kStatusFullPathCut;
  return status;
}

void Release(PublishState& s) {
  if (s.block == nullptr) {
    UnloadTransports(&s.table);
    return;
  }
  HostAllocator* pool = s.pool();
  for (int32_t i = 0; i < s.destinationCount; ++i)
    if (s.destinationCopied[i] != 0)
      HostFree(pool, const_cast<char*>(s.destinations[i]),
               int64_t{s.destinationLengths[i]} + 1);
  FreeArray(pool, s.destinations, s.destinationCount);
  FreeArray(pool, s.destinationLengths, s.destinationCount);
  FreeArray(pool, s.destinationCopied, s.destinationCount);
  if (s.names != nullptr) HostFree(pool, s.names, s.namesLength);
  FreeCallText(pool, s.requesterTarget);
  FreeCallText(pool, s.target);
  if (s.valueCopied != nullptr && s.valueTexts != nullptr)
    for (int32_t k = 0; k < s.count; ++k)
      if (s.valueCopied[k] != 0) HostFree(pool, const_cast<char*>(s.valueTexts[k]), s.valueLengths[k]);
  FreeArray(pool, s.nameTexts, s.count);
  FreeArray(pool, s.nameLengths, s.count);
  FreeArray(pool, s.valueTexts, s.count);
  FreeArray(pool, s.valueLengths, s.count);
  FreeArray(pool, s.valueCopied, s.count);
  UnloadTransports(&s.table);
  // Only a text that came back is freed.
  if (s.information != nullptr) HostFree(pool, s.information, s.informationLength + 1);
  if (s.request != nullptr) HostFree(pool, s.request, sizeof(PublishRequest));
}

}  // namespace

// The handler: the caller's rc starts at 0; the status goes to the
// argument block in use, which is the requester's once the call adopted it.
// No exception leaves for the host: it ends the publish with a status, and
// what the publish holds is released all the same.
extern "C" int32_t PACKAGE_PUBLISH(CallRoutineArgumentBlock* call) {
  call->Argument(kArgRc).number = 0.0;
  PublishState s(call);
  StatusCode status = StatusOfWork([&s] { return Publish(s); });
  Release(s);
  FinishRoutineCall(s.call, kArgRc, status);
  return 0;
}

}  // namespace zor
