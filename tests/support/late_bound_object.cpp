#include "tests/support/late_bound_object.h"

namespace zor::testing {

std::vector<std::u16string> Column(SAFEARRAY* array, uint32_t column) {
  std::vector<std::u16string> out;
  if (array == nullptr) return out;
  for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
    BSTR text = *static_cast<BSTR*>(SafeArrayElement(array, i, column));
    out.emplace_back(text != nullptr ? text : u"");
  }
  return out;
}

}  // namespace zor::testing
