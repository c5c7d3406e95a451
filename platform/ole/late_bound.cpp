/*
 * Builds the VARIANT values and SAFEARRAYs that a client passes to calls made by name, and wraps a
 * component instance so that its interfaces can be called through IDispatch. Every builder that
 * allocates turns a null from the allocator into std::bad_alloc through Allocated, so building a
 * call's arguments stops at the first refusal. LateBoundObject links its execution, server,
 * binding and wrapper records to one another, then makes one interface object for each entry of
 * the class's interface map. Invoke resolves a name with Find, dispatches it, and then clears the
 * arguments it was handed.
 */
#include "platform/ole/late_bound.h"

#include <algorithm>
#include <memory>
#include <new>

#include "frame/class_records.h"
#include "frame/com_ids.h"

namespace zor::standin {
namespace {

// What the client allocated: a null (no memory) ends the building of its
// arguments as the C++ heap's refusal does.
template <typename T>
T* Allocated(T* made) {
  if (made == nullptr) throw std::bad_alloc();
  return made;
}

}  // namespace

namespace variant {
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text != nullptr ? Allocated(SysAllocString(text)) : nullptr;
  return v;
}
VARIANT Text(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = Allocated(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())));
  return v;
}
VARIANT Integer(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT Short(int16_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}
VARIANT Boolean(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? kVariantTrue : kVariantFalse;
  return v;
}
VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}
// Left exactly as VariantInit makes it, which is VT_EMPTY.
VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  return v;
}
VARIANT Integers(const std::vector<int32_t>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
  v.parray = Allocated(SafeArrayCreate(VT_I4, 1, &bound));
  for (uint32_t i = 0; i < values.size(); ++i) *static_cast<int32_t*>(SafeArrayElement(v.parray, i, 0)) = values[i];
  return v;
}
VARIANT Texts(const std::vector<std::u16string>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
  v.parray = Allocated(SafeArrayCreate(VT_BSTR, 1, &bound));
  // If a later string allocation throws, the guard destroys the array together with the strings
  // already stored in it; release() hands the array to the variant once every element is filled.
  std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> array(v.parray, &SafeArrayDestroy);
  for (uint32_t i = 0; i < values.size(); ++i)
    *static_cast<BSTR*>(SafeArrayElement(v.parray, i, 0)) =
        Allocated(SysAllocStringLen(values[i].data(), static_cast<uint32_t>(values[i].size())));
  array.release();
  return v;
}
// The variant takes the caller's array as it is, without a copy, so clearing the variant destroys
// that array.
VARIANT StringArray(SAFEARRAY* array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
  v.parray = array;
  return v;
}
// A by-reference output: the callee writes its array through *array, and clearing this variant
// frees nothing.
VARIANT ArrayOutput(SAFEARRAY** array, VARTYPE element) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | element);
  v.pparray = array;
  return v;
}
VARIANT Variants(std::vector<VARIANT> values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
  v.parray = Allocated(SafeArrayCreate(VT_VARIANT, 1, &bound));
  // Each element is copied bit for bit, so whatever each VARIANT owns now belongs to the array.
  for (uint32_t i = 0; i < values.size(); ++i) *static_cast<VARIANT*>(SafeArrayElement(v.parray, i, 0)) = values[i];
  return v;
}
}  // namespace variant

SAFEARRAY* StringSafeArray(const std::vector<std::vector<std::u16string_view>>& rows) {
  // Empty rows give a one-dimensional array with no elements. Rows of one column also give a
  // one-dimensional array, while three rows of two give a 3 by 2 array.
  const auto columns = rows.empty() ? 1u : static_cast<uint32_t>(rows[0].size());
  SAFEARRAYBOUND bounds[2] = {{static_cast<uint32_t>(rows.size()), 0}, {columns, 0}};
  std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> array(
      Allocated(SafeArrayCreate(VT_BSTR, columns > 1 ? 2 : 1, bounds)), &SafeArrayDestroy);
  for (uint32_t r = 0; r < rows.size(); ++r)
    for (uint32_t c = 0; c < columns; ++c)
      *static_cast<BSTR*>(SafeArrayElement(array.get(), r, c)) =
          Allocated(SysAllocStringLen(rows[r][c].data(), static_cast<uint32_t>(rows[r][c].size())));
  return array.release();
}

LateBoundObject::LateBoundObject(InstanceHandle* instance) {
  execution_.executionKey = &execution_;
  server_.execution = &execution_;
  binding_.compRef = instance;
  binding_.server = &server_;
  wrapper_.refCount = 1;
  wrapper_.binding = &binding_;
  const auto* map = static_cast<const InterfaceMapEntry*>(instance->classObject->interfaceMap);
  // The map ends at the first entry with a null iid, and a null map gives no interface objects.
  for (size_t i = 0; map != nullptr && map[i].iid != nullptr; ++i) {
    ComInterfaceObject object{};
    object.table = map[i].table;
    object.wrapper = &wrapper_;
    objects_.push_back(object);
    // Only the error-info interface is marked as unable to dispatch.
    dispatches_.push_back(!GuidEqual(*map[i].iid, kSupportErrorInfoInterfaceId));
  }
}

LateBoundObject::~LateBoundObject() {
  for (ComInterfaceObject& object : objects_) {
    // Only interface objects that hold type info need a Release here.
    if (object.typeInfo == nullptr) continue;
    auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
    info->table->Release(info);
  }
}

HRESULT LateBoundObject::Find(size_t iface, const char16_t* name, DISPID* id) {
  if (iface >= objects_.size()) return kE_FAIL;
  // The error-info interface has no dispatch members: its table ends
  // before GetIDsOfNames.
  if (!dispatches_[iface]) return kE_NOINTERFACE;
  char16_t* names[1] = {const_cast<char16_t*>(name)};
  void* self = &objects_[iface];
  return TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, id);
}

HRESULT LateBoundObject::Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                                uint16_t flags, uint32_t* argumentError) {
  DISPID id = 0;
  HRESULT hr = Find(iface, name, &id);
  if (hr == kS_OK) {
    void* self = &objects_[iface];
    // Reversed where they are: the call needs no memory of the client's.
    std::reverse(arguments.begin(), arguments.end());
    DISPPARAMS params{arguments.empty() ? nullptr : arguments.data(), nullptr,
                      static_cast<uint32_t>(arguments.size()), 0};
    hr = TableOf<IDispatchTable>(self)->Invoke(self, id, &kNullGuid, 0x0409, flags, &params, result, nullptr,
                                              argumentError);
  }
  // The arguments are cleared on every path, including a failed Find, so Invoke always takes
  // ownership of what it was given.
  for (VARIANT& v : arguments) VariantClear(&v);
  return hr;
}

HRESULT LateBoundObject::Get(size_t iface, const char16_t* name, VARIANT* result) {
  // Both flags are set so that a property or a method of that name answers.
  return Invoke(iface, name, {}, result, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
}

}  // namespace zor::standin
