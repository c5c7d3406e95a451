#pragma once
// A stand-in for OLE Automation, as far as the components and a late-bound
// client use it: strings (BSTR), variants, safe arrays, dispatch
// parameters and exception information; IUnknown, IDispatch and
// ISupportErrorInfo as plain function tables; a registry of type libraries
// whose type information is built from a class's method table; and
// LoadRegTypeLib and SetErrorInfo, which the stand-in host serves to the
// modules through host slots.
//
// The library ids, interface ids and the records shared with the modules
// (ComGuid, ComTypeLib, ComTypeInfo and their tables) are the modules' own
// declarations in frame/.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/com_binding.h"
#include "frame/com_types.h"
#include "frame/method_table.h"
#include "frame/status.h"

namespace zor {

// ---------------------------------------------------------------- strings
// A BSTR points at the first of its UTF-16 units; the 32-bit byte length
// precedes it and a zero unit follows it. A null BSTR is an empty string.
using BSTR = char16_t*;

// ---------------------------------------------------------------- variants
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;  // days since 30 December 1899, time as the fraction
using DISPID = int32_t;
using LCID = uint32_t;

inline constexpr VARIANT_BOOL kVariantTrue = -1;
inline constexpr VARIANT_BOOL kVariantFalse = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct SAFEARRAY;

}  // namespace zor

namespace zor {
// The variant (24 bytes).
struct ComVariant {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    int32_t scode;
    DATE date;
    BSTR bstrVal;
    void* pdispVal;
    SAFEARRAY* parray;
    VARIANT_BOOL* pboolVal;
    int32_t* plVal;
    DATE* pdate;
    BSTR* pbstrVal;
    void** ppdispVal;
    SAFEARRAY** pparray;
    ComVariant* pvarVal;
    void* byref;
  };
  void* reserved4;
};
static_assert(sizeof(ComVariant) == 24);
using VARIANT = ComVariant;

// Arguments of IDispatch::Invoke: the arguments in reverse order.
struct ComDispParams {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};
using DISPPARAMS = ComDispParams;

struct ComExcepInfo {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  int32_t scode;
};
using EXCEPINFO = ComExcepInfo;

// Invoke flags.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;

inline constexpr DISPID DISPID_UNKNOWN = -1;

// ---------------------------------------------------------------- safe arrays
struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};
// One or two dimensions; the first index varies fastest in the data.
// bounds[0] is the first dimension (rows), bounds[1] the second (columns).
struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  VARTYPE vt;  // element type: VT_BSTR, VT_I4 or VT_VARIANT
  uint16_t reserved;
  void* pvData;
  SAFEARRAYBOUND rgsabound[2];
};

// ---------------------------------------------------------------- interfaces
// IUnknown, IDispatch and ISupportErrorInfo as tables of functions; an
// interface pointer points at a word that points at its table.
struct IUnknownTable {
  ComQueryInterfaceFn QueryInterface;
  ComAddRefFn AddRef;
  ComReleaseFn Release;
};
struct IDispatchTable {
  ComQueryInterfaceFn QueryInterface;
  ComAddRefFn AddRef;
  ComReleaseFn Release;
  ComGetTypeInfoCountFn GetTypeInfoCount;
  ComGetTypeInfoFn GetTypeInfo;
  ComGetIDsOfNamesFn GetIDsOfNames;
  ComInvokeFn Invoke;
};
struct ISupportErrorInfoTable {
  ComQueryInterfaceFn QueryInterface;
  ComAddRefFn AddRef;
  ComReleaseFn Release;
  ComSupportsErrorInfoFn InterfaceSupportsErrorInfo;
};
template <typename Table>
inline const Table* TableOf(void* interfacePointer) {
  return *static_cast<const Table* const*>(interfacePointer);
}

inline constexpr ComGuid IID_IUnknown = {0x5A4F52F0, 0x7C01, 0x4B10, {0x9E, 0x21, 0x49, 0x55, 0x4E, 0x4B, 0x4E, 0x57}};
inline constexpr ComGuid IID_IDispatch = {0x5A4F52F1, 0x7C01, 0x4B10, {0x9E, 0x21, 0x49, 0x44, 0x49, 0x53, 0x50, 0x54}};

// ---------------------------------------------------------------- functions
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

void VariantInit(VARIANT* v);
// Frees what the variant owns (a string or an array) and empties it.
HRESULT VariantClear(VARIANT* v);

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);
// Frees the array and its strings.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Element (row, column) of a one- or two-dimensional array (column 0 for
// one dimension), counted from 0 whatever the lower bounds.
void* SafeArrayElement(SAFEARRAY* array, uint32_t row, uint32_t column);
uint32_t SafeArrayRows(const SAFEARRAY* array);
uint32_t SafeArrayColumns(const SAFEARRAY* array);

// DATE and the host's date-time, seconds since 1 January 1960.
double DateToHostDateTime(DATE date);
DATE HostDateTimeToDate(double seconds);

// What a function of the OLE stand-in handed across in a table answers
// for an exception it ends with (frame/no_throw.h): E_OUTOFMEMORY for
// memory it could not get, E_FAIL for anything else.
struct ComThrownAnswer {
  template <typename Result>
  static Result Of(StatusCode status) noexcept {
    static_assert(std::is_same_v<Result, HRESULT>, "an answer of COM is an HRESULT");
    return status == kStatusNoMemory ? kE_OUTOFMEMORY : kE_FAIL;
  }
};

// The platform functions the modules reach through host slots (the
// modules' names for the slots are zor::LoadRegTypeLib and
// zor::SetErrorInfo).
namespace ole {
HRESULT LoadRegTypeLib(const ComGuid* libraryId, uint16_t major, uint16_t minor, uint32_t lcid,
                       ComTypeLib** library);
HRESULT SetErrorInfo(uint32_t reserved, ComErrorInfo* errorInfo);
}  // namespace ole

// ---------------------------------------------------------------- type libraries
// The names a type library gives a row of a class's method table on an
// interface that holds it: the method's own name, and for a property
// getter also the property's name (its logger path before the dot). Of
// several members of one interface answering to a name, the last answers.
std::vector<std::u16string> LateBoundNames(const MethodInfo& method);
// Whether the row's last argument is the call's result (the VARIANT
// Invoke hands back): it is when it is the row's only output; every other
// output is passed by reference.
bool LastArgumentIsResult(const MethodInfo& method);

// Registers a type library under (id, version). Each interface's type
// information is built from a class's method table: one member per
// position of the interface, named after the method, with dispatch id
// position + 1; a property getter also answers to its property name. The
// last argument of a method is its return value when it is the method's
// only output; every other output is passed by reference.
class TypeLibraryRegistration {
 public:
  TypeLibraryRegistration(const ComGuid& libraryId, uint16_t major, uint16_t minor);
  ~TypeLibraryRegistration();
  TypeLibraryRegistration(const TypeLibraryRegistration&) = delete;
  TypeLibraryRegistration& operator=(const TypeLibraryRegistration&) = delete;

  void AddInterface(const ComGuid& iid, const ClassMethodTable& table, unsigned interfaceIndex);
  // Every interface of a class, from the class's own list of interface ids
  // (interface i of the method table is ids[i]).
  template <size_t N>
  void AddClassInterfaces(const ComGuid* const (&ids)[N], const ClassMethodTable& table) {
    for (size_t i = 0; i < N; ++i) AddInterface(*ids[i], table, static_cast<unsigned>(i));
  }

  // Observations for tests.
  int loads() const;               // successful LoadRegTypeLib calls
  std::vector<uint32_t> loadLocales() const;  // of the latest loads (at most 256), oldest first
  int liveReferences() const;      // references held on the library and its type information
  struct Library;

 private:
  Library* library_;
};

// A function that LoadRegTypeLib calls before it answers (null: none), so
// that a test can act while a library is being loaded.
void SetLoadRegTypeLibHook(void (*hook)(void* argument), void* argument);

// The argument a call was refused for with a type mismatch. The host's
// call service notes it as the last thing it does for a call: the
// argument's position in the method's row, from 0 (-1: none). Invoke
// reports it to its client as the argument's place in the client's list.
void NoteRefusedArgument(int position);

// Calls of SetErrorInfo on this thread and the last error information set.
int SetErrorInfoCalls();
ComErrorInfo* CurrentErrorInfo();

}  // namespace zor
