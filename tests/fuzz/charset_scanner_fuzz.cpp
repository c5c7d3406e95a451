// Fuzz target of the charset scanner: the input is split into buffers at
// positions taken from its first byte, and every value the scanner reports
// must lie inside the buffer it was found in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "publish/charset_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  zor::CharsetScanner scanner(zor::PlainCharsetKeywords());
  for (size_t at = 0; at < n; at += piece) {
    size_t length = n - at < piece ? n - at : piece;
    zor::ScanOutcome outcome = scanner.Scan(bytes + at, length);
    if (outcome == zor::ScanOutcome::kMore) {
      if (scanner.carryFrom() > length) std::abort();
      continue;
    }
    if (outcome == zor::ScanOutcome::kValue &&
        (scanner.valueFrom() > scanner.valueTo() || scanner.valueTo() > length))
      std::abort();
    if (scanner.valueOffset() < 0 || scanner.valueOffset() > static_cast<int64_t>(n)) std::abort();
    break;
  }
  return 0;
}
