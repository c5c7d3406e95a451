#pragma once
// Stand-in host: named formats. kqFormatLookup knows "DATETIME" (any case,
// trailing blanks dropped) as a reader of value text (kind 73) and as a
// writer (kind 70); HostFamily39Slot20 reads a text through a reader,
// kqFormatApply writes a value through a writer.
//
// Date-times are seconds since 1 January 1960. The DATETIME reader takes
// `ddMMMyy[yy][:| ]hh:mm[:ss[.fff]]` or the date alone (month names in any
// case; a two-digit year below 40 is 20yy, else 19yy), leading and
// trailing blanks ignored. The writer gives `ddMMMyyyy:hh:mm:ss` (18
// characters) right-aligned in the width, `ddMMMyy:hh:mm:ss` for widths 16
// and 17, stars for anything narrower or outside years 1582 to 9999, and
// "." for a missing value.
#include <string>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::standin {

// One kqFormatLookup call.
struct FormatLookup {
  void* scope = nullptr;
  std::string name;
  int32_t kind = 0;
};
std::vector<FormatLookup> FormatLookups(StandInHost& host);
// kqFormatLookup answers the status while it is nonzero.
void SetFormatLookupFailure(StandInHost& host, StatusCode status);
// The memory object of the last HostFamily39Slot20 read request.
void* LastReadMemoryObject(StandInHost& host);

// The stand-in's DATETIME text and value conversions, for tests.
bool ReadDateTime(std::string_view text, double* value);
std::string WriteDateTime(double value, int width);

}  // namespace zor::standin
