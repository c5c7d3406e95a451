#pragma once
// A status matcher whose failure message names both statuses with their
// rows of frame/status.def:
//   EXPECT_THAT(status, IsStatus(kStatusNoOpenPackage));
//   Expected: is 0x80149806 kStatusNoOpenPackage (no open package with that id)
//     Actual: 2148833297 (of type unsigned int), which is 0x80149811 kStatusNoRetrievedPackage (...)
#include <gmock/gmock.h>

#include "frame/status.h"
#include "platform/host/status_names.h"

namespace zor::testing {

MATCHER_P(IsStatus, expected, "is " + ::zor::standin::DescribeStatus(static_cast<::zor::StatusCode>(expected))) {
  const auto actual = static_cast<::zor::StatusCode>(arg);
  if (actual == static_cast<::zor::StatusCode>(expected)) return true;
  *result_listener << "which is " << ::zor::standin::DescribeStatus(actual);
  return false;
}

}  // namespace zor::testing
