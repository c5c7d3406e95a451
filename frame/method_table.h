#pragma once
// The method table of a distributed-object class: one row per method k,
// the single description from which everything per-method is made: the
// method wrappers and the MethodWrapperTable, the implementation slot
// types, the dispatch and interface tables, the logger names (and the order
// in which they are requested), the trace texts, the outputs cleared on
// failure, the replacement of null input arrays, and the COM proxies and
// type information.
//
// A class writes its rows once, in a rows file (see method_table_gen.h for
// the row macros), and instantiates them with method_table_gen.h, which
// yields in the class's own namespace:
//   kTable               the ClassMethodTable (runtime description);
//   kMethods[k]          the MethodInfo of method k;
//   Method<k>            compile-time traits of method k: kIndex, kInfo,
//                        Arguments (implementation types), EntryArguments
//                        (in-process entry types);
//   k<Name>              the index of each method, e.g. kPublish;
//   kMethodCount;
//   Implementations      the typed implementation table (one member per
//                        method, named after it) and StoreImplementations;
//   Table                the class as one type (kTable, kMethodCount,
//                        Method<k>) for templates over classes.
// The generic aliases below turn a Method<k> into its function types.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "frame/status.h"

namespace zor {

struct CallContext;
struct ComponentImpl;
struct InstanceHandle;  // the host's instance handle (compRef)
struct ValueArray;

// Value kind of a method argument. Word arguments have no value type: they
// are records and handles passed between components in-process, never
// traced and never cleared; their C++ type is given in their row.
enum class ValueKind : uint8_t {
  Word = 0,
  Boolean,
  Integer,           // 32-bit signed
  Enumeration,       // 32-bit signed, traced with the enumeration appender
  DateTime,          // double
  Object,
  String,            // NUL-terminated text in the session encoding
  IntegerArray,      // array of 32-bit values
  EnumerationArray,
  StringArray,       // also the two-column name/value arrays
};

inline constexpr uint8_t kArgIn = 1;
inline constexpr uint8_t kArgOut = 2;

// Argument flags.
inline constexpr uint8_t kArgTraced = 0x01;   // appended to the level-2 texts
inline constexpr uint8_t kArgCleared = 0x02;  // output set to null when the call fails

// Element type codes of the array services.
inline constexpr uint8_t kElementInteger = 6;      // 32-bit integers
inline constexpr uint8_t kElementString = 10;
inline constexpr uint8_t kElementInt32 = 13;       // 32-bit enumeration values

// Fixed capacities of the frame: the wrapper keeps the replacement arrays
// of one call, the timed dispatch the argument words of one frame. A method
// table that needs more does not compile.
inline constexpr unsigned kMaxReplacedArrays = 8;
inline constexpr unsigned kMaxDispatchSlots = 32;

// CallFrame slot type codes; an output adds 16.
inline constexpr uint8_t kSlotBoolean = 2;
inline constexpr uint8_t kSlotInteger = 6;
inline constexpr uint8_t kSlotString = 10;
inline constexpr uint8_t kSlotArray = 11;
inline constexpr uint8_t kSlotDateTime = 14;
inline constexpr uint8_t kSlotObject = 16;
inline constexpr uint8_t kSlotOutput = 16;

constexpr uint8_t SlotTypeOf(ValueKind kind, uint8_t direction) {
  uint8_t code = 0;
  switch (kind) {
    case ValueKind::Word: return 0;
    case ValueKind::Boolean: code = kSlotBoolean; break;
    case ValueKind::Integer:
    case ValueKind::Enumeration: code = kSlotInteger; break;
    case ValueKind::DateTime: code = kSlotDateTime; break;
    case ValueKind::Object: code = kSlotObject; break;
    case ValueKind::String: code = kSlotString; break;
    case ValueKind::IntegerArray:
    case ValueKind::EnumerationArray:
    case ValueKind::StringArray: code = kSlotArray; break;
  }
  return direction == kArgOut ? static_cast<uint8_t>(code + kSlotOutput) : code;
}

// Outputs that a failing call sets to null: objects, strings and arrays.
constexpr bool ClearedByDefault(ValueKind kind, uint8_t direction) {
  if (direction != kArgOut) return false;
  switch (kind) {
    case ValueKind::Object:
    case ValueKind::String:
    case ValueKind::IntegerArray:
    case ValueKind::EnumerationArray:
    case ValueKind::StringArray: return true;
    default: return false;
  }
}

constexpr bool IsArrayKind(ValueKind kind) {
  return kind == ValueKind::IntegerArray || kind == ValueKind::EnumerationArray ||
         kind == ValueKind::StringArray;
}

// The element type an output of a kind is made with when its row does not
// say: strings for a string array; the integer kinds must say (0).
constexpr uint8_t DefaultOutputElement(ValueKind kind) {
  return kind == ValueKind::StringArray ? kElementString : 0;
}

// Offset of the value appender of a kind in the CallContext's table at
// +0x10, and whether it takes the value itself (objects, arrays) rather
// than the address of the value.
constexpr uint32_t AppenderOffsetOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::Boolean: return 0x68;
    case ValueKind::Integer: return 0x78;
    case ValueKind::Enumeration: return 0x88;
    case ValueKind::DateTime: return 0xA0;
    case ValueKind::Object: return 0xB0;
    case ValueKind::String: return 0xB8;
    case ValueKind::IntegerArray: return 0xE0;
    case ValueKind::EnumerationArray: return 0xF0;
    case ValueKind::StringArray: return 0x120;
    case ValueKind::Word: return 0;
  }
  return 0;
}
constexpr bool AppenderTakesValue(ValueKind kind) {
  return kind == ValueKind::Object || IsArrayKind(kind);
}

// The prefixes of logger names: a class's loggers are the prefix and the
// class name; a method's add ".<Class>.<logger path>".
#define ZOR_APP_LOGGER_PREFIX "App."
#define ZOR_PERF_LOGGER_PREFIX "Perf.ARM.DOK."

struct ArgumentInfo {
  const char* name;            // "description"; null ends a row's list
  const char16_t* label;       // u" description="
  uint16_t labelLength;        // UTF-16 units, no terminator
  ValueKind kind;
  uint8_t direction;           // kArgIn or kArgOut
  uint8_t flags;               // kArgTraced, kArgCleared
  uint8_t slotType;            // CallFrame slot type code (0: not on COM)
  uint8_t arrayDimensions;     // input arrays: 1 or 2 when a null array is replaced, else 0;
                               // output arrays: 1 or 2, or 0 for the shape the array has
  uint8_t elementType;         // element type of the replacement array or of the output array
};

// Method flags.
inline constexpr uint16_t kMethodCallEvents = 0x0001;      // call-start and call-end events
inline constexpr uint16_t kMethodPropertyGet = 0x0002;     // CallFrame property-get flag
inline constexpr uint16_t kMethodCallValues = 0x0004;      // level-2 call text ("...():" + inputs)
inline constexpr uint16_t kMethodResultValues = 0x0008;    // level-2 success text ("...():" + outputs)
inline constexpr uint16_t kMethodLeaveBeforeTrace = 0x0010;  // monitor left before the result trace
inline constexpr uint16_t kMethodLoggerCheck = 0x0020;     // missing method logger ends the call with 2
inline constexpr uint16_t kMethodErrorTextIfTraced = 0x0040;  // error text fetched only when traced

// The two wrapper forms. A method without arguments has no level-2 forms
// (the generator drops the two value flags for it).
inline constexpr uint16_t kFormProperty =
    kMethodLeaveBeforeTrace | kMethodErrorTextIfTraced | kMethodResultValues;
inline constexpr uint16_t kFormMethod = kMethodLoggerCheck | kMethodCallValues | kMethodResultValues;

struct MethodInfo {
  uint16_t index;                // k
  const char* name;              // "GetEntry"
  const char* loggerPath;        // "Container.Get"
  const char16_t* appLogger;     // u"App.<Class>.<Class>.<path>"
  uint16_t appLoggerLength;
  const char16_t* perfLogger;    // u"Perf.ARM.DOK.<Class>.<Class>.<path>"
  uint16_t perfLoggerLength;
  uint16_t flags;
  uint16_t descriptorIndex;      // entry of the class-level MethodDescriptor array
  uint8_t argumentCount;
  const ArgumentInfo* arguments;
  // Trace formats (UTF-16, lengths without terminator). The call and
  // success formats end in ':'; their plain forms are the same text one
  // unit shorter.
  const char16_t* callFormat;     // "DOK CALL {compRef:%p}-><Class>::<Name>():"
  uint16_t callFormatLength;
  const char16_t* earlyFormat;    // "DOK RETURN (early) %d={compRef:%p}-><Class>::<Name>()"
  uint16_t earlyFormatLength;
  const char16_t* failedFormat;   // "DOK RETURN %d={compRef:%p}-><Class>::<Name>(): text=%.*s"
  uint16_t failedFormatLength;
  const char16_t* successFormat;  // "DOK RETURN 0={compRef:%p}-><Class>::<Name>():"
  uint16_t successFormatLength;
};

// One interface of the class: the method k at each position m.
struct InterfaceInfo {
  uint16_t methodCount;
  const uint16_t* methods;
};

struct ClassMethodTable {
  const char* className;               // "ResultPackage"
  const char* sourceUnit;              // "src/CDOKrpkgci": named by every trace record
  const char16_t* appLogger;           // u"App.<Class>"
  uint16_t appLoggerLength;
  const char16_t* perfLogger;          // u"Perf.ARM.DOK.<Class>"
  uint16_t perfLoggerLength;
  uint16_t methodCount;
  const MethodInfo* methods;           // indexed by k
  uint16_t interfaceCount;
  const InterfaceInfo* interfaces;     // in the order of the class's interface list
  // Order of the method logger requests after the two class loggers: entry
  // n is 2k for the application and 2k + 1 for the performance logger of
  // method k. Null: for each k the application then the performance logger.
  const uint16_t* loggerOrder;
};

// Requests made to the logger factory: the two class loggers and two per method.
constexpr unsigned LoggerRequestCount(const ClassMethodTable& t) { return 2u + 2u * t.methodCount; }

// Request n after the class loggers (0 <= n < 2 * methodCount): its method
// and whether it is the performance logger.
struct LoggerRequest {
  uint16_t method;
  bool performance;
};
constexpr LoggerRequest MethodLoggerRequest(const ClassMethodTable& t, unsigned n) {
  unsigned code = t.loggerOrder != nullptr ? t.loggerOrder[n] : n;
  return LoggerRequest{static_cast<uint16_t>(code / 2), (code % 2) != 0};
}

// Position of method k in interface i, or -1 when the interface lacks it.
constexpr int InterfacePositionOf(const ClassMethodTable& t, unsigned i, unsigned k) {
  if (i >= t.interfaceCount) return -1;
  for (unsigned m = 0; m < t.interfaces[i].methodCount; ++m) {
    if (t.interfaces[i].methods[m] == k) return static_cast<int>(m);
  }
  return -1;
}

// Whether method k is on any interface; only such methods have a
// TimedDispatch entry (dispatch slot 2 + k) and COM proxies.
constexpr bool MethodOnInterface(const ClassMethodTable& t, unsigned k) {
  for (unsigned i = 0; i < t.interfaceCount; ++i) {
    if (InterfacePositionOf(t, i, k) >= 0) return true;
  }
  return false;
}

// Input arrays the wrapper replaces when null.
constexpr unsigned ReplacedArrayCount(const MethodInfo& m) {
  unsigned n = 0;
  for (unsigned a = 0; a < m.argumentCount; ++a)
    n += m.arguments[a].direction == kArgIn && m.arguments[a].arrayDimensions != 0 ? 1u : 0u;
  return n;
}

// Whether every array output of the method names the element type it is
// made with (its release on a failed call uses it).
constexpr bool OutputArraysTyped(const MethodInfo& m) {
  for (unsigned a = 0; a < m.argumentCount; ++a) {
    const ArgumentInfo& arg = m.arguments[a];
    if (arg.direction == kArgOut && IsArrayKind(arg.kind) && arg.elementType == 0) return false;
  }
  return true;
}

// Number of outputs of a method and whether it is a property getter.
constexpr unsigned OutputCount(const MethodInfo& m) {
  unsigned n = 0;
  for (unsigned a = 0; a < m.argumentCount; ++a) n += m.arguments[a].direction == kArgOut ? 1u : 0u;
  return n;
}

// ---------------------------------------------------------------------------
// Compile-time argument types.
//
// Every argument travels to and from a MethodWrapper as one 64-bit word
// (integers sign-extended from 32 bits, booleans zero-extended from one
// byte, pointers unchanged, outputs as the address of the caller's
// variable). The implementation in slot k receives the same words typed as
// below; in-process entries (interface thunks) take the entry types.

template <typename... T>
struct TypeList {
  static constexpr std::size_t size = sizeof...(T);
};

template <ValueKind K, uint8_t D>
struct ArgTypes;
template <> struct ArgTypes<ValueKind::Boolean, kArgIn> { using Implementation = uint8_t; using Entry = uint8_t; };
template <> struct ArgTypes<ValueKind::Integer, kArgIn> { using Implementation = int64_t; using Entry = int32_t; };
template <> struct ArgTypes<ValueKind::Enumeration, kArgIn> { using Implementation = int64_t; using Entry = int32_t; };
template <> struct ArgTypes<ValueKind::DateTime, kArgIn> { using Implementation = double; using Entry = double; };
template <> struct ArgTypes<ValueKind::Object, kArgIn> { using Implementation = void*; using Entry = void*; };
template <> struct ArgTypes<ValueKind::String, kArgIn> { using Implementation = const char*; using Entry = const char*; };
template <> struct ArgTypes<ValueKind::IntegerArray, kArgIn> { using Implementation = ValueArray*; using Entry = ValueArray*; };
template <> struct ArgTypes<ValueKind::EnumerationArray, kArgIn> { using Implementation = ValueArray*; using Entry = ValueArray*; };
template <> struct ArgTypes<ValueKind::StringArray, kArgIn> { using Implementation = ValueArray*; using Entry = ValueArray*; };
template <> struct ArgTypes<ValueKind::Boolean, kArgOut> { using Implementation = uint8_t*; using Entry = uint8_t*; };
template <> struct ArgTypes<ValueKind::Integer, kArgOut> { using Implementation = int32_t*; using Entry = int32_t*; };
template <> struct ArgTypes<ValueKind::Enumeration, kArgOut> { using Implementation = int32_t*; using Entry = int32_t*; };
template <> struct ArgTypes<ValueKind::DateTime, kArgOut> { using Implementation = double*; using Entry = double*; };
template <> struct ArgTypes<ValueKind::Object, kArgOut> { using Implementation = void**; using Entry = void**; };
template <> struct ArgTypes<ValueKind::String, kArgOut> { using Implementation = char**; using Entry = char**; };
template <> struct ArgTypes<ValueKind::IntegerArray, kArgOut> { using Implementation = ValueArray**; using Entry = ValueArray**; };
template <> struct ArgTypes<ValueKind::EnumerationArray, kArgOut> { using Implementation = ValueArray**; using Entry = ValueArray**; };
template <> struct ArgTypes<ValueKind::StringArray, kArgOut> { using Implementation = ValueArray**; using Entry = ValueArray**; };

// A word to the implementation type, and an entry value to its word.
template <typename T>
inline T FromWord(uint64_t w) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(w));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(w);
  } else {
    return static_cast<T>(w);
  }
}
template <typename T>
inline uint64_t ToWord(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<uint64_t>(v);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));  // sign-extended
  } else {
    return static_cast<uint64_t>(v);  // zero-extended
  }
}

namespace method_table_detail {
template <std::size_t>
using Word = uint64_t;
template <typename List>
struct ImplementationFn;
template <typename... T>
struct ImplementationFn<TypeList<T...>> {
  using type = StatusCode (*)(ComponentImpl*, CallContext*, T...);
};
template <typename List>
struct EntryFn;
template <typename... T>
struct EntryFn<TypeList<T...>> {
  using type = StatusCode (*)(void* interfaceInstance, CallContext*, T...);
};
template <typename Seq>
struct WrapperFn;
template <std::size_t... I>
struct WrapperFn<std::index_sequence<I...>> {
  using type = StatusCode (*)(InstanceHandle*, CallContext*, Word<I>...);
};
}  // namespace method_table_detail

// StatusCode(ComponentImpl*, CallContext*, implementation types...): slot k
// of the implementation table.
template <typename M>
using ImplementationOf = typename method_table_detail::ImplementationFn<typename M::Arguments>::type;
// StatusCode(InstanceHandle* compRef, CallContext*, uint64_t x count): slot
// k of the MethodWrapperTable.
template <typename M>
using WrapperOf = typename method_table_detail::WrapperFn<
    std::make_index_sequence<M::Arguments::size>>::type;
// StatusCode(InterfaceInstance*, CallContext*, entry types...): an
// in-process interface entry of the method.
template <typename M>
using EntryOf = typename method_table_detail::EntryFn<typename M::EntryArguments>::type;

}  // namespace zor
