#pragma once
// Entry filter expressions: the text a client gives ListEntries to choose
// entries by their name/value pairs and a few built-in attributes, e.g.
//   _MIMETYPE_ = text/plain & (AUTHOR = smith | AUTHOR = jones)
// (_MIMETYPE_ is the MIME type a file or viewer entry was added with; an
// HTML entry, a data set and a reference have none, and read as empty.)
// A filter is parsed for one selection and released at its end.
//
// The parsed form is a list of nodes in prefix order: a combinator (& or |)
// is followed by its right operand, then its left operand; & and | group
// to the right with equal precedence. Parsing and matching keep their own
// stacks in memory, so a filter of any length or depth of parentheses
// never recurses natively.
#include <cstdint>

#include "frame/host_object.h"
#include "frame/message_types.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "package/name_value.h"
#include "package/records.h"

namespace zor {

struct TransportEntry;

// Numbers of the messages (in kModuleMessageSet) from which expected texts
// are built.
inline constexpr uint32_t kFilterMessageUnquotedName = 253;
inline constexpr uint32_t kFilterMessageName = 254;
inline constexpr uint32_t kFilterMessageOr = 255;
inline constexpr uint32_t kFilterMessageValue = 256;

// Node kinds and comparison operators.
enum FilterNodeKind : int32_t { kFilterAnd = 0, kFilterOr = 1, kFilterComparison = 2 };
enum FilterOperator : int32_t { kFilterNoOperator = 0, kFilterEqual = 1, kFilterNotEqual = 2, kFilterContains = 3 };

// One value of a comparison: a slice of the filter's text copy.
struct FilterValue {
  const char* text;
  int32_t length;
  int32_t reserved;
};

// The head every node begins with; a node is released with its own size.
struct FilterNode {
  FilterNode* next;
  uint32_t blockSize;
  int32_t kind;  // FilterNodeKind
};

struct FilterCombinator {
  FilterNode node;
  // Matching state: the combinator evaluated below this one, and whether
  // its left operand is being evaluated (the right one came first).
  FilterCombinator* below;
  int32_t evaluatingLeft;
  int32_t reserved;
};

// A comparison, sized for its values (room for at least one).
struct FilterComparison {
  FilterNode node;
  const char* name;  // upper-cased in the text copy
  int32_t nameLength;
  int32_t op;  // FilterOperator
  int32_t valueCount;
  int32_t attribute;  // 1: the name is _NAME_, a built-in attribute's
  FilterValue values[1];
};

struct EntryFilter {
  HostAllocator* allocator;
  FilterNode* head;  // the root
  char* text;        // the filter's own copy, not NUL-terminated
  int32_t length;
  int32_t reserved;
  SessionCharacters chars;  // the session's characters the text is in
};

// A built-in attribute: a record's text at fixed offsets (pointer and
// int32 length), named in a filter between underscores (_DESCRIPTION_).
struct FilterAttribute {
  const char* name;
  int32_t nameLength;
  int32_t textOffset;
  int32_t lengthOffset;
};
// Of entries (EntryRecord) and of nested packages (PackageRecord).
extern const FilterAttribute kEntryFilterAttributes[2];
extern const FilterAttribute kPackageFilterAttributes[2];

// Parses `length` bytes of `text` with `allocator`. A length of 0, or a
// text of blanks and tabs only, gives no filter (null) and 0. On failure
// *filter is null and the message arguments are attached.
StatusCode EntryFilterParse(HostAllocator* allocator, const char* text, int32_t length, EntryFilter** filter);

// 1 when the record matches the filter, else 0; a null filter matches
// everything. `list` is the record's name/value list. Matching uses the
// filter's combinators as its stack: one filter matches on one thread.
int32_t EntryFilterMatch(EntryFilter* filter, const NameValueNode* list, const void* record,
                         const FilterAttribute* attributes, int32_t rows);

void EntryFilterFree(EntryFilter* filter);

// The entries of a package a filter selects.
struct FilterSelection {
  int32_t count;
  int32_t entrySlots;     // slots each array holds: what it is freed with
  int32_t positionSlots;  // (both equal count after a successful selection)
  int32_t reserved;
  EntryRecord** entries;
  int32_t* positions;     // 0-based positions in the package's list
};

// Selects the entries of `package` (at most its entry count, and no more
// than its list holds) that `filter text` selects, in list order. Name/
// value texts are parsed with `parseFlags` and `allocator` where no list is
// kept yet, and the lists are kept in their records. A nested-package entry
// is matched by its own package's attributes and pairs; one whose record is
// not loaded yet is loaded once through `transport` (without one it is not
// selected). A text without tokens selects every entry and parses nothing.
// The arrays come from `allocator`; on failure the selection is empty.
StatusCode EntryFilterSelect(PackageRecord* package, TransportEntry* transport, const char* text, int32_t length,
                             uint32_t parseFlags, HostAllocator* allocator, FilterSelection* selection);

// The nested record of a nested-package entry. One a stored package has
// not read yet is loaded through the transport's LoadNestedPackage and kept
// in the entry; the field has several writers (the package that holds the
// entry, and packages above it searching down), so a record is loaded aside
// and installed only while the field is still empty, and a load that finds
// it filled meanwhile gives its own record back (FreePackage). Null when
// there is no record and no way to load it.
StatusCode NestedRecordOf(TransportEntry* transport, EntryRecord* entry, PackageRecord** record);

// Gives the selection's arrays back to the allocator they came from.
void FilterSelectionFree(HostAllocator* allocator, FilterSelection* selection);

// Frees the name/value lists kept one level below a package's record (the
// ones its selections parse): every entry's list and the list of every
// loaded nested record, each link cleared. A package's release runs it
// before its records go; a nested package's release for its own record.
void FilterListsRelease(PackageRecord* package, HostAllocator* allocator);

}  // namespace zor
