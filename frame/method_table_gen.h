// Instantiates a class's method table from its rows file. Include it (no
// include guard: once per class) after defining:
//   ZOR_MT_NAMESPACE   namespace that receives the table, e.g. result_package_methods
//   ZOR_MT_CLASS       the class name as a string literal, e.g. "ResultPackage"
//   ZOR_MT_UNIT        the source unit named by trace records, e.g. "src/CDOKrpkgci"
//   ZOR_MT_ROWS        the rows file to include
//   ZOR_MT_LOGGER_ORDER (optional) braced list of method logger requests
//                      (2k application, 2k + 1 performance) when the class
//                      does not request them method by method
//
// Rows (one per method, in the order of k; then one per interface in the
// order of the class's interface list):
//   ZOR_METHOD(k, Name, "Logger.Path", flags, descriptor, arguments...)
//       flags: kFormProperty or kFormMethod, with kMethodCallEvents and
//       kMethodPropertyGet as they apply, or any set of kMethod* flags;
//       descriptor: entry of the class-level MethodDescriptor array.
//   ZOR_INTERFACE(i, k of position 0, k of position 1, ...)
// Arguments, in signature order:
//   ZOR_IN(Kind, name)                   input of a value kind, traced
//   ZOR_OUT(Kind, name)                  output, traced, cleared on failure
//                                        when an object, string or array
//   ZOR_IN_ARRAY(Kind, name, dims, elem) input array, traced; a null one is
//                                        replaced by an empty array of dims
//                                        dimensions and element type elem
//   ZOR_OUT_ARRAY(Kind, name, dims, elem) output array made with element
//                                        type elem (dims 0: the shape the
//                                        array has); a failed call gives it
//                                        back with that type. Integer and
//                                        enumeration array outputs must use
//                                        it; ZOR_OUT(StringArray) gives strings
//   ZOR_ARG(Kind, direction, name, flags, dims, elem)  everything explicit
//   ZOR_WORD_IN(name, Type), ZOR_WORD_OUT(name, Type)   untyped words
// Kind is a ValueKind enumerator name (String, Object, StringArray, ...).
#include "frame/method_table.h"

#ifndef ZOR_MT_NAMESPACE
#error "ZOR_MT_NAMESPACE must name the namespace of the table"
#endif

#define ZOR_MT_U16LEN(s) static_cast<uint16_t>(sizeof(s) / sizeof(char16_t) - 1)

namespace zor::ZOR_MT_NAMESPACE {

// Pass 1: the argument list of each method, ended by an empty entry.
#define ZOR_ARG(Kind, dir, argName, argFlags, dims, elem)                                    \
  ::zor::ArgumentInfo{#argName, u" " #argName "=", ZOR_MT_U16LEN(u" " #argName "="),         \
                      ::zor::ValueKind::Kind, dir, static_cast<uint8_t>(argFlags),           \
                      ::zor::SlotTypeOf(::zor::ValueKind::Kind, dir), dims, elem}
#define ZOR_IN(Kind, argName) ZOR_ARG(Kind, ::zor::kArgIn, argName, ::zor::kArgTraced, 0, 0)
#define ZOR_OUT(Kind, argName)                                                               \
  ZOR_ARG(Kind, ::zor::kArgOut, argName,                                                     \
          ::zor::kArgTraced |                                                                \
              (::zor::ClearedByDefault(::zor::ValueKind::Kind, ::zor::kArgOut) ? ::zor::kArgCleared : 0), \
          0, ::zor::DefaultOutputElement(::zor::ValueKind::Kind))
#define ZOR_IN_ARRAY(Kind, argName, dims, elem) \
  ZOR_ARG(Kind, ::zor::kArgIn, argName, ::zor::kArgTraced, dims, elem)
#define ZOR_OUT_ARRAY(Kind, argName, dims, elem) \
  ZOR_ARG(Kind, ::zor::kArgOut, argName, ::zor::kArgTraced | ::zor::kArgCleared, dims, elem)
#define ZOR_WORD_IN(argName, Type) ZOR_ARG(Word, ::zor::kArgIn, argName, 0, 0, 0)
#define ZOR_WORD_OUT(argName, Type) ZOR_ARG(Word, ::zor::kArgOut, argName, 0, 0, 0)
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...) \
  inline constexpr ::zor::ArgumentInfo kArguments##k[] = {__VA_ARGS__ __VA_OPT__(, )::zor::ArgumentInfo{}};
#define ZOR_INTERFACE(i, ...)
#include ZOR_MT_ROWS
#undef ZOR_METHOD
#undef ZOR_INTERFACE

// Pass 2: the method rows.
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...)                               \
  ::zor::MethodInfo{                                                                          \
      k, #Name, path,                                                                         \
      u"" ZOR_APP_LOGGER_PREFIX ZOR_MT_CLASS "." ZOR_MT_CLASS "." path,                        \
      ZOR_MT_U16LEN(u"" ZOR_APP_LOGGER_PREFIX ZOR_MT_CLASS "." ZOR_MT_CLASS "." path),         \
      u"" ZOR_PERF_LOGGER_PREFIX ZOR_MT_CLASS "." ZOR_MT_CLASS "." path,                       \
      ZOR_MT_U16LEN(u"" ZOR_PERF_LOGGER_PREFIX ZOR_MT_CLASS "." ZOR_MT_CLASS "." path),        \
      static_cast<uint16_t>(sizeof(kArguments##k) / sizeof(::zor::ArgumentInfo) > 1           \
                                ? (methodFlags)                                               \
                                : ((methodFlags) & ~(::zor::kMethodCallValues |               \
                                                     ::zor::kMethodResultValues))),           \
      descriptor,                                                                             \
      static_cast<uint8_t>(sizeof(kArguments##k) / sizeof(::zor::ArgumentInfo) - 1),         \
      kArguments##k,                                                                          \
      u"DOK CALL {compRef:%p}->" ZOR_MT_CLASS "::" #Name "():",                                \
      ZOR_MT_U16LEN(u"DOK CALL {compRef:%p}->" ZOR_MT_CLASS "::" #Name "():"),                 \
      u"DOK RETURN (early) %d={compRef:%p}->" ZOR_MT_CLASS "::" #Name "()",                    \
      ZOR_MT_U16LEN(u"DOK RETURN (early) %d={compRef:%p}->" ZOR_MT_CLASS "::" #Name "()"),     \
      u"DOK RETURN %d={compRef:%p}->" ZOR_MT_CLASS "::" #Name "(): text=%.*s",                 \
      ZOR_MT_U16LEN(u"DOK RETURN %d={compRef:%p}->" ZOR_MT_CLASS "::" #Name "(): text=%.*s"),  \
      u"DOK RETURN 0={compRef:%p}->" ZOR_MT_CLASS "::" #Name "():",                            \
      ZOR_MT_U16LEN(u"DOK RETURN 0={compRef:%p}->" ZOR_MT_CLASS "::" #Name "():")},
#define ZOR_INTERFACE(i, ...)
inline constexpr ::zor::MethodInfo kMethods[] = {
#include ZOR_MT_ROWS
};
#undef ZOR_METHOD
#undef ZOR_INTERFACE

inline constexpr unsigned kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// The frame's fixed capacities and the release of output arrays hold for
// every row, or the table does not compile.
consteval bool RowsReplaceFewEnoughArrays() {
  for (unsigned k = 0; k < kMethodCount; ++k)
    if (::zor::ReplacedArrayCount(kMethods[k]) > ::zor::kMaxReplacedArrays) return false;
  return true;
}
static_assert(RowsReplaceFewEnoughArrays(), "a method replaces more null input arrays than a wrapper keeps (8)");
consteval bool RowsFitADispatchFrame() {
  for (unsigned k = 0; k < kMethodCount; ++k)
    if (kMethods[k].argumentCount > ::zor::kMaxDispatchSlots) return false;
  return true;
}
static_assert(RowsFitADispatchFrame(), "a method has more arguments than a dispatch frame holds (32)");
consteval bool RowsTypeTheirOutputArrays() {
  for (unsigned k = 0; k < kMethodCount; ++k)
    if (!::zor::OutputArraysTyped(kMethods[k])) return false;
  return true;
}
static_assert(RowsTypeTheirOutputArrays(), "an integer or enumeration array output needs ZOR_OUT_ARRAY with its element type");

// Pass 3: the method indices, kName = k.
#define ZOR_METHOD(index, Name, path, methodFlags, descriptor, ...) k##Name = (index),
#define ZOR_INTERFACE(i, ...)
enum MethodIndex : unsigned {
#include ZOR_MT_ROWS
};
#undef ZOR_METHOD
#undef ZOR_INTERFACE

// Pass 4: the interfaces.
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...)
#define ZOR_INTERFACE(i, ...) inline constexpr uint16_t kInterface##i[] = {__VA_ARGS__};
#include ZOR_MT_ROWS
#undef ZOR_INTERFACE
#define ZOR_INTERFACE(i, ...) \
  ::zor::InterfaceInfo{static_cast<uint16_t>(sizeof(kInterface##i) / sizeof(uint16_t)), kInterface##i},
inline constexpr ::zor::InterfaceInfo kInterfaces[] = {
#include ZOR_MT_ROWS
};
// The entry thunks of each interface's table: one per method it holds.
#undef ZOR_INTERFACE
#define ZOR_INTERFACE(i, ...) static_cast<uint32_t>(sizeof(kInterface##i) / sizeof(uint16_t)),
inline constexpr uint32_t kInterfaceThunks[] = {
#include ZOR_MT_ROWS
};
#undef ZOR_METHOD
#undef ZOR_INTERFACE
#undef ZOR_ARG
#undef ZOR_IN
#undef ZOR_OUT
#undef ZOR_OUT_ARRAY
#undef ZOR_IN_ARRAY
#undef ZOR_WORD_IN
#undef ZOR_WORD_OUT

#ifdef ZOR_MT_LOGGER_ORDER
inline constexpr uint16_t kLoggerOrder[] = ZOR_MT_LOGGER_ORDER;
static_assert(sizeof(kLoggerOrder) / sizeof(uint16_t) == 2 * kMethodCount,
              "the logger order names every method logger once");
#define ZOR_MT_LOGGER_ORDER_PTR kLoggerOrder
#else
#define ZOR_MT_LOGGER_ORDER_PTR nullptr
#endif

// The class name and source unit, from here only: the class's frame
// takes them by reference (kName, kSourceUnit).
inline constexpr char kClassName[] = ZOR_MT_CLASS;
inline constexpr char kSourceUnit[] = ZOR_MT_UNIT;

inline constexpr ::zor::ClassMethodTable kTable{
    ZOR_MT_CLASS,
    ZOR_MT_UNIT,
    u"" ZOR_APP_LOGGER_PREFIX ZOR_MT_CLASS,
    ZOR_MT_U16LEN(u"" ZOR_APP_LOGGER_PREFIX ZOR_MT_CLASS),
    u"" ZOR_PERF_LOGGER_PREFIX ZOR_MT_CLASS,
    ZOR_MT_U16LEN(u"" ZOR_PERF_LOGGER_PREFIX ZOR_MT_CLASS),
    static_cast<uint16_t>(kMethodCount),
    kMethods,
    static_cast<uint16_t>(sizeof(kInterfaces) / sizeof(kInterfaces[0])),
    kInterfaces,
    ZOR_MT_LOGGER_ORDER_PTR,
};
#undef ZOR_MT_LOGGER_ORDER_PTR

// Every row sits at its own index.
consteval bool RowsInOrder() {
  for (unsigned k = 0; k < kMethodCount; ++k) {
    if (kMethods[k].index != k) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "method rows must be listed in the order of k");

// Pass 5: compile-time traits of each method.
template <unsigned K>
struct Method;
template <unsigned K>
struct EntryArgumentsOf;

#define ZOR_ARG(Kind, dir, argName, argFlags, dims, elem) \
  typename ::zor::ArgTypes<::zor::ValueKind::Kind, dir>::ZOR_MT_TYPE_ROLE
#define ZOR_IN(Kind, argName) ZOR_ARG(Kind, ::zor::kArgIn, argName, 0, 0, 0)
#define ZOR_OUT(Kind, argName) ZOR_ARG(Kind, ::zor::kArgOut, argName, 0, 0, 0)
#define ZOR_IN_ARRAY(Kind, argName, dims, elem) ZOR_ARG(Kind, ::zor::kArgIn, argName, 0, 0, 0)
#define ZOR_OUT_ARRAY(Kind, argName, dims, elem) ZOR_ARG(Kind, ::zor::kArgOut, argName, 0, 0, 0)
#define ZOR_WORD_IN(argName, Type) Type
#define ZOR_WORD_OUT(argName, Type) Type
#define ZOR_INTERFACE(i, ...)

// The in-process entry types of each method.
#define ZOR_MT_TYPE_ROLE Entry
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...) \
  template <>                                                   \
  struct EntryArgumentsOf<k> {                                  \
    using type = ::zor::TypeList<__VA_ARGS__>;                  \
  };
#include ZOR_MT_ROWS
#undef ZOR_METHOD
#undef ZOR_MT_TYPE_ROLE


#define ZOR_MT_TYPE_ROLE Implementation
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...) \
  template <>                                                   \
  struct Method<k> {                                            \
    static constexpr unsigned kIndex = k;                       \
    static constexpr const ::zor::MethodInfo& kInfo = kMethods[k]; \
    using Arguments = ::zor::TypeList<__VA_ARGS__>;             \
    using EntryArguments = typename EntryArgumentsOf<k>::type;  \
  };
#include ZOR_MT_ROWS
#undef ZOR_METHOD
#undef ZOR_MT_TYPE_ROLE

#undef ZOR_ARG
#undef ZOR_IN
#undef ZOR_OUT
#undef ZOR_OUT_ARRAY
#undef ZOR_IN_ARRAY
#undef ZOR_WORD_IN
#undef ZOR_WORD_OUT
#undef ZOR_INTERFACE

// The implementation table of the class, one typed member per method,
// named after the method: the package model binds its functions here and
// the compiler checks each against the method's signature.
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...) ::zor::ImplementationOf<Method<k>> Name = nullptr;
#define ZOR_INTERFACE(i, ...)
struct Implementations {
#include ZOR_MT_ROWS
};
#undef ZOR_METHOD
// Writes the members into the slots of an implementation table (slot k =
// method k; an unbound method leaves its slot null).
#define ZOR_METHOD(k, Name, path, methodFlags, descriptor, ...) \
  slots[k] = reinterpret_cast<void*>(implementations.Name);
inline void StoreImplementations(const Implementations& implementations, void** slots) {
#include ZOR_MT_ROWS
}
#undef ZOR_METHOD
#undef ZOR_INTERFACE

// The class as one type, for templates over classes (method_wrapper.h).
struct Table {
  static constexpr const ::zor::ClassMethodTable& kTable = ::zor::ZOR_MT_NAMESPACE::kTable;
  static constexpr unsigned kMethodCount = ::zor::ZOR_MT_NAMESPACE::kMethodCount;
  static constexpr const auto& kClassName = ::zor::ZOR_MT_NAMESPACE::kClassName;
  static constexpr const auto& kSourceUnit = ::zor::ZOR_MT_NAMESPACE::kSourceUnit;
  static constexpr const auto& kInterfaceThunks = ::zor::ZOR_MT_NAMESPACE::kInterfaceThunks;
  template <unsigned K>
  using Method = ::zor::ZOR_MT_NAMESPACE::Method<K>;
};

}  // namespace zor::ZOR_MT_NAMESPACE

#undef ZOR_MT_U16LEN
