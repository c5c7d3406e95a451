#pragma once
// The COM objects the host's COM server makes for one instance, for tests
// that call a class late-bound, as an OLE Automation client does: one
// object per row of the class's own InterfaceMap (its interfaces in order,
// then the error-info interface), sharing one wrapper and binding. Members
// are found by name (GetIDsOfNames) and invoked with VARIANTs through the
// module's COM proxies, the host's call service, the module's dispatch and
// its method wrappers. The OLE stand-in's type library must know the
// class's interfaces.
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/com_binding.h"
#include "platform/ole/ole.h"

namespace zor::testing {

class LateBoundObject {
 public:
  explicit LateBoundObject(InstanceHandle* instance);
  ~LateBoundObject();
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  // The COM object of row `iface` of the InterfaceMap.
  void* Interface(size_t iface) { return &objects_.at(iface); }
  size_t InterfaceCount() const { return objects_.size(); }

  // The dispatch id of a member of interface `iface`, as GetIDsOfNames answers.
  HRESULT Find(size_t iface, const char16_t* name, DISPID* id);
  // A member by name, its arguments given in order (they are passed in
  // reverse, as clients do); the arguments are cleared afterwards.
  HRESULT Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                 uint16_t flags = DISPATCH_METHOD);
  // A property read.
  HRESULT Get(size_t iface, const char16_t* name, VARIANT* result) {
    return Invoke(iface, name, {}, result, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
  }

 private:
  ComServerExecution execution_{};
  ComServer server_{};
  ComBinding binding_{};
  ComWrapper wrapper_{};
  std::vector<ComInterfaceObject> objects_;
};

// Column `column` of a string safe array (empty for no array).
std::vector<std::u16string> Column(SAFEARRAY* array, uint32_t column = 0);

}  // namespace zor::testing
