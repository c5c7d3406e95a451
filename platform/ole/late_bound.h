#pragma once
// A late-bound client of the stand-in, for tests and the examples: the COM
// objects the host's COM server makes for one instance (one interface
// object per row of its class's InterfaceMap, all sharing one wrapper and
// binding), members found by name (GetIDsOfNames) and invoked with VARIANTs
// (Invoke) through the module's COM proxies, the host's call service, the
// module's dispatch and its method wrappers, as an OLE Automation client
// calls them; and the VARIANT arguments such a client builds, each owning
// what it holds until the call clears it. The OLE stand-in's type library
// must know the class's interfaces.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frame/call_context.h"
#include "frame/com_binding.h"
#include "platform/ole/ole.h"

namespace zor::standin {

namespace variant {
VARIANT Text(const char16_t* text);
// The whole text, a NUL inside included, as a client may hand one over.
VARIANT Text(std::u16string_view text);
VARIANT Integer(int32_t value);
// A 16-bit integer, as clients whose integers are 16 bits wide pass one.
VARIANT Short(int16_t value);
VARIANT Boolean(bool value);
VARIANT Null();
// An argument the client left out.
VARIANT Missing();
// One-dimensional input arrays of 32-bit integers and of strings (each
// text whole).
VARIANT Integers(const std::vector<int32_t>& values);
VARIANT Texts(const std::vector<std::u16string>& values);
// A string array the call takes over (cleared with the arguments).
VARIANT StringArray(SAFEARRAY* array);
// A by-reference output of a string or integer array; the caller destroys
// what the call stored.
VARIANT ArrayOutput(SAFEARRAY** array, VARTYPE element = VT_BSTR);
// A one-dimensional array of variants (as scripting clients pass arrays);
// it takes over the values.
VARIANT Variants(std::vector<VARIANT> values);
}  // namespace variant

// A string array of rows (one column: one dimension), each text whole.
SAFEARRAY* StringSafeArray(const std::vector<std::vector<std::u16string_view>>& rows);

class LateBoundObject {
 public:
  explicit LateBoundObject(InstanceHandle* instance);
  ~LateBoundObject();
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  // The COM object of row `iface` of the InterfaceMap (its interfaces in
  // order, then the error-info interface).
  void* Interface(size_t iface) { return &objects_.at(iface); }
  size_t InterfaceCount() const { return objects_.size(); }
  // The dispatch id of a member of interface `iface`, as GetIDsOfNames
  // answers; E_NOINTERFACE for the error-info interface, which has none.
  HRESULT Find(size_t iface, const char16_t* name, DISPID* id);
  // Member `name` of interface `iface` (its position in the InterfaceMap),
  // its arguments given in order (passed in reverse, as clients do); the
  // arguments are cleared whatever the outcome. On a type mismatch
  // `argumentError` receives the refused argument's position in the
  // reversed list, as Invoke reports it.
  HRESULT Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                 uint16_t flags = DISPATCH_METHOD, uint32_t* argumentError = nullptr);
  // A property by name.
  HRESULT Get(size_t iface, const char16_t* name, VARIANT* result);

 private:
  ComServerExecution execution_{};
  ComServer server_{};
  ComBinding binding_{};
  ComWrapper wrapper_{};
  std::vector<ComInterfaceObject> objects_;
  std::vector<bool> dispatches_;  // per row: a dispatch interface
};

}  // namespace zor::standin
