// Value services of the CallContext: strings and arrays of strings.
#include "platform/host/values.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace zor::standin {
namespace {

struct ValueState {
  std::mutex mutex;
  CountingAllocator* allocator = nullptr;
  std::map<void*, int64_t> strings;  // string -> block size
  // What each array was made with: its element count, and its element
  // type (destroying it as another type would read its elements wrongly,
  // so the host reports that).
  struct MadeArray {
    int64_t count;
    uint32_t type;
  };
  std::map<ValueArray*, MadeArray> arrays;
  std::function<bool(int64_t)> fails;
  std::function<void()> hook;
  int outsideBracket = 0;
};

// Returns the active host's ValueState, making its "values" allocator on first use. The lock
// covers only that setup, so callers take the mutex again for each access.
ValueState& State() {
  StandInHost* host = StandInHost::Active();
  auto& state = host->State<ValueState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.allocator == nullptr) state.allocator = &host->NewAllocator("values");
  return state;
}

// Counts a value-service call on a context that has a bracket, unless flag bit 0x01000000 is set.
// DestroyArray sets that bit around its own destroy, so that call is not counted.
void CheckBracket(CallContext* context) {
  if (context->valueBracket != nullptr && (context->flags & 0x01000000u) == 0) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.outsideBracket++;
  }
}

// Runs the hook first without holding the mutex, so the hook can block or yield without stalling
// other value calls. The failure predicate is then checked under the lock with the exact byte
// size; when it answers true, nothing is allocated and null comes back.
void* Allocate(ValueState& state, int64_t size) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    hook = state.hook;
  }
  if (hook) hook();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fails && state.fails(size)) return nullptr;
  }
  return HostAllocate(state.allocator->get(), size, 2);
}

// The recorded size is erased from the map under the lock, and the block is freed outside it. A
// pointer the map does not hold is reported and left alone, so freeing the same string twice
// reports the second time.
void FreeString(ValueState& state, void* string) {
  int64_t size;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.strings.find(string);
    if (it == state.strings.end()) {
      StandInHost::Active()->Report("free of a string the value services did not make");
      return;
    }
    size = it->second;
    state.strings.erase(it);
  }
  HostFree(state.allocator->get(), string, size);
}

// The block is one byte longer than the length, and that size is recorded. For length 5 the block
// is 6 bytes; a negative length is treated as 0, which gives a 1-byte block.
uint32_t StringCreate(CallContext* context, uint64_t, int64_t length, char** string) {
  CheckBracket(context);
  auto& state = State();
  if (length < 0) length = 0;
  // The string's count is made first: keeping it cannot fail.
  auto kept = SpareNode<decltype(state.strings)>();
  void* block = Allocate(state, length + 1);
  // On a refused allocation the spare node is simply dropped, so no map entry exists for a string
  // that was never made.
  if (block == nullptr) return kStatusNoMemory;
  kept.key() = block;
  kept.mapped() = length + 1;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.strings.insert(std::move(kept));
  }
  *string = static_cast<char*>(block);
  return kStatusOk;
}

// A null string is accepted and answered with success.
uint32_t StringFree(CallContext* context, uint64_t, char* string) {
  CheckBracket(context);
  if (string != nullptr) FreeString(State(), string);
  return kStatusOk;
}

// Shared by ArrayCreate (columns 1) and MatrixCreate. The elements take 8 bytes per cell: 3 rows
// by 2 columns is 6 cells and 48 bytes. An empty array keeps whatever elements pointer the
// allocator left in the block.
uint32_t MakeArray(ValueState& state, uint32_t type, int64_t rows, int64_t columns, ValueArray** array) {
  if (rows < 0 || columns < 0) return kStatusNoMemory;
  // The array's entry is made first: keeping it cannot fail.
  auto kept = SpareNode<decltype(state.arrays)>();
  auto* a = static_cast<ValueArray*>(Allocate(state, sizeof(ValueArray)));
  if (a == nullptr) return kStatusNoMemory;
  int64_t count = rows * columns;
  if (count > 0) {
    a->elements = static_cast<void**>(Allocate(state, count * 8));
    // If the elements cannot be had, the header just made is given back, so a failed create leaves
    // nothing behind.
    if (a->elements == nullptr) {
      HostFree(state.allocator->get(), a, sizeof(ValueArray));
      return kStatusNoMemory;
    }
  }
  a->rows = static_cast<uint32_t>(rows);
  a->columns = static_cast<uint32_t>(columns);
  a->flags = 0;
  kept.key() = a;
  // The element type given here is what ArrayDestroy compares against and what
  // ValueArrayElementType answers.
  kept.mapped() = {count, type};
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.arrays.insert(std::move(kept));
  }
  *array = a;
  return kStatusOk;
}

uint32_t ArrayCreate(CallContext* context, uint64_t, uint32_t type, uint64_t, int64_t length, ValueArray** array) {
  CheckBracket(context);
  return MakeArray(State(), type, length, 1, array);
}

uint32_t MatrixCreate(CallContext* context, uint64_t, uint32_t type, uint64_t, int64_t rows, int64_t columns,
                      ValueArray** array) {
  CheckBracket(context);
  return MakeArray(State(), type, rows, columns, array);
}

// The entry is erased before anything is freed, so destroying the same array again is reported
// rather than freed twice. A mismatched type is only reported. The type passed in, not the one
// recorded, decides whether the cells are freed as strings.
uint32_t ArrayDestroy(CallContext* context, uint64_t, uint32_t, uint32_t type, uint64_t, ValueArray* array) {
  CheckBracket(context);
  if (array == nullptr) return kStatusOk;
  auto& state = State();
  int64_t count;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.arrays.find(array);
    if (it == state.arrays.end()) {
      StandInHost::Active()->Report("destroy of an array the value services did not make");
      return kStatusOk;
    }
    count = it->second.count;
    const uint32_t made = it->second.type;
    state.arrays.erase(it);
    if (made != type) {
      char text[96];
      std::snprintf(text, sizeof text, "array made with element type %u destroyed as type %u", made, type);
      StandInHost::Active()->Report(text);
    }
  }
  if (array->elements != nullptr) {
    if (type == kValueTypeString) {
      for (int64_t i = 0; i < count; ++i)
        if (array->elements[i] != nullptr) FreeString(state, array->elements[i]);
    }
    // The freed size comes from the recorded count, not from rows and columns.
    HostFree(state.allocator->get(), array->elements, count * 8);
  }
  HostFree(state.allocator->get(), array, sizeof(ValueArray));
  return kStatusOk;
}

// Reallocates to length cells and copies the cells both sizes share. Going from 4 to 2 cells
// copies 16 bytes, and the dropped cells are not freed. A length of 0 or less leaves no elements,
// and the array always becomes one column.
uint32_t ArrayResize(CallContext* context, uint64_t, uint32_t, uint64_t, int64_t length, ValueArray** array) {
  CheckBracket(context);
  auto& state = State();
  ValueArray* a = *array;
  int64_t old;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.arrays.find(a);
    // An array these services did not make cannot be resized and is answered as out of memory.
    if (it == state.arrays.end()) return kStatusNoMemory;
    old = it->second.count;
  }
  void** elements = nullptr;
  if (length > 0) {
    elements = static_cast<void**>(Allocate(state, length * 8));
    if (elements == nullptr) return kStatusNoMemory;
    int64_t common = old < length ? old : length;
    if (common > 0) std::memcpy(elements, a->elements, static_cast<size_t>(common) * 8);
  }
  if (a->elements != nullptr) HostFree(state.allocator->get(), a->elements, old * 8);
  a->elements = elements;
  a->rows = static_cast<uint32_t>(length);
  a->columns = 1;
  std::lock_guard<std::mutex> lock(state.mutex);
  // The entry is looked up again because the lock was released while allocating.
  if (auto it = state.arrays.find(a); it != state.arrays.end()) it->second.count = length;
  return kStatusOk;
}

// Every operation is wrapped by kGuarded before it goes into the table that ValueOpsTable hands
// out.
const CallContextValueOps g_ops = [] {
  CallContextValueOps ops{};
  ops.stringCreate = kGuarded<&StringCreate>;
  ops.stringFree = kGuarded<&StringFree>;
  ops.arrayDestroy = kGuarded<&ArrayDestroy>;
  ops.arrayCreate = kGuarded<&ArrayCreate>;
  ops.arrayResize = kGuarded<&ArrayResize>;
  ops.matrixCreate = kGuarded<&MatrixCreate>;
  return ops;
}();

}  // namespace

const CallContextValueOps* ValueOpsTable() { return &g_ops; }

void SetValueFailure(StandInHost& host, std::function<bool(int64_t)> fails) {
  LockedWrite(host, &ValueState::fails, std::move(fails));
}

void SetValueCallHook(StandInHost& host, std::function<void()> hook) {
  LockedWrite(host, &ValueState::hook, std::move(hook));
}

int ValueCallsOutsideBracket(StandInHost& host) { return LockedRead(host, &ValueState::outsideBracket); }

// Reads the cells row by row through ValueArrayCell, taking each cell as text. A null array gives
// no rows.
std::vector<std::vector<std::string>> ValueArrayRows(const ValueArray* array) {
  std::vector<std::vector<std::string>> rows;
  if (array == nullptr) return rows;
  auto* a = const_cast<ValueArray*>(array);
  for (uint32_t r = 0; r < a->rows; ++r) {
    std::vector<std::string> row;
    for (uint32_t c = 0; c < a->columns; ++c) {
      auto* text = static_cast<const char*>(ValueArrayCell(a, r, c));
      row.emplace_back(text != nullptr ? text : "");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---------------------------------------------------------------- test context

TestCallContext::TestCallContext() {
  // The operations are static, so each one finds its TestCallContext either through the contexts
  // map or through the Bracket owner.
  errorOps_.errorSet = kGuarded<&TestCallContext::ErrorSet>;
  bracketOps_.begin = kGuarded<&TestCallContext::Begin>;
  bracketOps_.end = kGuarded<&TestCallContext::End>;
  bracket_.bracket.ops = &bracketOps_;
  bracket_.owner = this;
  context_.valueOps = ValueOpsTable();
  context_.errorOps = &errorOps_;
  context_.valueBracket = &bracket_.bracket;
  // Registers this object so that ErrorSet can map the raw CallContext back to it; the destructor
  // removes the entry.
  contexts()[&context_] = this;
}

std::map<CallContext*, TestCallContext*>& TestCallContext::contexts() {
  static std::map<CallContext*, TestCallContext*> map;
  return map;
}

// Answers 0 once an array has been destroyed, since ArrayDestroy erases its entry.
uint32_t ValueArrayElementType(const ValueArray* array) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.arrays.find(const_cast<ValueArray*>(array));
  return it != state.arrays.end() ? it->second.type : 0;
}

TestCallContext::~TestCallContext() { contexts().erase(&context_); }

// Counts the call for a registered context and hands the status back unchanged.
StatusCode TestCallContext::ErrorSet(CallContext* context, StatusCode status) {
  auto it = contexts().find(context);
  if (it != contexts().end()) it->second->errorSetCalls_++;
  return status;
}

// The bracket pointer handed in is bracket_.bracket, the first member of Bracket, so the cast
// reaches its owner.
void TestCallContext::Begin(ValueServiceBracket* bracket, uint64_t, uint64_t) {
  reinterpret_cast<Bracket*>(bracket)->owner->begins_++;
}

void TestCallContext::End(ValueServiceBracket* bracket) { reinterpret_cast<Bracket*>(bracket)->owner->ends_++; }

// An array with no recorded type is destroyed as a string array. The flag is cleared again after
// the call so that later calls on this context are counted.
void TestCallContext::DestroyArray(ValueArray* array, uint32_t dimensions) {
  uint32_t type = kValueTypeString;
  {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.arrays.find(array);
    if (it != state.arrays.end()) type = it->second.type;
  }
  context_.flags |= 0x01000000u;
  kqArrayDestroy(&context_, 0, dimensions, type, 0, array);
  context_.flags &= ~0x01000000u;
}

}  // namespace zor::standin
