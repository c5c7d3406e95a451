#pragma once
// Name/value option lists: the one parser of name/value text. A text such
// as  A=1 B=(x, y) C="p q" D  becomes a NameValueList of NameValueNodes,
// each a name with zero or more values. Lists made in one module are read
// and freed in another, so the node layout is fixed.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/host_object.h"
#include "frame/status.h"
#include "frame/value_array.h"

namespace zor {

// One value of a node: NUL-terminated text in the session encoding.
struct NameValueValue {
  char* text;       // +0
  int32_t length;   // +8
  char quote;       // +12: apostrophe or quotation mark when quoted, else 0
  uint8_t reserved13[3];
};
static_assert(offsetof(NameValueValue, text) == 0);
static_assert(offsetof(NameValueValue, length) == 8);
static_assert(offsetof(NameValueValue, quote) == 12);
static_assert(sizeof(NameValueValue) == 16);

// A node: 48 bytes when it has fewer than two values, else 32 + 16 x values
// (a node without values still has room for one value slot). Allocated with
// flags 6 from the list owner's allocator, like its name and values.
struct NameValueNode {
  NameValueNode* next;     // 0
  char* name;              // 8: NUL-terminated
  int32_t nameLength;      // 16
  uint32_t zero;           // 20
  int32_t valueCount;      // 24: 0 for a name without an equals sign
  char listOpener;         // 28: '(' '[' '{' when the values were a list
  uint8_t reserved29[3];
  NameValueValue values[1];  // 32
};
static_assert(offsetof(NameValueNode, next) == 0);
static_assert(offsetof(NameValueNode, name) == 8);
static_assert(offsetof(NameValueNode, nameLength) == 16);
static_assert(offsetof(NameValueNode, zero) == 20);
static_assert(offsetof(NameValueNode, valueCount) == 24);
static_assert(offsetof(NameValueNode, listOpener) == 28);
static_assert(offsetof(NameValueNode, values) == 32);
static_assert(sizeof(NameValueNode) == 48);

constexpr int64_t NameValueNodeSize(int32_t valueCount) {
  return valueCount < 2 ? 48 : 32 + 16 * int64_t{valueCount};
}

// Parse flags.
inline constexpr uint32_t kNvPrepend = 0x80000000u;        // new nodes first, in reverse text order
inline constexpr uint32_t kNvAppendRows = 0x40000000u;     // pairs array: existing rows first
inline constexpr uint32_t kNvKeepCase = 0x20000000u;       // names keep their case
inline constexpr uint32_t kNvSingleValue = 0x10000000u;    // rest of the text is the one value
inline constexpr uint32_t kNvBracesOrdinary = 0x08000000u; // '{' does not open a list
inline constexpr uint32_t kNvWithExisting = 0x80u;         // pairs array: include the existing list
// The parse flags of a list kept in a record (a package's own, an
// entry's): no kNvPrepend, so the list is in text order, as
// GetNameValuePairs parses it, and every reader sees the rows as written
// whoever parsed first. The pairs-array flags above mean nothing to a parse.
inline constexpr uint32_t kNvKeptList = 0;

// ---------------------------------------------------------------- grammar
// The grammar over UTF-16 text, without any host service. Texts in the
// result point into the parsed text; names are not upper-cased here.

struct Utf16NvValue {
  const char16_t* text;
  int32_t length;
  char16_t quote;
};
struct Utf16NvNode {
  Utf16NvNode* next;
  const char16_t* name;
  int32_t nameLength;
  int32_t valueCount;
  char16_t listOpener;
  Utf16NvValue* values;  // valueCount entries
};

// Where the grammar takes the memory of its nodes: allocate(self, bytes)
// returns null when it has none.
struct NvWorkAllocator {
  void* (*allocate)(void* self, int64_t bytes);
  void* self;
};

// Parses count code units of text (flags kNvSingleValue and
// kNvBracesOrdinary matter here) into a list in text order. Answers 0 or
// one of the grammar statuses; on failure *first is null.
StatusCode NameValueGrammar(const char16_t* text, int64_t count, uint32_t flags, const NvWorkAllocator& work,
                            Utf16NvNode** first);

// ---------------------------------------------------------------- host-facing

// Parses the text (length read through `length`) in encoding `encodingId`,
// which must be the session's, into new nodes from `allocator` and links
// them into *list: before the existing nodes with kNvPrepend, else after
// them. A null text parses to nothing. On failure *list is unchanged.
StatusCode NameValueParse(NameValueNode** list, uint32_t encodingId, const char* text, const int32_t* length,
                          uint32_t flags, HostAllocator* allocator);

// Frees every node of the list with its name and values.
void NameValueListFree(NameValueNode* list, HostAllocator* allocator);

// A list kept in a record's field that more than one writer may fill (a
// nested record's list, parsed by its parent's filtered listing under the
// parent's lock and by the nested package under its own): read it with
// NameValueListKept; NameValueListKeep installs a newly parsed list when the
// field is still empty and answers the list kept, freeing `fresh` when
// another writer installed one first.
NameValueNode* NameValueListKept(NameValueNode* const* field);
NameValueNode* NameValueListKeep(NameValueNode** field, NameValueNode* fresh, HostAllocator* allocator);

// Parses the text (if any) into a new list, builds the n x 2 string array
// of (name, value) rows when `out` is given, and links the new list into
// *list; into a list that was empty at the start it is installed with
// NameValueListKeep, so a list another writer kept meanwhile stays and the
// new one goes. A failure leaves *list as it was and returns no array.
StatusCode NameValuePairsToArray(NameValueNode** list, const char* text, const int32_t* length, uint32_t flags,
                                 HostAllocator* allocator, ValueArray** out, CallContext* context);

}  // namespace zor
