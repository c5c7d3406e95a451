// The open-package block and the text helpers of the package routines.
#include "callroutines/open_packages.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/text.h"
#include "package/name_value.h"
#include "package/open_package_index.h"
#include "publish/entry_release.h"

namespace zor {
namespace {

// Page size and growth increment handed to kqPoolCreate; each block gets a pool of its own, so
// removing the block can free everything it made at once by destroying the pool.
constexpr int64_t kPoolPageSize = 4096;
constexpr int64_t kPoolIncrement = 4096;
constexpr uint32_t kPoolFlags = 0x102;
// Every allocation in this file passes this flag, and the code reads fresh index slots and block
// fields as null or zero without setting them.
constexpr uint32_t kCleared = 2;
// Starting size of the block's scratch buffer; TranscodeArgument grows it when an argument with
// its zero byte does not fit.
constexpr int32_t kInitialScratchSize = 256;

// Null when there is no current task or it has no session; finding then answers "no block" and
// making a block fails.
NamedObjectRegistry* CurrentRegistry() {
  TaskContext* task = CurrentTaskContext();
  if (task == nullptr || task->session == nullptr) return nullptr;
  return SessionRegistry(task->session);
}

// Frees a text when it is set and clears both the pointer and its length.
template <typename T>
void FreeTextAndClear(HostAllocator* pool, T*& text, int32_t& length) {
  if (text != nullptr) HostFree(pool, text, length);
  text = nullptr;
  length = 0;
}

constexpr uint32_t kInitialIndexSlots = 16;

PackageRecord** NewSlots(HostAllocator* pool, uint32_t capacity) {
  // Eight bytes per slot pointer, computed in 64 bits so a large capacity cannot overflow the byte
  // count.
  return static_cast<PackageRecord**>(HostAllocate(pool, int64_t{capacity} * 8, kCleared));
}

// On failure nothing is kept: the half-made index is freed and *out is left as it was.
StatusCode NewIndex(HostAllocator* pool, OpenPackageIndex** out) {
  auto* index = static_cast<OpenPackageIndex*>(HostAllocate(pool, sizeof(OpenPackageIndex), kCleared));
  if (index == nullptr) return kStatusNoWorkArea;
  index->slots = NewSlots(pool, kInitialIndexSlots);
  if (index->slots == nullptr) {
    HostFree(pool, index, sizeof(OpenPackageIndex));
    return kStatusNoWorkArea;
  }
  index->capacity = kInitialIndexSlots;
  *out = index;
  return kStatusOk;
}

void FreeIndex(HostAllocator* pool, OpenPackageIndex* index) {
  if (index == nullptr) return;
  // The slot table is freed with the same capacity x 8 size it was allocated with; a null index is
  // accepted because a block whose index was never made also ends here.
  HostFree(pool, index->slots, int64_t{index->capacity} * 8);
  HostFree(pool, index, sizeof(OpenPackageIndex));
}

// Room for one package more: the table doubles once it would be more than
// half full. Nothing changes when the larger table cannot be had.
StatusCode MakeRoom(HostAllocator* pool, OpenPackageIndex& index) {
  // Example: capacity 16 with 7 packages gives 8 x 2 = 16, so there is room; with 8 packages it is
  // 18 > 16 and the table grows to 32. Staying at most half full keeps an empty slot in the table,
  // which ends every probe run.
  if ((index.count + 1) * 2 <= index.capacity) return kStatusOk;
  // Past 2^30 slots the doubled capacity would no longer fit in 32 bits.
  if (index.capacity > (1u << 30)) return kStatusNoWorkArea;
  // A copy keeps count and last, so only slots and capacity change; on failure the original index
  // is untouched.
  OpenPackageIndex grown = index;
  grown.capacity = index.capacity * 2;
  grown.slots = NewSlots(pool, grown.capacity);
  if (grown.slots == nullptr) return kStatusNoWorkArea;
  // Every package is placed afresh at the slot OpenPackageSlotOf gives in the larger table,
  // because a slot depends on the capacity.
  for (uint32_t i = 0; i < index.capacity; ++i)
    if (PackageRecord* p = index.slots[i]) grown.slots[OpenPackageSlotOf(grown, p->packageId)] = p;
  // The old table goes only after every package has moved.
  HostFree(pool, index.slots, int64_t{index.capacity} * 8);
  index = grown;
  return kStatusOk;
}

// Empties the package's slot and moves later packages of its probe run
// back, so that every package stays reachable from its home slot.
void RemoveFromIndex(OpenPackageIndex& index, uint32_t id) {
  // The mask wraps slot numbers, which relies on the capacity staying a power of two (16, doubled
  // each time).
  const uint32_t mask = index.capacity - 1;
  uint32_t hole = OpenPackageSlotOf(index, id);
  // An id that is not indexed removes nothing and leaves the count as it is.
  if (index.slots[hole] == nullptr) return;
  for (uint32_t j = (hole + 1) & mask; index.slots[j] != nullptr; j = (j + 1) & mask) {
    const uint32_t home = OpenPackageHomeSlot(index, index.slots[j]->packageId);
    // The package at j may fill the hole when its home is not in (hole, j].
    const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    // Example with capacity 16 and a hole at 3: a package at 5 whose home is 4 stays, while one
    // whose home is 2 moves into 3. Wrapped, with the hole at 14 and j at 1, a home of 15 stays
    // and a home of 10 moves.
    if (between) continue;
    index.slots[hole] = index.slots[j];
    hole = j;
  }
  index.slots[hole] = nullptr;
  --index.count;
}

// The entry leaves the chain of entries that hold its nested package,
// through its own links: the same work however long the chain.
void UnlinkHolder(EntryRecord* entry) {
  PackageRecord* nested = EntryAs<NestedPackageEntry>(entry)->package;
  // A null package means ForgetHolders already cut this entry loose, so there is no chain to
  // leave.
  if (nested == nullptr) return;
  EntryHead& head = entry->head;
  // Without a previous link the entry can only be the head of the nested package's holders, which
  // the check before replacing the head confirms.
  if (head.holderPrevious != nullptr) {
    head.holderPrevious->head.holderNext = head.holderNext;
  } else if (nested->holders == entry) {
    nested->holders = head.holderNext;
  }
  if (head.holderNext != nullptr) head.holderNext->head.holderPrevious = head.holderPrevious;
  head.holderNext = nullptr;
  head.holderPrevious = nullptr;
}

// Every entry that holds the package loses it, so that a later publish
// finds the nested package not open instead of reading freed memory.
void ForgetHolders(PackageRecord* record) {
  // Holders are popped from the head one by one; this must run before the record is freed, since
  // the holders' pointers lead to it.
  while (EntryRecord* holder = record->holders) {
    record->holders = holder->head.holderNext;
    holder->head.holderNext = nullptr;
    holder->head.holderPrevious = nullptr;
    EntryAs<NestedPackageEntry>(holder)->package = nullptr;
  }
}

// Frees what a block made of itself, without touching the registry.
void FreeBlockStorage(OpenPackageBlock* block) {
  // The pool is read first and destroyed last, because the block itself is one of the pool's
  // allocations.
  HostAllocator* pool = block->pool;  // the block lives in its own pool
  FreeIndex(pool, block->index);
  // A partly made block from CreateOpenPackageBlock arrives here, so the transcoder and scratch
  // may be missing.
  if (block->transcoder != nullptr) kqTranscoderFree(block->transcoder);
  if (block->scratch != nullptr) HostFree(pool, block->scratch, block->scratchSize);
  HostFree(pool, block, sizeof(OpenPackageBlock));
  kqPoolDestroy(pool);
}

}  // namespace

StatusCode FindControlBlock(const char* name, int64_t length, void** block) {
  *block = nullptr;
  NamedObjectRegistry* registry = CurrentRegistry();
  if (registry == nullptr) return kStatusOk;  // no task: no block
  void* found = nullptr;
  StatusCode status = kqNamedObjectGet(registry, kNamedObjectKindLookup, name, length, &found, 0);
  // An absent name answers 0 with a null block; any other failure answers its status; a warning
  // falls through with the block found.
  if (StatusFailed(status)) return StatusEquals(status, kStatusNamedObjectAbsent) ? kStatusOk : status;
  *block = found;
  return status;
}

StatusCode FindOpenPackageBlock(OpenPackageBlock** block) {
  void* found = nullptr;
  StatusCode status = FindControlBlock(kOpenPackageBlockName, kControlBlockNameLength, &found);
  *block = static_cast<OpenPackageBlock*>(found);
  return status;
}

void RegisterOpenPackageCleanup(OpenPackageBlock* block) {
  if (block->cleanup != nullptr) return;
  // The callback is stored only when the host accepted it; otherwise block->cleanup stays null and
  // the early return above lets a later call try again.
  if (kqTaskExitCallbackAdd(&OpenPackageBlockCleanup, nullptr) == 0) block->cleanup = &OpenPackageBlockCleanup;
}

StatusCode CreateOpenPackageBlock(OpenPackageBlock** out, uint8_t mode) {
  *out = nullptr;
  NamedObjectRegistry* registry = CurrentRegistry();
  if (registry == nullptr) return kStatusNoWorkArea;
  void* session = kqSessionGet();
  // The pool is created under the current session and recorded with it in the block.
  HostAllocator* pool = kqPoolCreate(kPoolPageSize, kPoolIncrement, kPoolFlags, session);
  if (pool == nullptr) return kStatusNoWorkArea;
  auto* block = static_cast<OpenPackageBlock*>(HostAllocate(pool, sizeof(OpenPackageBlock), kCleared));
  if (block == nullptr) {
    kqPoolDestroy(pool);
    return kStatusNoWorkArea;
  }
  block->session = session;
  block->pool = pool;
  block->registry = registry;
  block->mode = mode;
  block->nextId = 1;
  block->transcoder = kqTranscoderCreate(registry);
  block->scratch = static_cast<char*>(HostAllocate(pool, kInitialScratchSize, kCleared));
  // scratchSize is set only when the buffer exists, so FreeBlockStorage and TranscodeArgument
  // always see a matching size.
  if (block->scratch != nullptr) block->scratchSize = kInitialScratchSize;
  const StatusCode indexed = NewIndex(pool, &block->index);
  // A block that is not registered would never be found again: every call
  // would make a new one and lose the packages of the last.
  if (block->transcoder == nullptr || block->scratch == nullptr || indexed != kStatusOk ||
      StatusFailed(kqNamedObjectPut(registry, kNamedObjectKindRegister, kOpenPackageBlockName,
                                    kControlBlockNameLength, block))) {
    // Reached when a part is missing or registration failed; the put is attempted only when all
    // three parts exist, and nothing was registered in either case.
    FreeBlockStorage(block);
    return kStatusNoWorkArea;
  }
  // Only blocks made in task-exit mode get the end-of-task cleanup.
  if (mode == kCallModeTaskExit) RegisterOpenPackageCleanup(block);
  *out = block;
  return kStatusOk;
}

StatusCode LinkOpenPackage(OpenPackageBlock* block, PackageRecord* record) {
  OpenPackageIndex& index = *block->index;
  // Room is made before anything changes, so a failure leaves the package neither indexed nor
  // listed.
  if (StatusCode status = MakeRoom(block->pool, index)) return status;
  index.slots[OpenPackageSlotOf(index, record->packageId)] = record;
  ++index.count;
  // The package is appended at the tail, so the list keeps the order of opening and cleanup
  // releases the oldest first.
  record->next = nullptr;
  record->previous = index.last;
  if (index.last != nullptr) {
    index.last->next = record;
  } else {
    block->first = record;
  }
  index.last = record;
  return kStatusOk;
}

PackageRecord* FindOpenPackage(OpenPackageBlock* block, uint32_t id) { return FindIndexedOpenPackage(block, id); }

void UnlinkOpenPackage(OpenPackageBlock* block, PackageRecord* record) {
  OpenPackageIndex& index = *block->index;
  // The index entry goes first, found by the package's id.
  RemoveFromIndex(index, record->packageId);
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    block->first = record->next;
  }
  if (record->next != nullptr) {
    record->next->previous = record->previous;
  } else {
    // The list's head lives in the block and its tail in the index, so the last package out clears
    // both.
    index.last = record->previous;
  }
  record->next = nullptr;
  record->previous = nullptr;
}

void ReleaseOpenPackage(OpenPackageBlock* block, PackageRecord* record) {
  HostAllocator* pool = block->pool;
  // Holders lose this package before anything is freed, so none keeps a pointer into freed memory.
  ForgetHolders(record);
  FreeTextAndClear(pool, record->description, record->descriptionLength);
  FreeTextAndClear(pool, record->abstractText, record->abstractLength);
  NameValueListFree(record->nameValueList, pool);
  record->nameValueList = nullptr;
  FreeTextAndClear(pool, record->nameValue, record->nameValueLength);
  FreeTextAndClear(pool, record->producerText, record->producerTextLength);
  FreeTextAndClear(pool, record->namespaces, record->namespacesLength);
  NameValueListFree(record->namespaceList, pool);
  record->namespaceList = nullptr;
  FreeTextAndClear(pool, record->generatedName, record->generatedNameLength);
  while (EntryRecord* entry = record->firstEntry) {
    // Each entry starts with its head, so its next link is read through it before the entry is
    // released.
    record->firstEntry = reinterpret_cast<EntryHead*>(entry)->next;
    // A nested entry first leaves the holders of the package it holds, or that package would keep
    // a freed entry in its chain.
    if (entry->head.entryType == kEntryNestedPackage) UnlinkHolder(entry);
    EntryRecordRelease(pool, block->registry, entry);
  }
  HostFree(pool, record, sizeof(PackageRecord));
}

void RemoveOpenPackageBlock(OpenPackageBlock* block) {
  // The end-of-task callback goes with the block, so that a task that
  // begins and ends its packages many times leaves at most one with the
  // host. Run from the callback itself there is nothing left to remove, and
  // the host gives back the reference of a callback it has run.
  if (HostCallback cleanup = block->cleanup) {
    if (kqTaskExitCallbackRemove(cleanup) == 0) kqCallbackRelease(cleanup);
  }
  NamedObjectRegistry* registry = block->registry;  // read before the block goes
  FreeBlockStorage(block);
  // Uses the registry pointer read before the block was freed; the name is removed last.
  kqNamedObjectRemove(registry, kOpenPackageBlockName, kControlBlockNameLength);
}

extern "C" void OpenPackageBlockCleanup() {
  OpenPackageBlock* block = nullptr;
  FindOpenPackageBlock(&block);  // a failed look-up finds no block
  if (block == nullptr) return;
  // Each package is unlinked before it is released, as ReleaseOpenPackage requires, and the loop
  // ends when the list is empty.
  while (PackageRecord* record = block->first) {
    UnlinkOpenPackage(block, record);
    ReleaseOpenPackage(block, record);
  }
  RemoveOpenPackageBlock(block);
}

bool StoreCharacterOutput(const SessionCharacters& chars, CallRoutineArgumentBlock* call, int32_t a,
                          const char* text, int64_t length, bool blankFill) {
  if (text == nullptr || length < 0) length = 0;
  CharacterValue* value = call->Argument(a).text;
  // The capacity is read as 32 unsigned bits and widened, so it is never negative.
  const int64_t capacity = static_cast<uint32_t>(value->capacity);
  if (blankFill && capacity > 0) std::memset(value->text, chars[' '], static_cast<size_t>(capacity));
  // Example: capacity 8 and a text of 12 bytes stores 8, sets the length to 8 and answers true.
  const bool cut = capacity < length;
  const int64_t stored = cut ? capacity : length;
  if (stored > 0) std::memcpy(value->text, text, static_cast<size_t>(stored));
  value->length = static_cast<uint64_t>(stored);
  return cut;
}

bool NextPropertyName(const SessionCharacters& chars, const char* names, int32_t namesLength, int32_t* pos,
                      PropertyName* name) {
  if (names == nullptr || *pos >= namesLength) return false;
  const char blank = chars[' '];
  // FindByte answers the offset of the comma or a negative number when there is none.
  const int32_t comma = FindByte(names + *pos, namesLength - *pos, static_cast<uint8_t>(chars[',']));
  const int32_t segment = comma < 0 ? namesLength - *pos : comma;
  int32_t start = *pos;
  int32_t end = *pos + segment;
  while (start < end && names[start] == blank) ++start;
  while (end > start && names[end - 1] == blank) --end;
  name->text = names + start;
  name->length = end - start;
  *pos += segment + 1;
  return true;
}

StatusCode TranscodeArgument(HostAllocator* pool, char** buffer, int32_t* size, void* transcoder, const char* text,
                             int32_t* length, bool* changed) {
  *changed = false;
  // The old content is cleared first, so no bytes of an earlier argument remain in the buffer.
  if (*buffer != nullptr) std::memset(*buffer, 0, static_cast<size_t>(*size));
  // The text needs one byte more for its zero byte: a size of 256 with a length of 256 grows the
  // buffer to 257.
  if (*length >= *size) {
    void* grown = nullptr;
    StatusCode status = kqPoolRealloc(pool, *buffer, *size, &grown, int64_t{*length} + 1, kCleared);
    if (status != 0 || grown == nullptr) {
      // The old buffer goes too: the block must not keep a block it lost.
      if (*buffer != nullptr) HostFree(pool, *buffer, *size);
      *buffer = nullptr;
      *size = 0;
      return kStatusNoWorkArea;
    }
    *buffer = static_cast<char*>(grown);
    *size = *length + 1;
  }
  if (*length > 0) std::memcpy(*buffer, text, static_cast<size_t>(*length));
  (*buffer)[*length] = '\0';
  // A nonzero answer means the transcoder rewrote the text, so the length is taken again up to the
  // zero byte.
  if (kqTranscoderApply(transcoder, *buffer) != 0) {
    *changed = true;
    *length = static_cast<int32_t>(CStringLength(*buffer));
  }
  return kStatusOk;
}

StatusCode JoinTextLines(const SessionCharacters& chars, const char* text, int32_t length, char** out,
                         int32_t* outLength, uint8_t* lineBreak, HostAllocator* allocator) {
  // The chosen line break is written back, so the caller keeps it for later calls.
  if (*lineBreak == 0) *lineBreak = static_cast<uint8_t>(chars['\n']);
  const char blank = chars[' '];
  const char carriageReturn = chars['\r'];
  *out = nullptr;
  *outLength = 0;
  if (length <= 0) return kStatusOk;
  // The result can never be longer than the input: each line break byte yields at most one blank,
  // and carriage returns are dropped.
  auto* buffer = static_cast<char*>(HostAllocate(allocator, length, kCleared));
  if (buffer == nullptr) return kStatusNoMemory;
  int32_t n = 0;
  int32_t pos = 0;
  while (pos < length) {
    int32_t found = FindByte(text + pos, length - pos, *lineBreak);
    int32_t end = found < 0 ? length : pos + found;
    int32_t lineEnd = end;
    // A carriage return is dropped only directly before a line break that was found; one at the
    // very end of the text stays.
    if (found >= 0 && lineEnd > pos && text[lineEnd - 1] == carriageReturn) --lineEnd;
    std::memcpy(buffer + n, text + pos, static_cast<size_t>(lineEnd - pos));
    n += lineEnd - pos;
    if (found < 0) break;
    pos = end + 1;
    // A line break becomes one blank between two pieces of text.
    bool more = pos < length;
    // Example: "ab\n\ncd" gives "ab cd": the first break adds a blank, the empty line copies
    // nothing, and the second break adds none after that blank; a break at the very end adds
    // nothing.
    if (more && n > 0 && buffer[n - 1] != blank && text[pos] != blank) buffer[n++] = blank;
  }
  int32_t trimmed = n;
  while (trimmed > 0 && buffer[trimmed - 1] == blank) --trimmed;
  // A text of blanks and breaks only gives no buffer at all: null with length 0.
  if (trimmed == 0) {
    HostFree(allocator, buffer, length);
    return kStatusOk;
  }
  if (trimmed < length) {
    void* shrunk = nullptr;
    // The buffer shrinks to the trimmed length; if that fails it is freed and the status answered.
    StatusCode status = kqPoolRealloc(allocator, buffer, length, &shrunk, trimmed, 0);
    if (status != 0) {
      HostFree(allocator, buffer, length);
      return status;
    }
    buffer = static_cast<char*>(shrunk);
  }
  *out = buffer;
  *outLength = trimmed;
  return kStatusOk;
}

bool IsPropertyKeyword(const SessionCharacters& chars, const char* name, int32_t length, const char* keyword) {
  return SessionKeywordIs(chars, name, length, keyword);
}

StatusCode CharacterArgument(const SessionCharacters& chars, CallRoutineArgumentBlock* call, int32_t a,
                             const char** text, int32_t* length) {
  CharacterValue* value = call->Argument(a).text;
  *text = value->text;
  *length = static_cast<int32_t>(TrimmedLength(value->text, static_cast<uint32_t>(value->length), chars[' ']));
  // The byte looked for is zero itself, which is the same in every session encoding.
  if (*length > 0 && std::memchr(*text, '\0', static_cast<size_t>(*length)) != nullptr) return kStatusTextHoldsZeroByte;
  return kStatusOk;
}

StatusCode TakeCharacterArgument(const SessionCharacters& chars, CallRoutineArgumentBlock* call,
                                 OpenPackageBlock* block, int32_t a, const char** text, int32_t* length,
                                 bool* changed) {
  *changed = false;
  StatusCode status = CharacterArgument(chars, call, a, text, length);
  // Outside the transcoding mode the trimmed argument is used directly.
  if (status != kStatusOk || call->mode != kCallModeTranscode) return status;
  status =
      TranscodeArgument(block->pool, &block->scratch, &block->scratchSize, block->transcoder, *text, length, changed);
  // The text points into the scratch buffer only when it changed; the next transcoded argument
  // clears and overwrites that buffer, so the pointer serves only until then.
  if (status == 0 && *changed) *text = block->scratch;
  return status;
}

}  // namespace zor
