/*
 * Reads the kernel clock pair and integer value through kqSystemInfoGet, each into a record zeroed
 * first.
 */
#include "frame/clock.h"

namespace zor {

double ElapsedTime() {
  double times[2] = {0.0, 0.0};
  kqSystemInfoGet(kSystemInfoClock, times, kSystemInfoClockFlags);
  return times[0] - times[1];
}

int32_t SystemInfoInteger() {
  int32_t value = 0;
  kqSystemInfoGet(kSystemInfoInteger, &value, kSystemInfoIntegerFlags);
  return value;
}

}  // namespace zor
