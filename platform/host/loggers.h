#pragma once
// Stand-in host: the kernel's logger factory and its loggers.
//
// A logger is made once per name and kept by the host. Its explicit level
// is the level set for its own name; its inherited level is the explicit
// level of its nearest dotted ancestor ("App.A" for "App.A.B"), else the
// root level. Both default to 0 (none), in which case the logger's enabled
// operation answers from its enabled level (default 0: admits nothing).
// Every record written goes to StandInHost::Log with the logger's name,
// the level and the formatted text (for a message record: its catalogue
// text from SetMessageText, else "message 0xXXXXXXXX").
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/loggers.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

LoggerFactory* KernelLoggers(StandInHost& host);

// Level setters apply to loggers already made and to those made later.
void SetLoggerLevel(StandInHost& host, std::string_view name, uint32_t level);
void SetRootLoggerLevel(StandInHost& host, uint32_t level);
// The enabled operation admits level N when this level is nonzero and N
// is at or above it.
void SetLoggerEnabledLevel(StandInHost& host, std::string_view name, uint32_t level);

// The factory refuses (answers null for) every name the predicate accepts.
void SetLoggerRefusal(StandInHost& host, std::function<bool(std::string_view)> refuses);

// The logger made under that name, or null.
Logger* FindLogger(StandInHost& host, std::string_view name);
// Names requested from the factory so far, in order (refused ones too).
std::vector<std::string> LoggerRequests(StandInHost& host);

// A formatted text as the stand-in loggers' write operation takes it. Texts
// belong to the host and live as long as it does.
struct LoggerText {
  std::string text;
};
LoggerText* NewLoggerText(StandInHost& host, std::string text);

}  // namespace zor::standin
