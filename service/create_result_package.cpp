// A new, empty package: its record made from a description, name/value
// text and package properties, then handed to CreatePackage.
#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/init_record.h"
#include "frame/message_types.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "frame/value_read.h"
#include "package/entry_parts.h"
#include "package/name_value.h"
#include "package/records.h"
#include "service/service_state.h"

namespace zor {
namespace {

inline constexpr uint32_t kRecordAllocFlags = 0x2002;
inline constexpr uint32_t kTextAllocFlags = 0x2000;
inline constexpr double kNoExpiration = 253717747199.0;
inline constexpr uint32_t kNamespaceParseFlags = 0x60000000u;
inline constexpr uint32_t kMessageUnknownProperty = 91;
inline constexpr int32_t kReaderKind = 73;

// A copy without terminating zero, or null when there is nothing to copy.
StatusCode CopyText(HostAllocator* allocator, const char* text, int32_t length, char** out) {
  *out = nullptr;
  if (length <= 0) return 0;
  *out = static_cast<char*>(HostAllocate(allocator, length, kTextAllocFlags));
  if (*out == nullptr) return kStatusNoMemory;
  std::memcpy(*out, text, static_cast<size_t>(length));
  return 0;
}

// Frees a text of the record and clears its place, for a replacement.
void DropText(HostAllocator* allocator, char** text, int32_t* length) {
  FreeTextIfSet(allocator, *text, *length);
  *text = nullptr;
  *length = 0;
}

// A record that no package object has taken: its texts, lists and itself.
void FreeNewRecord(HostAllocator* allocator, PackageRecord* record) {
  FreeTextIfSet(allocator, record->description, record->descriptionLength);
  FreeTextIfSet(allocator, record->nameValue, record->nameValueLength);
  FreeTextIfSet(allocator, record->abstractText, record->abstractLength);
  FreeTextIfSet(allocator, record->namespaces, record->namespacesLength);
  NameValueListFree(record->nameValueList, allocator);
  NameValueListFree(record->namespaceList, allocator);
  HostFree(allocator, record, sizeof(PackageRecord));
}

// EXPIRATION_DATETIME: the text, without its trailing blanks (the
// session's), read through the host's DATETIME reader into the record's
// expiration.
StatusCode ReadExpiration(const SessionCharacters& chars, PackageRecord* record, const char* value,
                          int32_t valueLength, CallContext* context) {
  void* memory = CurrentTaskMemory();
  void* reader = nullptr;
  StatusCode status = kqFormatLookup(memory, "DATETIME", 8, kReaderKind, 0, &reader);
  if (status != 0) return ContextFail(context, status);
  const auto length = static_cast<int32_t>(TrimmedLength(value, static_cast<uint64_t>(valueLength), chars[' ']));
  ValueReadRequest request{};
  request.textLength = length;
  request.text = value;
  request.textLength2 = length;
  request.target = &record->expiration;
  request.targetSize = sizeof record->expiration;
  request.memory = memory;
  status = HostFamily39Slot20(&request, reader);
  if (status != 0) {
    kqStatusPost(status);
    return ContextFail(context, kStatusDateTimeUnreadable);
  }
  return 0;
}

// NAMESPACES: replaces the text and its list; the prefix "zor" (exactly
// these three letters in the session's characters) is the system's own.
StatusCode SetNamespaces(const SessionCharacters& chars, HostAllocator* allocator, PackageRecord* record,
                         const char* value, int32_t length, CallContext* context) {
  DropText(allocator, &record->namespaces, &record->namespacesLength);
  NameValueListFree(record->namespaceList, allocator);
  record->namespaceList = nullptr;
  StatusCode status = CopyText(allocator, value, length, &record->namespaces);
  if (status != 0) return ContextFail(context, status);
  record->namespacesLength = record->namespaces != nullptr ? length : 0;
  if (record->namespaces == nullptr) return 0;
  status = NameValueParse(&record->namespaceList, ModuleHost()->sessionEncoding->encodingId, record->namespaces,
                          &record->namespacesLength, kNamespaceParseFlags, allocator);
  if (status != 0) return ContextFail(context, status);
  for (NameValueNode* n = record->namespaceList; n != nullptr; n = n->next)
    if (SessionNameIsExactly(chars, n->name, n->nameLength, kReservedNamespacePrefix))
      return ContextFail(context, kStatusReservedNamespacePrefix);
  return 0;
}

// The names are the caller's texts, in the session's characters.
StatusCode ApplyProperties(const SessionCharacters& chars, HostAllocator* allocator, PackageRecord* record,
                           ValueArray* properties, CallContext* context) {
  if (properties == nullptr || properties->rows == 0) return 0;
  if (properties->columns != 2) return ContextFail(context, kStatusPropertiesNotTwoColumns);
  for (uint32_t row = 0; row < properties->rows; ++row) {
    const char* name = StringCell(properties, row, 0);
    const char* value = StringCell(properties, row, 1);
    const auto nameLength = static_cast<int32_t>(CStringLength(name));
    const auto valueLength = static_cast<int32_t>(CStringLength(value));
    StatusCode status = 0;
    if (nameLength == 0) continue;
    if (SessionNameIs(chars, name, nameLength, "EXPIRATION_DATETIME")) {
      status = ReadExpiration(chars, record, value, valueLength, context);
    } else if (SessionNameIs(chars, name, nameLength, "ABSTRACT")) {
      DropText(allocator, &record->abstractText, &record->abstractLength);
      status = CopyText(allocator, value, valueLength, &record->abstractText);
      if (status != 0) return ContextFail(context, status);
      record->abstractLength = record->abstractText != nullptr ? valueLength : 0;
    } else if (SessionNameIs(chars, name, nameLength, "NAMESPACES")) {
      status = SetNamespaces(chars, allocator, record, value, valueLength, context);
    } else {
      kqMessageIssue(kModuleMessageSet, kMessageUnknownProperty, nameLength, name);
    }
    if (status != 0) return status;
  }
  return 0;
}

// Fills the new record: the description without its trailing blanks (the
// session's: the caller's text is in the session's characters), the
// name/value text and its parsed list, no expiration, then the package
// properties. A failure goes through the error setter.
StatusCode BuildRecord(HostAllocator* allocator, const char* description, const char* nameValues,
                       ValueArray* properties, CallContext* context, PackageRecord* record) {
  SessionCharacters chars;
  StatusCode status = LoadSessionCharacters(&chars);
  if (status != kStatusOk) return ContextFail(context, status);
  const auto descriptionLength = static_cast<int32_t>(
      TrimmedLength(description, static_cast<uint64_t>(CStringLength(description)), chars[' ']));
  status = CopyText(allocator, description, descriptionLength, &record->description);
  if (status != 0) return ContextFail(context, status);
  record->descriptionLength = record->description != nullptr ? descriptionLength : 0;

  const auto nameValueLength = static_cast<int32_t>(CStringLength(nameValues));
  status = CopyText(allocator, nameValues, nameValueLength, &record->nameValue);
  if (status != 0) return ContextFail(context, status);
  if (record->nameValue != nullptr) {
    record->nameValueLength = nameValueLength;
    status = NameValueParse(&record->nameValueList, ModuleHost()->sessionEncoding->encodingId, record->nameValue,
                            &record->nameValueLength, kNvKeptList, allocator);
    if (status != 0) {
      kqStatusPost(status);
      return ContextFail(context, kStatusNameValueUnreadable);
    }
  }
  record->expiration = kNoExpiration;
  return ApplyProperties(chars, allocator, record, properties, context);
}

}  // namespace

StatusCode ResultPackageServiceLogicCreateResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* description, const char* nameValues,
                                                        ValueArray* properties, void** retval) {
  HostAllocator* allocator = component->allocator;
  auto* record = static_cast<PackageRecord*>(HostAllocate(allocator, sizeof(PackageRecord), kRecordAllocFlags));
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  StatusCode status = BuildRecord(allocator, description, nameValues, properties, context, record);
  if (status != 0) {
    FreeNewRecord(allocator, record);
    return status;
  }

  InitRecord init{};
  init.record = record;
  bool recordTaken = false;
  status = CreatePackageHandedOut(component, context, &init, retval, &recordTaken);
  // Once Init has run the record is the package object's.
  if (status != 0 && !recordTaken) FreeNewRecord(allocator, record);
  return status;
}

}  // namespace zor
