#pragma once
// Stand-in host: the kernel's typed name-value store (settings), the
// kernel's slot 11 record and the session's 8-bit to UTF-16 transcoder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/standin_host.h"

namespace zor::standin {

enum class NameValueType : int32_t { Double = 2, Integer = 3, Text = 4 };

struct NameValueEntry {
  NameValueType type = NameValueType::Text;
  double number = 0.0;
  int64_t integer = 0;
  std::u16string text;
};

// Settings of the active session, by name (compared exactly).
void SetNameValueText(StandInHost& host, std::u16string_view name, std::u16string_view value);
void SetNameValueDouble(StandInHost& host, std::u16string_view name, double value);
void SetNameValueInteger(StandInHost& host, std::u16string_view name, int64_t value);
void RemoveNameValue(StandInHost& host, std::u16string_view name);
std::optional<NameValueEntry> GetNameValue(StandInHost& host, std::u16string_view name);
// Every get and set of this name answers the status (0: normal service).
void SetNameValueFailure(StandInHost& host, std::u16string_view name, StatusCode status);
// Every set (only) of this name answers the status (0: normal service).
void SetNameValueSetFailure(StandInHost& host, std::u16string_view name, StatusCode status);
// The status a get or set answers when the stored type differs from the
// asked type: 0x803FC009 (default) or 0x803FC264.
void SetNameValueTypeMismatchStatus(StandInHost& host, StatusCode status);
// Number of kqNameValueGet calls so far.
int NameValueGetCalls(StandInHost& host);

// The transcoder answers this status (0: converts each byte to one unit);
// a failing one converts the first convertedBytes bytes before it fails.
void SetTranscodeFailure(StandInHost& host, StatusCode status, int64_t convertedBytes = 0);
// Number of HostKernelSlot11 calls so far.
int KernelSlot11Calls(StandInHost& host);

}  // namespace zor::standin
