#pragma once
// The OLE Automation types the COM binding needs, declared here as plain
// records so that the modules depend on nothing but the standard library.
// The platform's functions that the binding calls (LoadRegTypeLib,
// SetErrorInfo) are reached through host slots of family 10 (host_slots.h),
// never by linking the platform. Interfaces are plain tables of functions
// whose first three entries are QueryInterface, AddRef and Release.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor {

using HRESULT = int32_t;

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kE_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kTYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT kTYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
inline constexpr HRESULT kDISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT kDISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT kDISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT kDISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT kDISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT kDISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT kDISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT kDISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
inline constexpr HRESULT kDISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000Cu);

constexpr bool Failed(HRESULT hr) { return hr < 0; }

// A 16-byte interface, class or library id.
struct ComGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(ComGuid) == 16);
inline bool GuidEqual(const ComGuid& a, const ComGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline constexpr ComGuid kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Records the binding only passes through (their layout is the platform's).
struct ComVariant;
struct ComDispParams;
struct ComExcepInfo;
struct ComErrorInfo;

// ITypeInfo, reduced to the members the binding calls, in this order.
struct ComTypeInfo;
struct ComTypeInfoTable {
  HRESULT (*QueryInterface)(ComTypeInfo* self, const ComGuid* iid, void** result) noexcept;
  uint32_t (*AddRef)(ComTypeInfo* self) noexcept;
  uint32_t (*Release)(ComTypeInfo* self) noexcept;
  HRESULT (*GetIDsOfNames)(ComTypeInfo* self, char16_t** names, uint32_t count, int32_t* dispIds) noexcept;
  HRESULT (*Invoke)(ComTypeInfo* self, void* instance, int32_t dispId, uint16_t flags, ComDispParams* params,
                    ComVariant* result, ComExcepInfo* exception, uint32_t* argumentError) noexcept;
};
struct ComTypeInfo {
  const ComTypeInfoTable* table;
};

// ITypeLib, reduced to the members the binding calls, in this order.
struct ComTypeLib;
struct ComTypeLibTable {
  HRESULT (*QueryInterface)(ComTypeLib* self, const ComGuid* iid, void** result) noexcept;
  uint32_t (*AddRef)(ComTypeLib* self) noexcept;
  uint32_t (*Release)(ComTypeLib* self) noexcept;
  HRESULT (*GetTypeInfoOfGuid)(ComTypeLib* self, const ComGuid* guid, ComTypeInfo** result) noexcept;
};
struct ComTypeLib {
  const ComTypeLibTable* table;
};

// Primary language of a locale id: its low 10 bits.
constexpr uint32_t PrimaryLanguage(uint32_t lcid) { return lcid & 0x3FFu; }
inline constexpr uint32_t kLangNeutral = 0;
inline constexpr uint32_t kLangEnglish = 9;

// Version of the components' registered type library.
inline constexpr uint16_t kTypeLibraryMajor = 1;
inline constexpr uint16_t kTypeLibraryMinor = 6;

}  // namespace zor
