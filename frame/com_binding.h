#pragma once
// The OLE Automation binding shared by every distributed-object class: the
// IUnknown and IDispatch members of the COM function tables, the module's
// InterfaceMap and its installation in the ClassObject.
//
// A COM function table of an interface with n methods has 7 + n entries:
// QueryInterface, AddRef, Release, GetTypeInfoCount, GetTypeInfo,
// GetIDsOfNames, Invoke, then one DispatchProxy per method. Every member
// takes the interface pointer first, as an untyped word, so that one
// function type serves all callers.
//
// QueryInterface and the last Release enter the host inside the thread
// context "COM MTA". Before they do, they set a jump point (setjmp) in the
// attach block; a host abort returns there with longjmp, after which the
// member reports the host's message and returns. Only trivially
// destructible objects live between the jump point and the host.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/com_ids.h"
#include "frame/com_types.h"

namespace zor {

struct ClassObject;

// One row of a module's InterfaceMap: (interface id, COM function table);
// a row of two nulls ends the map.
struct InterfaceMapEntry {
  const ComGuid* iid;
  void* const* table;
};
static_assert(sizeof(InterfaceMapEntry) == 16);

// The module's InterfaceMap. Each object component defines it once, with
// its interfaces in order followed by the error-info interface.
extern const InterfaceMapEntry kInterfaceMap[];

// Stores the module's InterfaceMap at ClassObject +0x30.
void InstallInterfaceMap(ClassObject* classObject);

// Function types of the COM members.
using ComQueryInterfaceFn = HRESULT (*)(void* self, const ComGuid* iid, void** result);
using ComAddRefFn = uint32_t (*)(void* self);
using ComReleaseFn = uint32_t (*)(void* self);
using ComGetTypeInfoCountFn = HRESULT (*)(void* self, uint32_t* count);
using ComGetTypeInfoFn = HRESULT (*)(void* self, uint32_t index, uint32_t lcid, ComTypeInfo** result);
using ComGetIDsOfNamesFn = HRESULT (*)(void* self, const ComGuid* iid, char16_t** names, uint32_t count,
                                       uint32_t lcid, int32_t* dispIds);
using ComInvokeFn = HRESULT (*)(void* self, int32_t dispId, const ComGuid* iid, uint32_t lcid, uint16_t flags,
                                ComDispParams* params, ComVariant* result, ComExcepInfo* exception,
                                uint32_t* argumentError);
using ComSupportsErrorInfoFn = HRESULT (*)(void* self, const ComGuid* iid);

// Entries of every COM function table.
inline constexpr int kComQueryInterface = 0;
inline constexpr int kComAddRef = 1;
inline constexpr int kComRelease = 2;
inline constexpr int kComGetTypeInfoCount = 3;
inline constexpr int kComGetTypeInfo = 4;
inline constexpr int kComGetIDsOfNames = 5;
inline constexpr int kComInvoke = 6;
inline constexpr int kComFirstProxy = 7;

// Shared by all tables of a module.
uint32_t ComAddRef(void* self);
HRESULT ComGetTypeInfoCount(void* self, uint32_t* count);
HRESULT ComGetIDsOfNames(void* self, const ComGuid* iid, char16_t** names, uint32_t count, uint32_t lcid,
                         int32_t* dispIds);
HRESULT ComInvoke(void* self, int32_t dispId, const ComGuid* iid, uint32_t lcid, uint16_t flags,
                  ComDispParams* params, ComVariant* result, ComExcepInfo* exception, uint32_t* argumentError);

// The behaviour behind each table's own QueryInterface, Release and
// GetTypeInfo.
HRESULT ComQueryInterfaceOf(void* self, const ComGuid* iid, void** result);
uint32_t ComReleaseOf(void* self);
HRESULT ComGetTypeInfoOf(void* self, const ComGuid& interfaceId, uint32_t index, uint32_t lcid,
                         ComTypeInfo** result);

// The members that each table has of its own, for the interface kIid.
template <const ComGuid& kIid>
struct ComInterfaceMembers {
  static HRESULT QueryInterface(void* self, const ComGuid* iid, void** result) {
    return ComQueryInterfaceOf(self, iid, result);
  }
  static uint32_t Release(void* self) { return ComReleaseOf(self); }
  static HRESULT GetTypeInfo(void* self, uint32_t index, uint32_t lcid, ComTypeInfo** result) {
    return ComGetTypeInfoOf(self, kIid, index, lcid, result);
  }
};

// The error-info interface of a class whose own interface ids are the
// array kIds (the class's one list of them): QueryInterface, AddRef,
// Release and InterfaceSupportsErrorInfo, which answers S_OK for those ids
// and S_FALSE for any other id or none.
template <const auto& kIds>
struct ComSupportErrorInfo {
  static HRESULT Supports(void*, const ComGuid* iid) {
    if (iid == nullptr) return kS_FALSE;
    for (const ComGuid* id : kIds)
      if (GuidEqual(*iid, *id)) return kS_OK;
    return kS_FALSE;
  }
  static inline void* const kTable[4] = {
      reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::QueryInterface),
      reinterpret_cast<void*>(&ComAddRef),
      reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::Release),
      reinterpret_cast<void*>(&Supports),
  };
};

}  // namespace zor
