// PACKAGE_BEGIN: opens a package in the task's open-package block and
// returns its id.
#include <cstring>

#include "callroutines/open_packages.h"
#include "callroutines/routine_main.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/message_types.h"
#include "frame/text.h"
#include "package/name_value.h"

namespace zor {
namespace {

// Expiration kept on the record when no EXPIRATION_DATETIME property is given; BeginState starts
// with it, and Begin copies whatever TakeProperties left into the record.
constexpr double kNoExpiration = 253717747199.0;
// Message issued for a property name that is none of the three keywords; the call goes on with the
// next name instead of failing.
constexpr uint32_t kUnknownPropertyMessage = 91;
constexpr uint32_t kCleared = 2;
// Namespace names keep their case and their order.
constexpr uint32_t kNamespaceParseFlags = 0x60000000u;

// Argument positions: argument 1 receives the new id, 2 holds the description, 3 the name/value
// text, 5 the property names, and from 6 on there is one value argument per name; argument 4 is
// not read here.
constexpr int32_t kArgId = 1;
constexpr int32_t kArgDescription = 2;
constexpr int32_t kArgNameValue = 3;
constexpr int32_t kArgPropertyNames = 5;

// What one call has made so far; released when the call fails.
struct BeginState {
  CallRoutineArgumentBlock* call;
  OpenPackageBlock* block;
  const SessionCharacters& chars;  // the session's form of the keywords
  // Set only when the property names came back changed from TakeCharacterArgument;
  // PackageBeginWork frees it whether the call succeeds or fails.
  char* namesCopy = nullptr;
  int32_t namesCopyLength = 0;
  // Owned by the state until Begin hands it to the record, so PackageBeginWork frees it only on
  // failure.
  char* abstractText = nullptr;
  int32_t abstractLength = 0;
  // Allocated by PackageBeginWork before Begin runs; TakeNamespaces writes into it while the
  // properties are still being read.
  PackageRecord* record = nullptr;
  double expiration = kNoExpiration;
};

uint32_t SessionEncodingId() { return ModuleHost()->sessionEncoding->encodingId; }

// ABSTRACT must be a character argument; its lines are joined into a pool buffer, and a later
// ABSTRACT frees and replaces an earlier one, so the last one given holds.
StatusCode TakeAbstract(BeginState& s, int32_t a) {
  if ((s.call->Argument(a).flags & kArgumentCharacter) == 0) return kStatusAbstractNotCharacter;
  const char* text;
  int32_t length;
  bool changed;
  StatusCode status = TakeCharacterArgument(s.chars, s.call, s.block, a, &text, &length, &changed);
  if (status != 0) return status;
  char* joined;
  int32_t joinedLength;
  status = JoinTextLines(s.chars, text, length, &joined, &joinedLength, &s.block->lineBreak, s.block->pool);
  if (status != 0) return status;
  if (s.abstractText != nullptr) HostFree(s.block->pool, s.abstractText, s.abstractLength);  // replaced
  s.abstractText = joined;
  s.abstractLength = joinedLength;
  return kStatusOk;
}

// The text is copied into the pool before parsing because the record keeps it and the parsed list
// refers to it; any parsed name equal to the reserved prefix fails the call.
StatusCode TakeNamespaces(BeginState& s, int32_t a) {
  if ((s.call->Argument(a).flags & kArgumentCharacter) == 0) return kStatusNamespacesNotCharacter;
  PackageRecord* record = s.record;
  if (record->namespaces != nullptr) return kStatusOk;  // the first NAMESPACES holds
  const char* text;
  int32_t length;
  bool changed;
  StatusCode status = TakeCharacterArgument(s.chars, s.call, s.block, a, &text, &length, &changed);
  // An empty text returns 0 and leaves namespaces null, so a later NAMESPACES property can still
  // take effect.
  if (status != 0 || length == 0) return status;
  auto* copy = static_cast<char*>(HostAllocate(s.block->pool, length, kCleared));
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, text, static_cast<size_t>(length));
  record->namespaces = copy;
  record->namespacesLength = length;
  // The length goes by address, so the parse may change the stored length.
  status = NameValueParse(&record->namespaceList, SessionEncodingId(), record->namespaces,
                          &record->namespacesLength, kNamespaceParseFlags, s.block->pool);
  if (status != 0) return status;
  for (NameValueNode* node = record->namespaceList; node != nullptr; node = node->next)
    if (SessionNameIsExactly(s.chars, node->name, node->nameLength, kReservedNamespacePrefix))
      return kStatusReservedNamespacePrefix;
  return kStatusOk;
}

// The k-th name pairs with argument 5+k. With names "ABSTRACT,EXPIRATION_DATETIME" and 7
// arguments, ABSTRACT takes argument 6 and EXPIRATION_DATETIME argument 7. With only 6 arguments,
// the second name fails with kStatusMoreNamesThanValues.
StatusCode TakeProperties(BeginState& s) {
  CallRoutineArgumentBlock* call = s.call;
  if (call->count < kArgPropertyNames) return kStatusOk;
  const char* names;
  int32_t namesLength;
  bool changed;
  StatusCode status = TakeCharacterArgument(s.chars, call, s.block, kArgPropertyNames, &names, &namesLength, &changed);
  if (status != 0) return status;
  // Unchanged names are read in place from the argument, and no copy is made.
  if (changed && namesLength > 0) {
    // The scratch buffer serves the values too: the names need a copy.
    s.namesCopy = static_cast<char*>(HostAllocate(s.block->pool, namesLength, kCleared));
    if (s.namesCopy == nullptr) return kStatusNoMemory;
    std::memcpy(s.namesCopy, names, static_cast<size_t>(namesLength));
    s.namesCopyLength = namesLength;
    names = s.namesCopy;
  }
  int32_t pos = 0;
  PropertyName property;
  for (int32_t k = 1; NextPropertyName(s.chars, names, namesLength, &pos, &property); ++k) {
    int32_t valueArgument = kArgPropertyNames + k;
    if (valueArgument > call->count) return kStatusMoreNamesThanValues;
    // An empty name, such as the one between two adjacent commas, fails the call.
    if (property.length == 0) return kStatusBadPropertyName;
    const char* name = property.text;
    const int32_t nameLength = property.length;
    CallRoutineArgument& value = call->Argument(valueArgument);
    if (IsPropertyKeyword(s.chars, name, nameLength, "EXPIRATION_DATETIME")) {
      if ((value.flags & kArgumentNumeric) == 0) return kStatusExpirationNotNumeric;
      // A value whose exponent bits are all ones is refused as missing rather than stored.
      if (ExponentAllOnes(value.number)) return kStatusExpirationMissing;
      s.expiration = value.number;
    } else if (IsPropertyKeyword(s.chars, name, nameLength, "ABSTRACT")) {
      status = TakeAbstract(s, valueArgument);
    } else if (IsPropertyKeyword(s.chars, name, nameLength, "NAMESPACES")) {
      status = TakeNamespaces(s, valueArgument);
    } else {
      kqMessageIssue(kModuleMessageSet, kUnknownPropertyMessage, nameLength, name);
    }
    if (status != 0) return status;
  }
  return kStatusOk;
}

// Properties are taken first because NAMESPACES writes into the record. The abstract moves to the
// record only at the end, so on any earlier failure it is still in the state and PackageBeginWork
// frees it.
StatusCode Begin(BeginState& s) {
  CallRoutineArgumentBlock* call = s.call;
  StatusCode status = TakeProperties(s);
  if (status != 0) return status;
  PackageRecord* record = s.record;

  const char* text;
  int32_t length;
  bool changed;
  status = TakeCharacterArgument(s.chars, call, s.block, kArgNameValue, &text, &length, &changed);
  if (status != 0) return status;
  // An empty name/value text skips parsing, but it is still joined and stored below.
  if (length > 0) {
    status = NameValueParse(&record->nameValueList, SessionEncodingId(), text, &length, kNvPrepend, s.block->pool);
    if (status != 0) {
      // The parser's own status is only issued as a message; the caller receives
      // kStatusNameValueTextInvalid.
      kqStatusMessageIssue(0, status);
      return kStatusNameValueTextInvalid;
    }
  }
  status = JoinTextLines(s.chars, text, length, &record->nameValue, &record->nameValueLength, &s.block->lineBreak,
                         s.block->pool);
  if (status != 0) return status;

  record->expiration = s.expiration;
  status = TakeCharacterArgument(s.chars, call, s.block, kArgDescription, &text, &length, &changed);
  if (status != 0) return status;
  status = JoinTextLines(s.chars, text, length, &record->description, &record->descriptionLength,
                         &s.block->lineBreak, s.block->pool);
  if (status != 0) return status;
  // From here the record owns the abstract, and clearing the state keeps it from being freed
  // twice.
  record->abstractText = s.abstractText;
  record->abstractLength = s.abstractLength;
  s.abstractText = nullptr;
  s.abstractLength = 0;
  return kStatusOk;
}

}  // namespace

StatusCode PackageBeginWork(CallRoutineArgumentBlock* call) {
  SessionCharacters chars;
  StatusCode status = LoadSessionCharacters(&chars);
  if (status != kStatusOk) return status;
  OpenPackageBlock* block = nullptr;
  status = FindOpenPackageBlock(&block);
  // Only a failing status stops here; a non-failing one is overwritten by the steps that follow.
  if (StatusFailed(status)) return status;
  if (block == nullptr) {
    status = CreateOpenPackageBlock(&block, call->mode);
    if (status != 0) return status;
  } else if (block->mode == kCallModeTaskExit) {
    RegisterOpenPackageCleanup(block);
  }

  BeginState s{call, block, chars};
  s.record = static_cast<PackageRecord*>(HostAllocate(block->pool, sizeof(PackageRecord), kCleared));
  status = s.record == nullptr ? kStatusNoWorkArea : Begin(s);
  HostAllocator* pool = block->pool;
  // The names copy serves only the parsing, so it goes on success and failure alike.
  if (s.namesCopy != nullptr) HostFree(pool, s.namesCopy, s.namesCopyLength);
  if (status != 0) {
    if (s.abstractText != nullptr) HostFree(pool, s.abstractText, s.abstractLength);
    if (s.record != nullptr) ReleaseOpenPackage(block, s.record);
    if (block->first == nullptr) RemoveOpenPackageBlock(block);
    return status;
  }

  PackageRecord* record = s.record;
  record->packageId = block->nextId;
  status = LinkOpenPackage(block, record);
  if (status != 0) {
    ReleaseOpenPackage(block, record);
    if (block->first == nullptr) RemoveOpenPackageBlock(block);
    return status;
  }
  // The id advances only after the link succeeds, so a begin that fails uses up no id.
  ++block->nextId;
  call->Argument(kArgId).number = static_cast<double>(record->packageId);
  return kStatusOk;
}

}  // namespace zor
