#pragma once
// The package and entry records. A package lives in memory as one
// PackageRecord heading a singly linked list of EntryRecords, each with a
// common 144-byte head and a tail that depends on its EntryType. Code
// outside this system (transport modules, the host-language side) reads
// and writes these records, so every offset, width and size is fixed and
// pinned below. Every byte that no field names is zero in a record this
// system makes. Texts are (pointer, int32 length) pairs in the session
// encoding, not NUL-terminated unless the field says so.
#include <cstddef>
#include <cstdint>

namespace zor {

struct EntryRecord;
struct NameValueNode;

// Entry types (EntryRecord +52).
enum EntryType : uint32_t {
  kEntryNestedPackage = 1,
  kEntryHtml = 2,
  kEntryDataSet = 3,
  kEntryTextFile = 4,
  kEntryBinaryFile = 5,
  kEntryMddb = 6,
  kEntryDmdb = 7,
  kEntryFdb = 8,
  kEntryView = 9,
  kEntryReference = 10,
  kEntryCatalog = 11,
  kEntryViewer = 12,
};

// Flags word of every entry this system makes (EntryRecord +56).
inline constexpr uint32_t kEntryFlagsMade = 15;

// Name kinds of file names.
inline constexpr uint32_t kNameKindPath = 1;
inline constexpr uint32_t kNameKindFileRef = 2;
inline constexpr uint32_t kNameKindTempFileRef = 4;

struct PackageRecord {
  PackageRecord* next;            // 0: chain of open packages (host-language side)
  EntryRecord* firstEntry;        // 8
  uint32_t packageId;             // 16: 0 = not yet assigned
  int32_t descriptionLength;      // 20
  char* description;              // 24
  int32_t nameValueLength;        // 32
  uint32_t reserved36;
  char* nameValue;                // 40
  double expiration;              // 48: 0 = none
  int32_t abstractLength;         // 56
  uint32_t reserved60;
  char* abstractText;             // 64
  char* namespaces;               // 72
  int32_t namespacesLength;       // 80
  uint32_t reserved84;
  NameValueNode* namespaceList;   // 88
  NameValueNode* nameValueList;   // 96
  char* generatedName;            // 104
  int32_t generatedNameLength;    // 112
  uint32_t reserved116;
  // Kept for open packages of the package routines' block only:
  PackageRecord* previous;        // 120: the open package begun before this one (null for the first)
  EntryRecord* holders;           // 128: nested entries of open packages that hold this one, chained
                                  //      through their holderNext; the module that nests links them
  uint8_t reserved136[16];
  double creation;                // 152
  int32_t entryCount;             // 160
  int32_t channelLength;          // 164
  char* channel;                  // 168
  uint8_t reserved176[16];
  char* producerText;             // 192: set and released by the host-language side
  int32_t producerTextLength;     // 200
  uint8_t reserved204[44];
};
static_assert(offsetof(PackageRecord, next) == 0);
static_assert(offsetof(PackageRecord, firstEntry) == 8);
static_assert(offsetof(PackageRecord, packageId) == 16);
static_assert(offsetof(PackageRecord, descriptionLength) == 20);
static_assert(offsetof(PackageRecord, description) == 24);
static_assert(offsetof(PackageRecord, nameValueLength) == 32);
static_assert(offsetof(PackageRecord, nameValue) == 40);
static_assert(offsetof(PackageRecord, expiration) == 48);
static_assert(offsetof(PackageRecord, abstractLength) == 56);
static_assert(offsetof(PackageRecord, abstractText) == 64);
static_assert(offsetof(PackageRecord, namespaces) == 72);
static_assert(offsetof(PackageRecord, namespacesLength) == 80);
static_assert(offsetof(PackageRecord, namespaceList) == 88);
static_assert(offsetof(PackageRecord, nameValueList) == 96);
static_assert(offsetof(PackageRecord, generatedName) == 104);
static_assert(offsetof(PackageRecord, generatedNameLength) == 112);
static_assert(offsetof(PackageRecord, previous) == 120);
static_assert(offsetof(PackageRecord, holders) == 128);
static_assert(offsetof(PackageRecord, creation) == 152);
static_assert(offsetof(PackageRecord, entryCount) == 160);
static_assert(offsetof(PackageRecord, channelLength) == 164);
static_assert(offsetof(PackageRecord, channel) == 168);
static_assert(offsetof(PackageRecord, producerText) == 192);
static_assert(offsetof(PackageRecord, producerTextLength) == 200);
static_assert(sizeof(PackageRecord) == 248);

// The namespace prefix the system keeps for its own names: a package's
// NAMESPACES may not declare it (exactly these letters, in the session's
// characters).
inline constexpr char kReservedNamespacePrefix[] = "zor";

// A file reference of an HTML entry: body item, or frame, contents and page
// (embedded in the HTML tail).
struct HtmlFileRef {
  int32_t nameLength;        // 0
  uint32_t reserved4;
  char* name;                // 8
  uint32_t nameKind;         // 16: 1 path, 2 file reference
  uint32_t reserved20;
  char* url;                 // 24
  int32_t urlLength;         // 32
  int32_t charsetOffset;     // 36: file offset of the sniffed charset value
  char* charset;             // 40: sniffed charset name
  int32_t charsetLength;     // 48
  int32_t sniffWord;         // 52: set to 0 by the charset sniffing
};
static_assert(offsetof(HtmlFileRef, nameLength) == 0);
static_assert(offsetof(HtmlFileRef, name) == 8);
static_assert(offsetof(HtmlFileRef, nameKind) == 16);
static_assert(offsetof(HtmlFileRef, url) == 24);
static_assert(offsetof(HtmlFileRef, urlLength) == 32);
static_assert(offsetof(HtmlFileRef, charsetOffset) == 36);
static_assert(offsetof(HtmlFileRef, charset) == 40);
static_assert(offsetof(HtmlFileRef, charsetLength) == 48);
static_assert(offsetof(HtmlFileRef, sniffWord) == 52);
static_assert(sizeof(HtmlFileRef) == 56);

// A companion file of an HTML entry.
struct HtmlFileItem {
  HtmlFileRef file;          // 0
  char* mimeType;            // 56
  int32_t mimeTypeLength;    // 64
  uint32_t reserved68;
};
static_assert(offsetof(HtmlFileItem, file) == 0);
static_assert(offsetof(HtmlFileItem, mimeType) == 56);
static_assert(offsetof(HtmlFileItem, mimeTypeLength) == 64);
static_assert(sizeof(HtmlFileItem) == 72);

// Head common to every entry type (bytes 0 to 143).
struct EntryHead {
  EntryRecord* next;              // 0
  int32_t descriptionLength;      // 8
  uint32_t reserved12;
  char* description;              // 16
  int32_t nameValueLength;        // 24
  uint32_t reserved28;
  char* nameValue;                // 32
  char* mimeType;                 // 40
  int32_t mimeTypeLength;         // 48
  uint32_t entryType;             // 52
  uint32_t flags;                 // 56: 15 in every entry this system makes
  uint32_t reserved60;
  char* dependencyName;           // 64: NUL-terminated, set by producers outside
  char* producerText;             // 72: set by producers outside
  int32_t producerTextLength;     // 80
  uint32_t reserved84;
  NameValueNode* nameValueList;   // 88: parsed on demand
  PackageRecord* owner;           // 96
  EntryRecord* holderNext;        // 104: a nested-package entry of an open package: the next entry
                                  //      that holds the same package (PackageRecord::holders)
  uint8_t reserved112[32];
};
static_assert(offsetof(EntryHead, next) == 0);
static_assert(offsetof(EntryHead, descriptionLength) == 8);
static_assert(offsetof(EntryHead, description) == 16);
static_assert(offsetof(EntryHead, nameValueLength) == 24);
static_assert(offsetof(EntryHead, nameValue) == 32);
static_assert(offsetof(EntryHead, mimeType) == 40);
static_assert(offsetof(EntryHead, mimeTypeLength) == 48);
static_assert(offsetof(EntryHead, entryType) == 52);
static_assert(offsetof(EntryHead, flags) == 56);
static_assert(offsetof(EntryHead, dependencyName) == 64);
static_assert(offsetof(EntryHead, producerText) == 72);
static_assert(offsetof(EntryHead, producerTextLength) == 80);
static_assert(offsetof(EntryHead, nameValueList) == 88);
static_assert(offsetof(EntryHead, owner) == 96);
static_assert(offsetof(EntryHead, holderNext) == 104);
static_assert(sizeof(EntryHead) == 144);

// An entry of any type: the head and the type-specific tail. The tails
// below are laid over the record from offset 144; EntryRecordSize() gives
// the size each type is allocated with.
struct EntryRecord {
  EntryHead head;
};
static_assert(sizeof(EntryRecord) == 144);

// Type 1: nested package, 168 bytes.
struct NestedPackageEntry {
  EntryHead head;
  PackageRecord* package;     // 144: 0 until a retrieve module loads it
  char* nestedName;           // 152: NESTED_NAME, NUL-terminated
  int32_t nestedNameLength;   // 160
  uint32_t reserved164;
};
static_assert(offsetof(NestedPackageEntry, package) == 144);
static_assert(offsetof(NestedPackageEntry, nestedName) == 152);
static_assert(offsetof(NestedPackageEntry, nestedNameLength) == 160);
static_assert(sizeof(NestedPackageEntry) == 168);

// Type 2: HTML, 440 bytes.
struct HtmlEntry {
  EntryHead head;
  int32_t bodyCount;               // 144
  uint32_t reserved148;
  HtmlFileRef** bodyItems;         // 152
  int32_t companionCount;          // 160
  uint32_t reserved164;
  HtmlFileItem** companions;       // 168
  HtmlFileRef frame;               // 176
  HtmlFileRef contents;            // 232
  HtmlFileRef page;                // 288
  char* encoding;                  // 344: set by producers outside
  int32_t encodingLength;          // 352
  int32_t bodyPatternLength;       // 356
  char* bodyPattern;               // 360: body file name pattern (may hold '*')
  char* bodyUrlPattern;            // 368
  int32_t bodyUrlPatternLength;    // 376
  uint32_t bodyPatternPending;     // 380: not 0 until the pattern is expanded
  char* carriedEncoding;           // 384: the fall-back for files without a charset: the encoding
                                   //      given to AddHTMLEntry, or a copy's, taken from its source
                                   //      (the encoding text at 344 is not copied)
  char* nestedName;                // 392: NESTED_NAME, NUL-terminated
  int32_t nestedNameLength;        // 400
  uint32_t nestedNameEmpty;        // 404: NESTED_NAME given with an empty value
  int32_t gpathLength;             // 408
  int32_t carriedEncodingLength;   // 412
  char* gpath;                     // 416: companion directory
  int32_t gpathUrlLength;          // 424
  uint32_t reserved428;
  char* gpathUrl;                  // 432
};
static_assert(offsetof(HtmlEntry, bodyCount) == 144);
static_assert(offsetof(HtmlEntry, bodyItems) == 152);
static_assert(offsetof(HtmlEntry, companionCount) == 160);
static_assert(offsetof(HtmlEntry, companions) == 168);
static_assert(offsetof(HtmlEntry, frame) == 176);
static_assert(offsetof(HtmlEntry, contents) == 232);
static_assert(offsetof(HtmlEntry, page) == 288);
static_assert(offsetof(HtmlEntry, encoding) == 344);
static_assert(offsetof(HtmlEntry, encodingLength) == 352);
static_assert(offsetof(HtmlEntry, bodyPatternLength) == 356);
static_assert(offsetof(HtmlEntry, bodyPattern) == 360);
static_assert(offsetof(HtmlEntry, bodyUrlPattern) == 368);
static_assert(offsetof(HtmlEntry, bodyUrlPatternLength) == 376);
static_assert(offsetof(HtmlEntry, bodyPatternPending) == 380);
static_assert(offsetof(HtmlEntry, carriedEncoding) == 384);
static_assert(offsetof(HtmlEntry, carriedEncodingLength) == 412);
static_assert(offsetof(HtmlEntry, nestedName) == 392);
static_assert(offsetof(HtmlEntry, nestedNameLength) == 400);
static_assert(offsetof(HtmlEntry, nestedNameEmpty) == 404);
static_assert(offsetof(HtmlEntry, gpathLength) == 408);
static_assert(offsetof(HtmlEntry, gpath) == 416);
static_assert(offsetof(HtmlEntry, gpathUrlLength) == 424);
static_assert(offsetof(HtmlEntry, gpathUrl) == 432);
static_assert(sizeof(HtmlEntry) == 440);

// The text an HTML entry's files without a charset of their own fall back
// on: its encoding text, or the fall-back it carries (the encoding it was
// added with, or, for a copy, the fall-back its source had).
inline void HtmlEntryFallback(const HtmlEntry* entry, const char** text, int32_t* length) {
  if (entry->encoding != nullptr && entry->encodingLength > 0) {
    *text = entry->encoding;
    *length = entry->encodingLength;
  } else if (entry->carriedEncoding != nullptr && entry->carriedEncodingLength > 0) {
    *text = entry->carriedEncoding;
    *length = entry->carriedEncodingLength;
  } else {
    *text = nullptr;
    *length = 0;
  }
}

// Type 3: data set, 224 bytes.
struct DataSetEntry {
  EntryHead head;
  char library[8];                 // 144: blank-padded
  uint16_t memberLength;           // 152
  char member[32];                 // 154
  uint8_t reserved186[6];
  char* datasetOptions;            // 192: DATASET_OPTIONS, NUL-terminated
  int32_t datasetOptionsLength;    // 200
  uint32_t transformation;         // 204: 0 none, 1 CSV
  uint32_t csvFlags;               // 208
  char csvSeparator;               // 212
  uint8_t reserved213[3];
  uint32_t memberFlags;            // 216: bit 0 ALLOW_READ_PROTECTED_MEMBER
  uint32_t reserved220;
};
static_assert(offsetof(DataSetEntry, library) == 144);
static_assert(offsetof(DataSetEntry, memberLength) == 152);
static_assert(offsetof(DataSetEntry, member) == 154);
static_assert(offsetof(DataSetEntry, datasetOptions) == 192);
static_assert(offsetof(DataSetEntry, datasetOptionsLength) == 200);
static_assert(offsetof(DataSetEntry, transformation) == 204);
static_assert(offsetof(DataSetEntry, csvFlags) == 208);
static_assert(offsetof(DataSetEntry, csvSeparator) == 212);
static_assert(offsetof(DataSetEntry, memberFlags) == 216);
static_assert(sizeof(DataSetEntry) == 224);

// Types 4 and 5: text and binary file, 248 bytes.
struct FileEntry {
  EntryHead head;
  char* fileName;                  // 144: a path or a file-reference name
  int32_t fileNameLength;          // 152
  uint32_t nameKind;               // 156: 1 path, 2 file reference, 4 temporary reference
  char tempFileRef[8];             // 160: temporary file-reference name (kind 4)
  uint8_t csvClearedByte;          // 168: 0, cleared by the CSV conversion
  uint8_t reserved169[3];
  uint32_t csvConvertedMark;       // 172: 1 on an entry the CSV conversion made
  uint32_t csvSourceFlags;         // 176: the source entry's CSV flags
  uint32_t reserved180;
  char* publishText;               // 184: set by the publishing side
  int32_t publishTextLength;       // 192
  uint32_t reserved196;
  char* resolvedPath;              // 200
  int32_t resolvedPathLength;      // 208
  uint32_t reserved212;
  char* hostLanguageText1;         // 216: NUL-terminated, host-language side
  int32_t hostLanguageText1Length; // 224
  uint32_t reserved228;
  char* hostLanguageText2;         // 232: NUL-terminated, host-language side
  int32_t hostLanguageText2Length; // 240
  uint32_t reserved244;
};
static_assert(offsetof(FileEntry, fileName) == 144);
static_assert(offsetof(FileEntry, fileNameLength) == 152);
static_assert(offsetof(FileEntry, nameKind) == 156);
static_assert(offsetof(FileEntry, tempFileRef) == 160);
static_assert(offsetof(FileEntry, csvClearedByte) == 168);
static_assert(offsetof(FileEntry, csvConvertedMark) == 172);
static_assert(offsetof(FileEntry, csvSourceFlags) == 176);
static_assert(offsetof(FileEntry, publishText) == 184);
static_assert(offsetof(FileEntry, publishTextLength) == 192);
static_assert(offsetof(FileEntry, resolvedPath) == 200);
static_assert(offsetof(FileEntry, resolvedPathLength) == 208);
static_assert(offsetof(FileEntry, hostLanguageText1) == 216);
static_assert(offsetof(FileEntry, hostLanguageText1Length) == 224);
static_assert(offsetof(FileEntry, hostLanguageText2) == 232);
static_assert(offsetof(FileEntry, hostLanguageText2Length) == 240);
static_assert(sizeof(FileEntry) == 248);

// Types 6 to 9 (library members, 216 bytes) and 11 (catalog, 192 bytes):
// the catalog is the first 192 bytes of this layout.
struct LibraryMemberEntry {
  EntryHead head;
  char library[8];                 // 144: blank-padded
  uint16_t memberLength;           // 152
  char member[32];                 // 154
  uint8_t reserved186[2];
  uint32_t catalogWord;            // 188: 96 in a catalog
  uint8_t reserved192[24];
};
static_assert(offsetof(LibraryMemberEntry, library) == 144);
static_assert(offsetof(LibraryMemberEntry, memberLength) == 152);
static_assert(offsetof(LibraryMemberEntry, member) == 154);
static_assert(offsetof(LibraryMemberEntry, catalogWord) == 188);
static_assert(sizeof(LibraryMemberEntry) == 216);

// Type 10: reference, 168 bytes.
struct ReferenceEntry {
  EntryHead head;
  uint32_t referenceType;          // 144: 1 HTML ... 9 URL
  uint32_t reserved148;
  char* reference;                 // 152
  int32_t referenceLength;         // 160
  uint32_t reserved164;
};
static_assert(offsetof(ReferenceEntry, referenceType) == 144);
static_assert(offsetof(ReferenceEntry, reference) == 152);
static_assert(offsetof(ReferenceEntry, referenceLength) == 160);
static_assert(sizeof(ReferenceEntry) == 168);

// Type 12: viewer, 216 bytes.
struct ViewerEntry {
  EntryHead head;
  char* fileName;                  // 144
  int32_t fileNameLength;          // 152
  uint32_t nameKind;               // 156: 1 path, 2 file reference
  uint32_t viewerType;             // 160: 1 HTML, 2 TEXT
  uint32_t reserved164;
  char* charset;                   // 168: sniffed charset name
  int32_t charsetLength;           // 176
  int32_t charsetOffset;           // 180
  char* encoding;                  // 184: ENCODING
  int32_t encodingLength;          // 192
  uint32_t reserved196;
  char* resolvedPath;              // 200
  int32_t resolvedPathLength;      // 208
  int32_t sniffWord;               // 212: set to 0 by the charset sniffing
};
static_assert(offsetof(ViewerEntry, fileName) == 144);
static_assert(offsetof(ViewerEntry, fileNameLength) == 152);
static_assert(offsetof(ViewerEntry, nameKind) == 156);
static_assert(offsetof(ViewerEntry, viewerType) == 160);
static_assert(offsetof(ViewerEntry, charset) == 168);
static_assert(offsetof(ViewerEntry, charsetLength) == 176);
static_assert(offsetof(ViewerEntry, charsetOffset) == 180);
static_assert(offsetof(ViewerEntry, encoding) == 184);
static_assert(offsetof(ViewerEntry, encodingLength) == 192);
static_assert(offsetof(ViewerEntry, resolvedPath) == 200);
static_assert(offsetof(ViewerEntry, resolvedPathLength) == 208);
static_assert(offsetof(ViewerEntry, sniffWord) == 212);
static_assert(sizeof(ViewerEntry) == 216);

// Size a record of the type is allocated with; a code outside 1 to 12 is
// treated as a catalog (192 bytes).
constexpr int64_t EntryRecordSize(uint32_t type) {
  switch (type) {
    case kEntryNestedPackage: return 168;
    case kEntryHtml: return 440;
    case kEntryDataSet: return 224;
    case kEntryTextFile:
    case kEntryBinaryFile: return 248;
    case kEntryMddb:
    case kEntryDmdb:
    case kEntryFdb:
    case kEntryView: return 216;
    case kEntryReference: return 168;
    case kEntryViewer: return 216;
    default: return 192;
  }
}

// Typed views of an entry by its tail.
template <typename T>
T* EntryAs(EntryRecord* e) {
  return reinterpret_cast<T*>(e);
}
template <typename T>
const T* EntryAs(const EntryRecord* e) {
  return reinterpret_cast<const T*>(e);
}

}  // namespace zor
