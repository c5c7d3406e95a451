#pragma once
// The COM objects of one instance for tests that call a class late-bound,
// as an OLE Automation client does (the stand-in's late-bound client,
// platform/ole/late_bound.h), and reading a string safe array back.
#include <string>
#include <vector>

#include "platform/ole/late_bound.h"

namespace zor::testing {

using standin::LateBoundObject;

// Column `column` of a string safe array (empty for no array).
std::vector<std::u16string> Column(SAFEARRAY* array, uint32_t column = 0);

}  // namespace zor::testing
