// The methods that add one entry to a package: a new file, HTML, library
// member, reference or viewer entry, or a copy of another object's entry.
//
// Every check runs before the entry is appended, and when the entry's
// object cannot be made or handed out the entry is taken out again: a
// failed add leaves the package as it was.
#include <cstring>

#include "frame/class_frame.h"
#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "package/argument_texts.h"
#include "package/entry_objects.h"
#include "package/entry_parts.h"
#include "package/package_methods.h"
#include "package/package_state.h"
#include "package/wildcard_expand.h"

namespace zor {
namespace {

constexpr uint32_t kRecordFlags = 0x2002;
constexpr int32_t kPathBuffer = 260;
constexpr int32_t kMemberField = 32;

// ---------------------------------------------------------------- texts
// Text arguments are the caller's, in the session's characters, stored
// without their trailing blanks (StoreText, the session's blank); an empty
// or all-blank text leaves the field 0.
bool StoreHead(HostAllocator* a, char blank, EntryRecord* record, const char* description, const char* nameValues) {
  return StoreText(a, description, blank, &record->head.description, &record->head.descriptionLength) &&
         StoreText(a, nameValues, blank, &record->head.nameValue, &record->head.nameValueLength);
}

uint32_t NameKind(int64_t nameType) { return nameType != 0 ? kNameKindPath : kNameKindFileRef; }

bool HasRows(ValueArray* properties) { return properties != nullptr && properties->rows != 0; }

// ---------------------------------------------------------------- what every add shares
// Before anything else the record is loaded; a package read from a
// transport takes no entries.
StatusCode RefuseBrowseOnly(ComponentImpl* component, CallContext* context) {
  PackageState* state = StateOf(component);
  if (state->record == nullptr) {
    StatusCode status = PackageLoad(component, context);
    if (status != 0) return status;
  }
  if (state->browseOnly != 0) return ContextFail(context, kStatusBrowseOnly);
  return 0;
}

// A zero-filled record of the type, owned by the package's record.
EntryRecord* NewRecord(PackageState* state, int64_t size, uint32_t type) {
  auto* record = static_cast<EntryRecord*>(HostAllocate(state->allocator, size, kRecordFlags));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, static_cast<size_t>(size));
  record->head.entryType = type;
  record->head.flags = kEntryFlagsMade;
  record->head.owner = state->record;
  return record;
}

// A record that failed before it was appended: released, the status
// answered through the error setter.
StatusCode DropRecord(PackageState* state, CallContext* context, EntryRecord* record, StatusCode status) {
  EntryRecordFree(state, record);
  return ContextFail(context, status);
}

// Takes an appended record out again: unlinked, uncounted, released.
void WithdrawRecord(PackageState* state, EntryRecord* record) {
  state->fetched = {};
  EntryUnlink(state->record, record, &state->entryTail);
  EntryRecordFree(state, record);
}

// A finished record is appended, the object of its kind made and handed
// out. A failure takes the record (and the object) out again.
StatusCode AppendAndHandOut(ComponentImpl* component, CallContext* context, EntryRecord* record,
                            ValueArray* htmlProperties, const char* htmlEncoding, void** retval) {
  PackageState* state = StateOf(component);
  const int64_t index = state->record->entryCount;
  state->fetched = {};
  EntryAppend(state->record, record, &state->entryTail);
  const EntryObjectKind& kind = EntryObjectKindOfType(record->head.entryType);
  InstanceHandle* object = nullptr;
  StatusCode status =
      kind.trackingKind == kTrackHtmlEntry
          ? HtmlEntryObjectNew(component, index, context, record, htmlProperties, htmlEncoding, &object)
          : EntryObjectMake(component, context, kind.classId, kind.initMethod, record, index, kind.trackingKind,
                            &object);
  if (status != 0) {
    WithdrawRecord(state, record);
    return status;
  }
  status = EntryObjectHandOut(context, object, kind.trackingKind, retval);
  if (status != 0) {
    EntryObjectDiscard(state, context, object, kind.trackingKind);
    WithdrawRecord(state, record);
  }
  return status;
}

// ---------------------------------------------------------------- files
// The physical path of a file name: a path as it is, a file reference
// (its first 8 bytes, padded with the session's blank as the host pads a
// reference) through the host's information on it.
StatusCode ResolvePath(HostAllocator* a, char blank, FileEntry* e) {
  char path[kPathBuffer];
  int32_t pathLength = kPathBuffer;
  int64_t unused1 = 0;
  int64_t unused2 = 0;
  StatusCode status = 0;
  if (e->nameKind == kNameKindPath) {
    status = kqFileNamePathGet(path, &pathLength, e->fileName, e->fileNameLength, &unused1, &unused2);
  } else {
    char reference[8];
    BlankPadCopy(e->fileName, e->fileNameLength, reference, 8, blank);
    FileInformation information{};
    TaskContext* task = CurrentTaskContext();
    status = kqFileInfo(nullptr, reference, task != nullptr ? task->session : nullptr, 1, 0, &information);
    if (status == 0)
      status = kqFileNamePathGet(path, &pathLength, information.physicalName, information.physicalNameLength,
                                 &unused1, &unused2);
  }
  if (status != 0) return status;
  if (pathLength <= 0) return 0;
  return CopyCountedText(a, path, pathLength, &e->resolvedPath, &e->resolvedPathLength) ? 0 : kStatusNoMemory;
}

StatusCode AddFile(ComponentImpl* component, CallContext* context, const char* description, const char* nameValues,
                   ValueArray* properties, int64_t fileNameType, const char* filename, uint8_t isText,
                   const char* mimeType, void** retval) {
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  // File entries take no properties.
  if (HasRows(properties))
    return ContextFail(context,
                       properties->columns == 2 ? kStatusFileTakesNoProperties : kStatusPropertiesNotTwoColumns);
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return ContextFail(context, status);
  const char blank = chars[' '];
  PackageState* state = StateOf(component);
  HostAllocator* a = state->allocator;
  EntryRecord* record = NewRecord(state, sizeof(FileEntry), isText != 0 ? kEntryTextFile : kEntryBinaryFile);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  auto* e = EntryAs<FileEntry>(record);
  e->nameKind = NameKind(fileNameType);
  if (!StoreHead(a, blank, record, description, nameValues) ||
      !StoreText(a, mimeType, blank, &record->head.mimeType, &record->head.mimeTypeLength) ||
      !StoreText(a, filename, blank, &e->fileName, &e->fileNameLength))
    return DropRecord(state, context, record, kStatusNoMemory);
  status = ResolvePath(a, blank, e);
  if (status != 0) return DropRecord(state, context, record, status);
  return AppendAndHandOut(component, context, record, nullptr, nullptr, retval);
}

// ---------------------------------------------------------------- HTML
bool StoreFileRef(HostAllocator* a, char blank, HtmlFileRef& ref, int64_t nameType, const char* name,
                  const char* url) {
  ref.nameKind = NameKind(nameType);
  return StoreText(a, name, blank, &ref.name, &ref.nameLength) && StoreText(a, url, blank, &ref.url, &ref.urlLength);
}

StatusCode AddHtml(ComponentImpl* component, CallContext* context, const char* description, const char* nameValues,
                   ValueArray* properties, int64_t bodyNameType, const char* bodyName, const char* bodyURL,
                   int64_t frameNameType, const char* frameName, const char* frameURL, int64_t contentsNameType,
                   const char* contentsName, const char* contentsURL, int64_t pageNameType, const char* pageName,
                   const char* pageURL, const char* encoding, void** retval) {
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  status = EntryPropertiesCheck(properties, kHtmlEntryPropertyNames, 3);
  if (status != 0) return ContextFail(context, status);
  PackageState* state = StateOf(component);
  HostAllocator* a = state->allocator;
  EntryRecord* record = NewRecord(state, sizeof(HtmlEntry), kEntryHtml);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  auto* e = EntryAs<HtmlEntry>(record);
  // The names are the caller's texts: their trailing blanks and the `*` of
  // a pattern are the session's.
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return DropRecord(state, context, record, status);
  const char blank = chars[' '];
  if (!StoreHead(a, blank, record, description, nameValues))
    return DropRecord(state, context, record, kStatusNoMemory);
  const auto bodyLength = static_cast<int32_t>(TrimmedLength(bodyName, static_cast<uint64_t>(Length(bodyName)), blank));
  if (bodyLength > 0 && bodyNameType == 1 && FindByte(bodyName, bodyLength, static_cast<uint8_t>(chars['*'])) >= 0) {
    if (!StoreText(a, bodyName, blank, &e->bodyPattern, &e->bodyPatternLength) ||
        !StoreText(a, bodyURL, blank, &e->bodyUrlPattern, &e->bodyUrlPatternLength))
      return DropRecord(state, context, record, kStatusNoMemory);
    e->bodyPatternPending = 1;
    status = EntryWildcardExpand(a, context->memory, e);
    if (status != 0) return DropRecord(state, context, record, status);
  } else if (bodyLength > 0) {
    auto** items = static_cast<HtmlFileRef**>(HostAllocate(a, 8, kRecordFlags));
    if (items == nullptr) return DropRecord(state, context, record, kStatusNoMemory);
    items[0] = nullptr;
    e->bodyItems = items;
    e->bodyCount = 1;
    auto* item = static_cast<HtmlFileRef*>(HostAllocate(a, sizeof(HtmlFileRef), kRecordFlags));
    if (item == nullptr) return DropRecord(state, context, record, kStatusNoMemory);
    std::memset(item, 0, sizeof(HtmlFileRef));
    items[0] = item;
    if (!StoreFileRef(a, blank, *item, bodyNameType, bodyName, bodyURL))
      return DropRecord(state, context, record, kStatusNoMemory);
  }
  if (!StoreFileRef(a, blank, e->frame, frameNameType, frameName, frameURL) ||
      !StoreFileRef(a, blank, e->contents, contentsNameType, contentsName, contentsURL) ||
      !StoreFileRef(a, blank, e->page, pageNameType, pageName, pageURL))
    return DropRecord(state, context, record, kStatusNoMemory);
  // The encoding given is the fall-back of the entry's files that have no
  // charset of their own, in the record, where every reader of the entry
  // finds it: its objects' listings, the publish and every copy (which
  // carries it on). It is the same text the entry's object falls back on;
  // the encoding text at +344 stays the producers'.
  const auto encodingLength = static_cast<int32_t>(Length(encoding));
  if (!CopyCountedText(a, encoding, encodingLength, &e->carriedEncoding, &e->carriedEncodingLength))
    return DropRecord(state, context, record, kStatusNoMemory);
  return AppendAndHandOut(component, context, record, properties, encoding, retval);
}

// ---------------------------------------------------------------- library members
struct MemberType {
  const char* name;
  uint32_t type;
};
// Tested in this order after DATA and CATALOG.
constexpr MemberType kMemberTypes[] = {
    {"DATA", kEntryDataSet}, {"CATALOG", kEntryCatalog}, {"DMDB", kEntryDmdb},
    {"FDB", kEntryFdb},      {"MDDB", kEntryMddb},       {"VIEW", kEntryView},
};

// One row of the data-set property table: names and values are the
// caller's texts, compared (case-blind) with the keywords in the session's
// characters; a value without its trailing blanks.
StatusCode ApplyDataSetProperty(const SessionCharacters& chars, HostAllocator* a, DataSetEntry* e, const char* name,
                                const char* value) {
  const int32_t nameLength = Length(name);
  const auto valueLength =
      static_cast<int32_t>(TrimmedLength(value, static_cast<uint64_t>(Length(value)), chars[' ']));
  auto named = [&](const char* keyword) { return SessionKeywordIs(chars, name, nameLength, keyword); };
  auto valueIs = [&](const char* keyword) { return SessionKeywordIs(chars, value, valueLength, keyword); };
  if (named("ALLOW_READ_PROTECTED_MEMBER")) {
    if (valueIs("YES")) e->memberFlags |= 1u;
    else if (valueIs("NO")) e->memberFlags &= ~1u;
    else return kStatusBadPropertyValue;
    return 0;
  }
  if (named("CSV_FLAG")) {
    if (valueIs("NO_LABELS")) e->csvFlags |= 2u;
    else if (valueIs("NO_VARIABLES")) e->csvFlags |= 1u;
    else if (valueIs("EXTENDED")) e->csvFlags |= 8u;
    else return kStatusBadPropertyValue;
    return 0;
  }
  if (named("CSV_SEPARATOR")) {
    if (valueLength != 1) return kStatusBadPropertyValue;
    e->csvSeparator = value[0];
    return 0;
  }
  if (named("DATASET_OPTIONS")) {
    return StoreText(a, value, chars[' '], &e->datasetOptions, &e->datasetOptionsLength, true) ? 0 : kStatusNoMemory;
  }
  if (named("TRANSFORMATION_TYPE")) {
    if (!valueIs("CSV")) return kStatusBadTransformation;
    e->transformation = 1;
    return 0;
  }
  return kStatusUnknownProperty;
}

}  // namespace

// ---------------------------------------------------------------- viewer properties
namespace {

// ENCODING: a copy of exactly the value's length replaces the last one.
StatusCode SetViewerEncoding(HostAllocator* allocator, ViewerEntry* e, const char* value, int32_t valueLength) {
  FreeTextIfSet(allocator, e->encoding, e->encodingLength);
  e->encoding = nullptr;
  e->encodingLength = 0;
  auto* copy = static_cast<char*>(HostAllocate(allocator, valueLength, 2));
  if (copy == nullptr) return kStatusNoMemory;
  if (valueLength > 0) std::memcpy(copy, value, static_cast<size_t>(valueLength));
  e->encoding = copy;
  e->encodingLength = valueLength;
  return 0;
}

}  // namespace

StatusCode ViewerEntryPropertySet(const SessionCharacters& chars, HostAllocator* allocator, EntryRecord* viewer,
                                  const char* name, int32_t nameLength, const char* value, int32_t valueLength) {
  auto* e = EntryAs<ViewerEntry>(viewer);
  if (SessionNameIs(chars, name, nameLength, "ENCODING")) return SetViewerEncoding(allocator, e, value, valueLength);
  if (SessionNameIs(chars, name, nameLength, "VIEWER_TYPE")) {
    if (SessionNameIs(chars, value, valueLength, "HTML")) e->viewerType = 1;
    else if (SessionNameIs(chars, value, valueLength, "TEXT")) e->viewerType = 2;
    else return kStatusBadViewerType;
    return 0;
  }
  return kStatusUnknownProperty;
}

// ---------------------------------------------------------------- the methods
StatusCode ResultPackageAddFileEntry(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, int64_t fileNameType, const char* filename,
                                     uint8_t isText, const char* mimeType, void** retval) {
  return AddFile(component, context, description, nameValues, nullptr, fileNameType, filename, isText, mimeType,
                 retval);
}

StatusCode ResultPackageAddFileEntry_2(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                       const char* filename, uint8_t isText, const char* mimeType, void** retval) {
  return AddFile(component, context, description, nameValues, properties, fileNameType, filename, isText, mimeType,
                 retval);
}

StatusCode ResultPackageAddHTMLEntry(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, int64_t bodyNameType, const char* bodyName,
                                     const char* bodyURL, int64_t frameNameType, const char* frameName,
                                     const char* frameURL, int64_t contentsNameType, const char* contentsName,
                                     const char* contentsURL, int64_t pageNameType, const char* pageName,
                                     const char* pageURL, const char* encoding, void** retval) {
  return AddHtml(component, context, description, nameValues, nullptr, bodyNameType, bodyName, bodyURL,
                 frameNameType, frameName, frameURL, contentsNameType, contentsName, contentsURL, pageNameType,
                 pageName, pageURL, encoding, retval);
}

StatusCode ResultPackageAddHTMLEntry_2(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t bodyNameType,
                                       const char* bodyName, const char* bodyURL, int64_t frameNameType,
                                       const char* frameName, const char* frameURL, int64_t contentsNameType,
                                       const char* contentsName, const char* contentsURL, int64_t pageNameType,
                                       const char* pageName, const char* pageURL, const char* encoding,
                                       void** retval) {
  return AddHtml(component, context, description, nameValues, properties, bodyNameType, bodyName, bodyURL,
                 frameNameType, frameName, frameURL, contentsNameType, contentsName, contentsURL, pageNameType,
                 pageName, pageURL, encoding, retval);
}

StatusCode ResultPackageAddLibraryMemberEntry(ComponentImpl* component, CallContext* context, const char* description,
                                              const char* nameValues, ValueArray* properties, const char* memberType,
                                              const char* libname, const char* member, void** retval) {
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  // What needs no record: library, member (its full length must fit the
  // 32-byte field), member type.
  // Library, member, member type and the property names and values are
  // the caller's texts, in the session's characters.
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return ContextFail(context, status);
  const char blank = chars[' '];
  const int32_t libraryLength = Length(libname);
  const int32_t memberLength = Length(member);
  if (TrimmedLength(libname, static_cast<uint64_t>(libraryLength), blank) == 0)
    return ContextFail(context, kStatusNoLibrary);
  if (TrimmedLength(member, static_cast<uint64_t>(memberLength), blank) == 0 || memberLength > kMemberField)
    return ContextFail(context, kStatusNoMember);
  const auto typeLength =
      static_cast<int32_t>(TrimmedLength(memberType, static_cast<uint64_t>(Length(memberType)), blank));
  uint32_t type = 0;
  for (const MemberType& row : kMemberTypes) {
    if (SessionNameIs(chars, memberType, typeLength, row.name)) {
      type = row.type;
      break;
    }
  }
  if (type == 0) return ContextFail(context, kStatusUnknownMemberType);

  PackageState* state = StateOf(component);
  HostAllocator* a = state->allocator;
  EntryRecord* record = NewRecord(state, EntryRecordSize(type), type);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  if (type == kEntryCatalog) EntryAs<LibraryMemberEntry>(record)->catalogWord = 96;
  if (type == kEntryDataSet && HasRows(properties)) {
    if (properties->columns != 2) return DropRecord(state, context, record, kStatusPropertiesNotTwoColumns);
    for (uint32_t r = 0; r < properties->rows; ++r) {
      status = ApplyDataSetProperty(chars, a, EntryAs<DataSetEntry>(record), Cell(properties, r, 0),
                                    Cell(properties, r, 1));
      if (status != 0) return DropRecord(state, context, record, status);
    }
  }
  // Library and member sit at the same offsets in every member record.
  auto* e = EntryAs<LibraryMemberEntry>(record);
  // The library field is a host text: padded with the session's blank,
  // which the host's data-set services trim.
  BlankPadCopy(libname, libraryLength, e->library, 8, blank);
  e->memberLength = static_cast<uint16_t>(memberLength);
  std::memcpy(e->member, member, static_cast<size_t>(memberLength));
  if (!StoreHead(a, blank, record, description, nameValues))
    return DropRecord(state, context, record, kStatusNoMemory);
  return AppendAndHandOut(component, context, record, nullptr, nullptr, retval);
}

namespace {
struct ReferenceTypeRow {
  const char* name;
  uint32_t code;
};
constexpr ReferenceTypeRow kReferenceTypes[] = {
    {"HTML", 1}, {"DATASET", 2}, {"TEXT", 3}, {"BINARY", 4}, {"MDDB", 5},
    {"DMDB", 6}, {"FDB", 7},     {"SQLVIEW", 8}, {"URL", 9},
};
}  // namespace

StatusCode ResultPackageAddReferenceEntry(ComponentImpl* component, CallContext* context, const char* description,
                                          const char* nameValues, const char* referenceType, const char* reference,
                                          void** retval) {
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  // The type is the caller's text, in the session's characters.
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return ContextFail(context, status);
  const auto typeLength =
      static_cast<int32_t>(TrimmedLength(referenceType, static_cast<uint64_t>(Length(referenceType)), chars[' ']));
  uint32_t code = 0;
  for (const ReferenceTypeRow& row : kReferenceTypes) {
    if (SessionNameIs(chars, referenceType, typeLength, row.name)) {
      code = row.code;
      break;
    }
  }
  if (code == 0) {
    // The message names the type: its length and its text.
    const int32_t length = typeLength;
    StatusCode noted =
        kqStatusArgsSet(2, &length, 4, typeLength > 0 ? referenceType : "", typeLength, nullptr, 0, nullptr, 0);
    return ContextFail(context, noted != 0 ? noted : kStatusUnknownReferenceType);
  }
  PackageState* state = StateOf(component);
  HostAllocator* a = state->allocator;
  EntryRecord* record = NewRecord(state, sizeof(ReferenceEntry), kEntryReference);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  auto* e = EntryAs<ReferenceEntry>(record);
  e->referenceType = code;
  if (!StoreText(a, reference, chars[' '], &e->reference, &e->referenceLength) ||
      !StoreHead(a, chars[' '], record, description, nameValues))
    return DropRecord(state, context, record, kStatusNoMemory);
  return AppendAndHandOut(component, context, record, nullptr, nullptr, retval);
}

StatusCode ViewerEntryFill(HostAllocator* a, EntryRecord* record, const char* description, const char* nameValues,
                           ValueArray* properties, int64_t fileNameType, const char* filename, uint8_t isText,
                           const char* mimeType, const char* encoding) {
  auto* e = EntryAs<ViewerEntry>(record);
  e->nameKind = NameKind(fileNameType);
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != 0) return loaded;
  const char blank = chars[' '];
  if (!StoreHead(a, blank, record, description, nameValues) ||
      !StoreText(a, mimeType, blank, &record->head.mimeType, &record->head.mimeTypeLength) ||
      !StoreText(a, filename, blank, &e->fileName, &e->fileNameLength))
    return kStatusNoMemory;
  if (HasRows(properties)) {
    if (properties->columns != 2) return kStatusPropertiesNotTwoColumns;
    for (uint32_t r = 0; r < properties->rows; ++r) {
      const char* name = Cell(properties, r, 0);
      const char* value = Cell(properties, r, 1);
      StatusCode status = ViewerEntryPropertySet(chars, a, record, name, Length(name), value, Length(value));
      if (status != 0) return status;
    }
  }
  if (isText != 0) e->viewerType = 2;
  else if (e->viewerType == 0) e->viewerType = 1;
  if (encoding != nullptr) return SetViewerEncoding(a, e, encoding, Length(encoding));
  return 0;
}

StatusCode ResultPackageAddViewerEntry(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                       const char* filename, uint8_t isText, const char* mimeType,
                                       const char* encoding, void** retval) {
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  PackageState* state = StateOf(component);
  EntryRecord* record = NewRecord(state, sizeof(ViewerEntry), kEntryViewer);
  if (record == nullptr) return ContextFail(context, kStatusNoMemory);
  status = ViewerEntryFill(state->allocator, record, description, nameValues, properties, fileNameType, filename,
                           isText, mimeType, encoding);
  if (status != 0) return DropRecord(state, context, record, status);
  return AppendAndHandOut(component, context, record, nullptr, nullptr, retval);
}

// ---------------------------------------------------------------- copies
namespace {

// The package that made a tracked entry object: the owner its item was
// added with (every entry object in the service's table is added by its
// package, with that package's state). Null when the state is not a live
// package's any more.
PackageState* EntryObjectOwner(const TrackedItem* item) {
  auto* owner = static_cast<PackageState*>(item->userData);
  if (owner == nullptr || owner->component == nullptr || owner->component->instance != owner) return nullptr;
  return owner;
}

// The source's record, read without calling the source or waiting for any
// other lock: this package's lock is held, and the source (or the package
// that owns it) may itself be waiting for this package under its own lock,
// so waiting for it here could make the two wait for each other for good.
//
// An entry object's record is found in the map of the package that made
// it: this package's own map, or that of the owner its tracked item names.
// The owner's map and records change only inside the owner's methods, and
// the host changes them only inside one task's run between its waiting
// points, as it does a loaded record (ResultPackageStateOf).
//
// A package of this module is read from its state. Only a package whose
// record is not loaded yet is called to load it; such a package is a
// browsed one, which copies nothing into itself and so never waits for
// this package.
StatusCode SourceRecord(PackageState* state, CallContext* context, InstanceHandle* source, const TrackedItem* item,
                        EntryRecord** record, TransportEntry** transport, EntryRecord** temporary) {
  if (EntryObjectLink* link = EntryObjectMapFindObject(&state->objects, source)) {
    *record = link->record;
    *transport = state->transport;
    return 0;
  }
  const uint32_t kind = item->kind;
  if (kind != kTrackTopLevelPackage && kind != kTrackNestedPackage) {
    // Not found: the object is no longer its package's entry (left null,
    // it is refused as not copyable).
    PackageState* owner = EntryObjectOwner(item);
    EntryObjectLink* link = owner != nullptr ? EntryObjectMapFindObject(&owner->objects, source) : nullptr;
    if (link != nullptr) *record = link->record;
    return 0;
  }
  // A package on its way out has no state to read: refused the same way.
  PackageState* sourceState = ResultPackageStateOf(source);
  if (sourceState == nullptr) return 0;
  if (kind == kTrackNestedPackage) {
    *transport = sourceState->transport;
    *record = sourceState->entry;
    return 0;
  }
  PackageRecord* package = sourceState->record;
  if (package != nullptr) {
    *transport = sourceState->transport;
  } else {
    StatusCode status = CallWrapper(source, kPackageTransportAddr, context, transport);
    if (status != 0) return status;
    status = CallWrapper(source, kPackagePackageAddr, context, &package);
    if (status != 0) return status;
  }
  // A temporary nested-package entry around the source's record.
  EntryRecord* wrapper = NewRecord(state, sizeof(NestedPackageEntry), kEntryNestedPackage);
  if (wrapper == nullptr) return ContextFail(context, kStatusNoMemory);
  EntryAs<NestedPackageEntry>(wrapper)->package = package;
  *temporary = wrapper;
  *record = wrapper;
  return 0;
}

StatusCode AddCopy(ComponentImpl* component, CallContext* context, void* entryHandle, ValueArray* properties,
                   void** retval) {
  *retval = nullptr;
  StatusCode status = RefuseBrowseOnly(component, context);
  if (status != 0) return status;
  if (entryHandle == nullptr) return ContextFail(context, kStatusNoEntryObject);
  PackageState* state = StateOf(component);
  InstanceHandle* source = static_cast<InterfaceInstance*>(entryHandle)->compRef;
  if (source == nullptr || state->tracking == nullptr) return ContextFail(context, kStatusNotCopyable);
  InstanceHold(source);

  uint32_t kind = kTrackStream2 + 1;
  TrackedItem* item = nullptr;
  for (uint32_t k = kTrackTopLevelPackage; k <= kTrackStream2; ++k) {
    if ((item = TrackerFind(state->tracking, k, source)) != nullptr) {
      kind = k;
      break;
    }
  }
  // What the copy's object takes is checked before anything is copied.
  StatusCode refusal = 0;
  if (kind > kTrackReferenceEntry || kind == kTrackViewerEntry) {
    refusal = kStatusNotCopyable;
  } else if (kind == kTrackTopLevelPackage || kind == kTrackNestedPackage) {
    refusal = EntryPropertiesCheck(properties, kNestedPackagePropertyNames, 1);
  } else if (kind == kTrackHtmlEntry) {
    refusal = EntryPropertiesCheck(properties, kHtmlEntryPropertyNames, 3);
  } else if (kind == kTrackFileEntry && HasRows(properties)) {
    refusal = properties->columns == 2 ? kStatusFileTakesNoProperties : kStatusPropertiesNotTwoColumns;
  }
  EntryRecord* from = nullptr;
  EntryRecord* temporary = nullptr;
  TransportEntry* transport = nullptr;
  if (refusal == 0) {
    // A failing source method has reported its own status.
    status = SourceRecord(state, context, source, item, &from, &transport, &temporary);
    if (status == 0 && from == nullptr) refusal = kStatusNotCopyable;
  }
  EntryRecord* copy = nullptr;
  const int64_t index = state->record->entryCount;
  if (refusal == 0 && status == 0) {
    const bool nested = kind == kTrackTopLevelPackage || kind == kTrackNestedPackage;
    status = EntryRecordCopy(state, context, state->record, nested ? transport : nullptr, from, &copy);
  }
  // The temporary entry only lends the source's record: its block alone goes.
  if (temporary != nullptr) HostFree(state->allocator, temporary, sizeof(NestedPackageEntry));
  if (refusal != 0) status = ContextFail(context, refusal);
  if (status != 0) {
    ContextInstanceRelease(context, source);
    return status;
  }

  InstanceHandle* object = nullptr;
  const uint32_t objectKind = kind == kTrackTopLevelPackage ? kTrackNestedPackage : kind;
  switch (objectKind) {
    case kTrackNestedPackage:
      status = NestedPackageObjectNew(component, index, context, EntryAs<NestedPackageEntry>(copy)->package, copy,
                                      properties, &object);
      break;
    case kTrackHtmlEntry:
      status = HtmlEntryObjectNew(component, index, context, copy, properties, nullptr, &object);
      break;
    default: {
      const EntryObjectKind* k = EntryObjectKindOfTracking(objectKind);
      status = EntryObjectMake(component, context, k->classId, k->initMethod, copy, index, objectKind, &object);
      break;
    }
  }
  if (status == 0) {
    status = EntryObjectHandOut(context, object, objectKind, retval);
    if (status != 0) EntryObjectDiscard(state, context, object, objectKind);
  }
  if (status != 0) WithdrawRecord(state, copy);
  ContextInstanceRelease(context, source);
  return status;
}

}  // namespace

StatusCode ResultPackageAddEntry(ComponentImpl* component, CallContext* context, void* entryHandle, void** retval) {
  return AddCopy(component, context, entryHandle, nullptr, retval);
}

StatusCode ResultPackageAddEntry_2(ComponentImpl* component, CallContext* context, void* entryHandle,
                                   ValueArray* properties, void** retval) {
  return AddCopy(component, context, entryHandle, properties, retval);
}

}  // namespace zor
