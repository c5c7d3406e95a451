#pragma once
// Stand-in host: kqTextToInteger (0/320) converts an optional sign and the
// decimal digits after it, answering the characters used; with no digit it
// answers kStatusNoInteger and uses nothing. kqKeywordCompare (1/44)
// compares n bytes without regard to case: 0 when equal, else 1. kqUpcase
// (0/331) upper-cases the letters a to z of a text in place and answers 0.
// Both fold case in the session's characters (StandInHost::Upper), so that
// in an EBCDIC session its own letters fold and nothing else does.
#include "platform/host/standin_host.h"

namespace zor::standin {

}  // namespace zor::standin
