#pragma once
// Status words shared by every module.
#include <cstdint>

namespace zor {

// 0 success; bit 31 failure; a nonzero value with bit 31 clear is a warning
// or note. Low 11 bits: message number; next 11 bits: message set.
using StatusCode = uint32_t;

inline constexpr StatusCode kStatusOk = 0;
inline constexpr StatusCode kStatusNoMemory = 0x80000803u;
inline constexpr StatusCode kStatusNotThisModulesOption = 0x8000080Bu;
inline constexpr StatusCode kStatusPropertiesNotTwoColumns = 0x80149839u;
inline constexpr StatusCode kStatusUnknownTransport = 0x80149808u;
inline constexpr uint32_t kStatusCompareMask = 0x803FFFFFu;

constexpr bool StatusFailed(StatusCode s) { return (s & 0x80000000u) != 0; }
constexpr bool StatusEquals(StatusCode a, StatusCode b) {
  return (a & kStatusCompareMask) == (b & kStatusCompareMask);
}
constexpr uint32_t StatusMessageNumber(StatusCode s) { return s & 0x7FFu; }
constexpr uint32_t StatusMessageSet(StatusCode s) { return (s >> 11) & 0x7FFu; }

}  // namespace zor
