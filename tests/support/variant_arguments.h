#pragma once
// Arguments of late-bound calls as a COM client builds them: each VARIANT
// owns what it holds, and the caller clears it after the call.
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

}  // namespace zor::testing
