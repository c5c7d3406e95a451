#pragma once
// Arguments of late-bound calls as a COM client builds them: each VARIANT
// owns what it holds, and the caller clears it after the call.
#include <string>
#include <vector>

#include "platform/ole/ole.h"

namespace zor::testing {

inline VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}
inline VARIANT Integer(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
inline VARIANT Boolean(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? kVariantTrue : kVariantFalse;
  return v;
}
inline VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}
// An argument the client left out.
inline VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  return v;
}
// One-dimensional input arrays of 32-bit integers and of strings.
inline VARIANT Integers(const std::vector<int32_t>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
  v.parray = SafeArrayCreate(VT_I4, 1, &bound);
  for (uint32_t i = 0; i < values.size(); ++i) *static_cast<int32_t*>(SafeArrayElement(v.parray, i, 0)) = values[i];
  return v;
}
inline VARIANT Texts(const std::vector<std::u16string>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
  v.parray = SafeArrayCreate(VT_BSTR, 1, &bound);
  for (uint32_t i = 0; i < values.size(); ++i)
    *static_cast<BSTR*>(SafeArrayElement(v.parray, i, 0)) = SysAllocString(values[i].c_str());
  return v;
}
// A by-reference array output: the callee stores its array in *array.
inline VARIANT ArrayOutput(SAFEARRAY** array, VARTYPE element = VT_BSTR) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | element);
  v.pparray = array;
  return v;
}

}  // namespace zor::testing
