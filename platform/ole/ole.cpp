#include "platform/ole/ole.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "frame/no_throw.h"
#include "platform/keep_latest.h"

namespace zor {

// ---------------------------------------------------------------- strings

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (size_t{length} + 1) * sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* units = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text != nullptr && length != 0) std::memcpy(units, text, size_t{length} * sizeof(char16_t));
  if (text == nullptr) std::memset(units, 0, size_t{length} * sizeof(char16_t));
  units[length] = 0;
  return units;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / static_cast<uint32_t>(sizeof(char16_t));
}

// ---------------------------------------------------------------- variants and arrays

void VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }

HRESULT VariantClear(VARIANT* v) {
  if ((v->vt & VT_BYREF) == 0) {
    if ((v->vt & VT_ARRAY) != 0) {
      SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    }
  }
  VariantInit(v);
  return kS_OK;
}

namespace {
uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_I4: return sizeof(int32_t);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
  const uint32_t size = ElementSize(vt);
  if (size == 0 || dims < 1 || dims > 2) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->cDims = static_cast<uint16_t>(dims);
  array->cbElements = size;
  array->vt = vt;
  size_t count = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    array->rgsabound[d] = bounds[d];
    count *= bounds[d].cElements;
  }
  array->pvData = std::calloc(count == 0 ? 1 : count, size);
  if (array->pvData == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

uint32_t SafeArrayRows(const SAFEARRAY* array) { return array->rgsabound[0].cElements; }
uint32_t SafeArrayColumns(const SAFEARRAY* array) { return array->cDims == 2 ? array->rgsabound[1].cElements : 1; }

void* SafeArrayElement(SAFEARRAY* array, uint32_t row, uint32_t column) {
  const size_t index = size_t{row} + size_t{column} * SafeArrayRows(array);
  return static_cast<uint8_t*>(array->pvData) + index * array->cbElements;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return kS_OK;
  const size_t count = size_t{SafeArrayRows(array)} * SafeArrayColumns(array);
  for (size_t i = 0; i < count; ++i) {
    void* element = static_cast<uint8_t*>(array->pvData) + i * array->cbElements;
    if (array->vt == VT_BSTR) SysFreeString(*static_cast<BSTR*>(element));
    if (array->vt == VT_VARIANT) VariantClear(static_cast<VARIANT*>(element));
  }
  std::free(array->pvData);
  std::free(array);
  return kS_OK;
}

// 1 January 1960 is day 21917 after 30 December 1899.
namespace {
constexpr double kHostEpochDate = 21917.0;
constexpr double kSecondsPerDay = 86400.0;
}  // namespace
double DateToHostDateTime(DATE date) { return (date - kHostEpochDate) * kSecondsPerDay; }
DATE HostDateTimeToDate(double seconds) { return seconds / kSecondsPerDay + kHostEpochDate; }

// ---------------------------------------------------------------- error information

namespace {
thread_local int t_setErrorInfoCalls = 0;
thread_local ComErrorInfo* t_errorInfo = nullptr;
}  // namespace

HRESULT ole::SetErrorInfo(uint32_t, ComErrorInfo* errorInfo) {
  ++t_setErrorInfoCalls;
  t_errorInfo = errorInfo;
  return kS_OK;
}
int SetErrorInfoCalls() { return t_setErrorInfoCalls; }
ComErrorInfo* CurrentErrorInfo() { return t_errorInfo; }

// The argument the call service refused in the latest call on this thread:
// a call runs on the thread of the Invoke that made it.
namespace {
thread_local int t_refusedArgument = -1;
}  // namespace

void NoteRefusedArgument(int position) { t_refusedArgument = position; }

// ---------------------------------------------------------------- type information

namespace {

char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool NameEqualNoCase(std::u16string_view a, const char16_t* b) {
  size_t i = 0;
  for (; b[i] != 0; ++i) {
    if (i >= a.size()) return false;
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return i == a.size();
}

std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct Member {
  DISPID dispId;
  unsigned position;  // proxy at table entry 7 + position
  std::vector<std::u16string> names;  // method name, then the property name of a getter
  const MethodInfo* method;
  bool hasRetval;
};

// One name of a member in the type information's name index.
struct NameEntry {
  uint64_t hash;  // NameHash of the name
  unsigned member;
  unsigned name;
};

struct TypeInfoObject {
  ComTypeInfo base;  // first: the interface pointer
  TypeLibraryRegistration::Library* library;
  ComGuid iid;
  std::vector<Member> members;  // members[i].dispId == i + 1
  std::vector<NameEntry> index;  // by hash, then member order
};

// FNV-1a over the case-folded characters: names equal without regard to case
// have the same hash.
uint64_t NameHash(const char16_t* name, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= FoldCase(name[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

struct TypeLibraryRegistration::Library {
  ComTypeLib base;  // first: the interface pointer
  ComGuid id;
  uint16_t major;
  uint16_t minor;
  std::atomic<int> references{0};
  std::vector<std::unique_ptr<TypeInfoObject>> interfaces;
  mutable std::mutex mutex;
  int loads = 0;
  // The locales of the latest loads, oldest first: at most kKeptLocales,
  // the oldest half dropped when full, so that a long-running client that
  // loads the library for every call does not grow it.
  std::vector<uint32_t> locales;
  static constexpr size_t kKeptLocales = 256;
};

namespace {

using Library = TypeLibraryRegistration::Library;

std::mutex g_registryMutex;
std::vector<Library*>& Registry() {
  static std::vector<Library*> registry;
  return registry;
}

// --- ITypeLib
HRESULT LibQueryInterface(ComTypeLib*, const ComGuid*, void** result) {
  if (result != nullptr) *result = nullptr;
  return kE_NOINTERFACE;
}
uint32_t LibAddRef(ComTypeLib* self) noexcept {
  return static_cast<uint32_t>(++reinterpret_cast<Library*>(self)->references);
}
uint32_t LibRelease(ComTypeLib* self) noexcept {
  return static_cast<uint32_t>(--reinterpret_cast<Library*>(self)->references);
}
HRESULT LibGetTypeInfoOfGuid(ComTypeLib* self, const ComGuid* guid, ComTypeInfo** result) {
  auto* library = reinterpret_cast<Library*>(self);
  if (result == nullptr) return kE_INVALIDARG;
  *result = nullptr;
  for (auto& info : library->interfaces) {
    if (GuidEqual(info->iid, *guid)) {
      ++library->references;
      *result = &info->base;
      return kS_OK;
    }
  }
  return kTYPE_E_ELEMENTNOTFOUND;
}
// The tables hand the functions across behind the one guard.
template <auto F>
constexpr auto kComGuarded = kNoThrow<F, ComThrownAnswer>;
const ComTypeLibTable kLibTable = {kComGuarded<&LibQueryInterface>, kComGuarded<&LibAddRef>, kComGuarded<&LibRelease>,
                                   kComGuarded<&LibGetTypeInfoOfGuid>};

// --- ITypeInfo. The type information lives as long as its library; its
// references are counted on the library.
HRESULT InfoQueryInterface(ComTypeInfo*, const ComGuid*, void** result) {
  if (result != nullptr) *result = nullptr;
  return kE_NOINTERFACE;
}
uint32_t InfoAddRef(ComTypeInfo* self) noexcept {
  return static_cast<uint32_t>(++reinterpret_cast<TypeInfoObject*>(self)->library->references);
}
uint32_t InfoRelease(ComTypeInfo* self) noexcept {
  return static_cast<uint32_t>(--reinterpret_cast<TypeInfoObject*>(self)->library->references);
}

HRESULT InfoGetIDsOfNames(ComTypeInfo* self, char16_t** names, uint32_t count, int32_t* dispIds) {
  auto* info = reinterpret_cast<TypeInfoObject*>(self);
  if (names == nullptr || dispIds == nullptr || count == 0) return kE_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) dispIds[i] = DISPID_UNKNOWN;
  // The index holds every name of every member by hash; of members sharing a
  // name the last one answers.
  const char16_t* wanted = names[0];
  if (wanted == nullptr) return kDISP_E_UNKNOWNNAME;
  size_t length = 0;
  while (wanted[length] != 0) ++length;
  const uint64_t hash = NameHash(wanted, length);
  const Member* found = nullptr;
  auto entry = std::lower_bound(info->index.begin(), info->index.end(), hash,
                                [](const NameEntry& e, uint64_t h) { return e.hash < h; });
  for (; entry != info->index.end() && entry->hash == hash; ++entry) {
    const Member& member = info->members[entry->member];
    if (NameEqualNoCase(member.names[entry->name], wanted)) found = &member;
  }
  if (found == nullptr) return kDISP_E_UNKNOWNNAME;
  dispIds[0] = found->dispId;
  HRESULT hr = kS_OK;
  // Further names are the method's argument names; their ids are their
  // positions in the argument list.
  for (uint32_t i = 1; i < count; ++i) {
    for (unsigned a = 0; a < found->method->argumentCount; ++a) {
      if (NameEqualNoCase(Widen(found->method->arguments[a].name), names[i])) dispIds[i] = static_cast<DISPID>(a);
    }
    if (dispIds[i] == DISPID_UNKNOWN) hr = kDISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The output variable of a retval, converted into the caller's VARIANT.
struct RetvalStore {
  VARIANT_BOOL boolean = 0;
  int32_t integer = 0;
  DATE date = 0;
  BSTR text = nullptr;
  SAFEARRAY* array = nullptr;
  void* object = nullptr;
};

// The argument word of one input VARIANT; false on a type mismatch.
bool InputWord(uint8_t slotType, const VARIANT& v, uint64_t* word) {
  const VARTYPE vt = v.vt;
  const bool empty = vt == VT_EMPTY || vt == VT_NULL;
  switch (slotType) {
    case kSlotBoolean:
      if (vt == VT_BOOL) *word = static_cast<uint16_t>(v.boolVal);
      else if (vt == VT_I2) *word = static_cast<uint16_t>(v.iVal);
      else if (vt == VT_I4) *word = v.lVal != 0 ? 0xFFFFu : 0u;
      else return false;
      return true;
    case kSlotInteger:
      if (vt == VT_I4) *word = static_cast<uint32_t>(v.lVal);
      else if (vt == VT_I2) *word = static_cast<uint32_t>(static_cast<int32_t>(v.iVal));
      else return false;
      return true;
    case kSlotDateTime:
      if (vt != VT_DATE) return false;
      std::memcpy(word, &v.date, sizeof(double));
      return true;
    case kSlotString:
      if (empty) *word = 0;
      else if (vt == VT_BSTR) *word = reinterpret_cast<uintptr_t>(v.bstrVal);
      else return false;
      return true;
    case kSlotArray:
      if (empty) *word = 0;
      else if ((vt & VT_ARRAY) != 0 && (vt & VT_BYREF) == 0) *word = reinterpret_cast<uintptr_t>(v.parray);
      else return false;
      return true;
    case kSlotObject:
      if (empty) *word = 0;
      else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) *word = reinterpret_cast<uintptr_t>(v.pdispVal);
      else return false;
      return true;
    default:
      return false;
  }
}

// The argument word of one by-reference output VARIANT.
bool OutputWord(uint8_t slotType, const VARIANT& v, uint64_t* word) {
  if ((v.vt & VT_BYREF) == 0) return false;
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  bool ok = false;
  switch (slotType - kSlotOutput) {
    case kSlotBoolean: ok = base == VT_BOOL; break;
    case kSlotInteger: ok = base == VT_I4; break;
    case kSlotDateTime: ok = base == VT_DATE; break;
    case kSlotString: ok = base == VT_BSTR; break;
    case kSlotArray: ok = (base & VT_ARRAY) != 0; break;
    case kSlotObject: ok = base == VT_DISPATCH || base == VT_UNKNOWN; break;
  }
  if (ok) *word = reinterpret_cast<uintptr_t>(v.byref);
  return ok;
}

// The input arrays of one call that were coerced to their declared element
// type; the client's own arrays stay the client's, the copies go after the
// call whatever its outcome.
class CoercedArrays {
 public:
  CoercedArrays() = default;
  CoercedArrays(const CoercedArrays&) = delete;
  CoercedArrays& operator=(const CoercedArrays&) = delete;
  // Takes the copy: it goes with the others, or at once when there is no
  // room to keep it (the push throws and leaves `owned` holding it).
  SAFEARRAY* Keep(SAFEARRAY* array) {
    if (array == nullptr) return nullptr;
    Owned owned(array);
    arrays_.push_back(std::move(owned));
    return array;
  }

 private:
  struct Destroy {
    void operator()(SAFEARRAY* array) const noexcept { SafeArrayDestroy(array); }
  };
  using Owned = std::unique_ptr<SAFEARRAY, Destroy>;
  std::vector<Owned> arrays_;
};

// One element of a variant array as a value of the declared element type:
// a string array takes strings (an empty variant is an empty string), an
// integer array 32- and 16-bit integers. A type mismatch where no coercion
// exists; out of memory when the string's copy is not allocated.
HRESULT CoerceElement(VARTYPE element, const VARIANT& from, void* to) {
  if (element == VT_BSTR) {
    if (from.vt == VT_EMPTY) return kS_OK;  // the copy's cell is already null: an empty string
    if (from.vt != VT_BSTR) return kDISP_E_TYPEMISMATCH;
    if (from.bstrVal == nullptr) return kS_OK;
    *static_cast<BSTR*>(to) = SysAllocStringLen(from.bstrVal, SysStringLen(from.bstrVal));
    return *static_cast<BSTR*>(to) != nullptr ? kS_OK : kE_OUTOFMEMORY;
  }
  if (from.vt == VT_I4) *static_cast<int32_t*>(to) = from.lVal;
  else if (from.vt == VT_I2) *static_cast<int32_t*>(to) = from.iVal;
  else return kDISP_E_TYPEMISMATCH;
  return kS_OK;
}

// The input array an argument of array kind `kind` hands on (*out): the
// client's own when its elements have the declared type, a coerced copy
// when they are variants that each coerce, else a type mismatch (or out of
// memory when the copy could not be made). The element type the VARIANT
// claims must be the array's own. The module reads every cell as what its
// row declares, so no other array may reach it.
HRESULT DeclaredArray(ValueKind kind, const VARIANT& v, CoercedArrays* coerced, SAFEARRAY** out) {
  *out = nullptr;
  SAFEARRAY* given = v.parray;
  if (given == nullptr) return kDISP_E_TYPEMISMATCH;
  const VARTYPE claimed = static_cast<VARTYPE>(v.vt & ~VT_ARRAY);
  const VARTYPE element = kind == ValueKind::StringArray ? VARTYPE{VT_BSTR} : VARTYPE{VT_I4};
  if (given->vt != claimed || given->cDims < 1 || given->cDims > 2) return kDISP_E_TYPEMISMATCH;
  if (claimed == element) {
    *out = given;
    return kS_OK;
  }
  if (claimed != VT_VARIANT) return kDISP_E_TYPEMISMATCH;
  SAFEARRAY* copy = coerced->Keep(SafeArrayCreate(element, given->cDims, given->rgsabound));
  if (copy == nullptr) return kE_OUTOFMEMORY;
  for (uint32_t j = 0; j < SafeArrayColumns(given); ++j) {
    for (uint32_t i = 0; i < SafeArrayRows(given); ++i) {
      const HRESULT hr =
          CoerceElement(element, *static_cast<VARIANT*>(SafeArrayElement(given, i, j)), SafeArrayElement(copy, i, j));
      if (hr != kS_OK) return hr;
    }
  }
  *out = copy;
  return kS_OK;
}

uint64_t RetvalWord(uint8_t slotType, RetvalStore* store) {
  switch (slotType - kSlotOutput) {
    case kSlotBoolean: return reinterpret_cast<uintptr_t>(&store->boolean);
    case kSlotInteger: return reinterpret_cast<uintptr_t>(&store->integer);
    case kSlotDateTime: return reinterpret_cast<uintptr_t>(&store->date);
    case kSlotString: return reinterpret_cast<uintptr_t>(&store->text);
    case kSlotArray: return reinterpret_cast<uintptr_t>(&store->array);
    default: return reinterpret_cast<uintptr_t>(&store->object);
  }
}

void StoreRetval(uint8_t slotType, RetvalStore* store, VARIANT* result) {
  if (result == nullptr) {
    SysFreeString(store->text);
    SafeArrayDestroy(store->array);
    return;
  }
  VariantInit(result);
  switch (slotType - kSlotOutput) {
    case kSlotBoolean: result->vt = VT_BOOL; result->boolVal = store->boolean; break;
    case kSlotInteger: result->vt = VT_I4; result->lVal = store->integer; break;
    case kSlotDateTime: result->vt = VT_DATE; result->date = store->date; break;
    case kSlotString: result->vt = VT_BSTR; result->bstrVal = store->text; break;
    case kSlotArray:
      result->vt = static_cast<VARTYPE>(VT_ARRAY | (store->array != nullptr ? store->array->vt : VARTYPE{VT_BSTR}));
      result->parray = store->array;
      break;
    default:
      result->vt = store->object != nullptr ? VT_DISPATCH : VT_EMPTY;
      result->pdispVal = store->object;
      break;
  }
}

// Calls a proxy, whose type is HRESULT(void*, one 64-bit word per argument).
template <std::size_t... I>
HRESULT CallWords(void* fn, void* self, const uint64_t* w, std::index_sequence<I...>) {
  using Fn = HRESULT (*)(void*, decltype(static_cast<void>(I), uint64_t{})...);
  return reinterpret_cast<Fn>(fn)(self, w[I]...);
}
template <std::size_t... N>
HRESULT CallProxy(void* fn, void* self, const uint64_t* words, unsigned count, std::index_sequence<N...>) {
  HRESULT hr = kDISP_E_BADPARAMCOUNT;
  (void)((count == N ? (hr = CallWords(fn, self, words, std::make_index_sequence<N>()), true) : false) || ...);
  return hr;
}
constexpr unsigned kMaxArguments = 24;

HRESULT InfoInvoke(ComTypeInfo* self, void* instance, int32_t dispId, uint16_t flags, ComDispParams* params,
                   ComVariant* result, ComExcepInfo* exception, uint32_t* argumentError) {
  (void)exception;
  auto* info = reinterpret_cast<TypeInfoObject*>(self);
  // Member ids are 1 upward in member order.
  if (dispId < 1 || static_cast<size_t>(dispId) > info->members.size()) return kDISP_E_MEMBERNOTFOUND;
  const Member* member = &info->members[static_cast<size_t>(dispId) - 1];
  const MethodInfo& method = *member->method;
  const bool getter = (method.flags & kMethodPropertyGet) != 0;
  const bool allowed = (flags & DISPATCH_METHOD) != 0 || (getter && (flags & DISPATCH_PROPERTYGET) != 0);
  if (!allowed) return kDISP_E_MEMBERNOTFOUND;
  if (params == nullptr) return kE_INVALIDARG;
  if (params->cNamedArgs != 0) return kDISP_E_PARAMNOTFOUND;

  const unsigned count = method.argumentCount;
  const unsigned given = count - (member->hasRetval ? 1u : 0u);
  if (params->cArgs != given || count > kMaxArguments) return kDISP_E_BADPARAMCOUNT;

  uint64_t words[kMaxArguments + 1] = {};
  RetvalStore store;
  CoercedArrays coerced;
  for (unsigned a = 0; a < count; ++a) {
    const ArgumentInfo& argument = method.arguments[a];
    if (member->hasRetval && a == count - 1) {
      words[a] = RetvalWord(argument.slotType, &store);
      continue;
    }
    const unsigned index = given - 1 - a;  // arguments arrive in reverse order
    const VARIANT& v = params->rgvarg[index];
    bool ok = argument.direction == kArgIn ? InputWord(argument.slotType, v, &words[a])
                                           : OutputWord(argument.slotType, v, &words[a]);
    if (ok && argument.direction == kArgIn && argument.slotType == kSlotArray && words[a] != 0) {
      SAFEARRAY* declared = nullptr;
      const HRESULT hr = DeclaredArray(argument.kind, v, &coerced, &declared);
      if (hr == kE_OUTOFMEMORY) return hr;
      words[a] = reinterpret_cast<uintptr_t>(declared);
      ok = hr == kS_OK;
    }
    if (!ok) {
      if (argumentError != nullptr) *argumentError = index;
      return kDISP_E_TYPEMISMATCH;
    }
  }

  void* fn = TableOf<void*>(instance)[kComFirstProxy + member->position];
  t_refusedArgument = -1;
  const HRESULT hr = CallProxy(fn, instance, words, count, std::make_index_sequence<kMaxArguments + 1>());
  // An argument the call service refused has a place in the client's list
  // unless it is the call's result.
  const int refused = t_refusedArgument;
  if (hr == kDISP_E_TYPEMISMATCH && argumentError != nullptr && refused >= 0 && static_cast<unsigned>(refused) < given)
    *argumentError = given - 1 - static_cast<unsigned>(refused);
  if (member->hasRetval) {
    // Without a result to take it (or after a failure) the retval is freed.
    StoreRetval(method.arguments[count - 1].slotType, &store, Failed(hr) ? nullptr : result);
  } else if (!Failed(hr) && result != nullptr) {
    VariantInit(result);
  }
  return hr;
}

const ComTypeInfoTable kInfoTable = {kComGuarded<&InfoQueryInterface>, kComGuarded<&InfoAddRef>,
                                     kComGuarded<&InfoRelease>, kComGuarded<&InfoGetIDsOfNames>,
                                     kComGuarded<&InfoInvoke>};

}  // namespace

TypeLibraryRegistration::TypeLibraryRegistration(const ComGuid& libraryId, uint16_t major, uint16_t minor)
    : library_(new Library) {
  library_->base.table = &kLibTable;
  library_->id = libraryId;
  library_->major = major;
  library_->minor = minor;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  Registry().push_back(library_);
}

TypeLibraryRegistration::~TypeLibraryRegistration() {
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), library_), registry.end());
  }
  delete library_;
}

std::vector<std::u16string> LateBoundNames(const MethodInfo& method) {
  std::vector<std::u16string> names{Widen(method.name)};
  if ((method.flags & kMethodPropertyGet) != 0) {
    std::string_view path = method.loggerPath;  // "Container.Get"
    names.push_back(Widen(path.substr(0, path.find('.'))));
  }
  return names;
}

bool LastArgumentIsResult(const MethodInfo& method) {
  const unsigned n = method.argumentCount;
  return n != 0 && method.arguments[n - 1].direction == kArgOut && OutputCount(method) == 1;
}

void TypeLibraryRegistration::AddInterface(const ComGuid& iid, const ClassMethodTable& table,
                                           unsigned interfaceIndex) {
  auto info = std::make_unique<TypeInfoObject>();
  info->base.table = &kInfoTable;
  info->library = library_;
  info->iid = iid;
  const InterfaceInfo& iface = table.interfaces[interfaceIndex];
  for (unsigned m = 0; m < iface.methodCount; ++m) {
    const MethodInfo& method = table.methods[iface.methods[m]];
    Member member;
    member.dispId = static_cast<DISPID>(m + 1);
    member.position = m;
    member.method = &method;
    member.names = LateBoundNames(method);
    member.hasRetval = LastArgumentIsResult(method);
    for (unsigned n = 0; n < member.names.size(); ++n) {
      info->index.push_back({NameHash(member.names[n].data(), member.names[n].size()), m, n});
    }
    info->members.push_back(std::move(member));
  }
  std::stable_sort(info->index.begin(), info->index.end(),
                   [](const NameEntry& a, const NameEntry& b) { return a.hash < b.hash; });
  library_->interfaces.push_back(std::move(info));
}

int TypeLibraryRegistration::loads() const {
  std::lock_guard<std::mutex> lock(library_->mutex);
  return library_->loads;
}
std::vector<uint32_t> TypeLibraryRegistration::loadLocales() const {
  std::lock_guard<std::mutex> lock(library_->mutex);
  return library_->locales;
}
int TypeLibraryRegistration::liveReferences() const { return library_->references.load(); }

namespace {
std::atomic<void (*)(void*)> g_loadHook{nullptr};
std::atomic<void*> g_loadHookArgument{nullptr};
}  // namespace

void SetLoadRegTypeLibHook(void (*hook)(void* argument), void* argument) {
  g_loadHookArgument = argument;
  g_loadHook = hook;
}

HRESULT ole::LoadRegTypeLib(const ComGuid* libraryId, uint16_t major, uint16_t minor, uint32_t lcid,
                       ComTypeLib** library) {
  if (auto hook = g_loadHook.load()) hook(g_loadHookArgument.load());
  if (library == nullptr) return kE_INVALIDARG;
  *library = nullptr;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  for (Library* candidate : Registry()) {
    if (!GuidEqual(candidate->id, *libraryId) || candidate->major != major || candidate->minor < minor) continue;
    {
      std::lock_guard<std::mutex> counts(candidate->mutex);
      ++candidate->loads;
      standin::KeepLatest(candidate->locales, Library::kKeptLocales, lcid);
    }
    ++candidate->references;
    *library = &candidate->base;
    return kS_OK;
  }
  return kTYPE_E_LIBNOTREGISTERED;
}

}  // namespace zor
