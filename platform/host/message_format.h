#pragma once
// Stand-in host: message texts of the host's catalogue formatted into a
// caller's buffer (kqMessageFormat, family 39 slot 74). A text's "%s" takes
// the caller's argument; a message without a registered text formats as
// "<set>/<number>: <argument>". The result is cut to the buffer's size.
#include <cstdint>
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

void SetMessageFormatText(StandInHost& host, uint32_t set, uint32_t number, std::string text);
int MessageFormatCalls(StandInHost& host);

}  // namespace zor::standin
