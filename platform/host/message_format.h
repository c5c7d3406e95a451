#pragma once
// Stand-in host: message texts of the host's catalogue formatted into a
// caller's buffer (kqMessageFormat, family 39 slot 74). A text's "%s" takes
// the caller's argument; a message without a registered text formats as
// "<set>/<number>: <argument>". The result is cut to the buffer's size.
//
// kqMessageTextGet (family 0, slot 96) copies a registered text unformatted
// at the caller's write pointer, at most the room given, and replaces the
// room with the count written (the pointer is left as it was); a message
// without a registered text answers kStatusNoMessageText. The catalogue
// holds the texts of set 659 that the modules ask for.
#include <cstdint>
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

void SetMessageFormatText(StandInHost& host, uint32_t set, uint32_t number, std::string text);
int MessageFormatCalls(StandInHost& host);
// kqMessageTextGet's answer while nonzero (nothing is written then).
void SetMessageTextGetFailure(StandInHost& host, StatusCode status);
int MessageTextGetCalls(StandInHost& host);

}  // namespace zor::standin
