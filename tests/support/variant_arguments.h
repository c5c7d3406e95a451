#pragma once
// Arguments of late-bound calls as a COM client builds them: each VARIANT
// owns what it holds, and the caller clears it after the call. The
// builders are the stand-in client's (platform/ole/late_bound.h).
#include "platform/ole/late_bound.h"

namespace zor::testing {

using standin::variant::ArrayOutput;
using standin::variant::Boolean;
using standin::variant::Integer;
using standin::variant::Integers;
using standin::variant::Missing;
using standin::variant::Null;
using standin::variant::Short;
using standin::variant::Text;
using standin::variant::Texts;
using standin::variant::Variants;

}  // namespace zor::testing
