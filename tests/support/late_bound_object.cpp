/*
 * Chains the execution, server, binding and wrapper records the way the host's COM server does for
 * one instance. It then makes one interface object per InterfaceMap row, each pointing at the
 * shared wrapper. Find and Invoke call through each object's IDispatch table, and the destructor
 * releases any type info the objects picked up.
 */
#include "tests/support/late_bound_object.h"

#include <gtest/gtest.h>

namespace zor::testing {

LateBoundObject::LateBoundObject(InstanceHandle* instance) {
  // The execution record is its own key; the chain runs from wrapper to binding to server to
  // execution.
  execution_.executionKey = &execution_;
  server_.execution = &execution_;
  binding_.compRef = instance;
  binding_.server = &server_;
  wrapper_.refCount = 1;
  wrapper_.binding = &binding_;
  const auto* map = static_cast<const InterfaceMapEntry*>(instance->classObject->interfaceMap);
  EXPECT_NE(map, nullptr) << "the class object holds its module's InterfaceMap";
  // Rows are read until one with a null iid; a null map gives no objects.
  for (; map != nullptr && map->iid != nullptr; ++map) {
    ComInterfaceObject object{};
    object.table = map->table;
    object.wrapper = &wrapper_;
    objects_.push_back(object);
  }
}

LateBoundObject::~LateBoundObject() {
  for (auto& object : objects_) {
    // Only objects whose dispatch calls left a type info have one to release.
    if (object.typeInfo != nullptr) {
      auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
      info->table->Release(info);
    }
  }
}

HRESULT LateBoundObject::Find(size_t iface, const char16_t* name, DISPID* id) {
  char16_t* names[1] = {const_cast<char16_t*>(name)};
  void* self = Interface(iface);
  return TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, id);
}

HRESULT LateBoundObject::Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                                uint16_t flags) {
  DISPID id = 0;
  HRESULT hr = Find(iface, name, &id);
  if (hr == kS_OK) {
    void* self = Interface(iface);
    // Arguments are passed last first, so the list is reversed; an empty list passes a null
    // argument pointer with a count of zero.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()),
                      0};
    hr = TableOf<IDispatchTable>(self)->Invoke(self, id, &kNullGuid, 0x0409, flags, &params, result, nullptr, nullptr);
  }
  // The caller's arguments are cleared even when the name was not found or the call failed.
  for (VARIANT& v : arguments) VariantClear(&v);
  return hr;
}

std::vector<std::u16string> Column(SAFEARRAY* array, uint32_t column) {
  std::vector<std::u16string> out;
  if (array == nullptr) return out;
  // The row count is the first dimension's element count, and each cell is read as a BSTR; a null
  // BSTR becomes empty text.
  for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
    BSTR text = *static_cast<BSTR*>(SafeArrayElement(array, i, column));
    out.emplace_back(text != nullptr ? text : u"");
  }
  return out;
}

}  // namespace zor::testing
