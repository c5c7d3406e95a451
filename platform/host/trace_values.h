#pragma once
// Stand-in host: the level-2 trace texts of method calls. The monitor's
// start-a-trace-text operation makes the text, and the CallContext's value
// appenders add one labelled value each; a logger's write operation prints
// the finished text like any formatted text.
//
// Values are rendered as follows: booleans and integers in decimal,
// date-times with %.17g, objects as {%p} (16 upper-case hex digits) or
// (null), strings as "text" or (null), arrays as [rows x columns] followed
// by their cells in parentheses, row by row, separated by commas (strings
// quoted, 32-bit values in decimal), or (null).
#include <cstdint>

#include "frame/call_context.h"

namespace zor::standin {

// Fills the value-appender entries (+0x68 to +0x120) of an operation table.
void InstallValueAppenders(CallContextObjectOps* ops);

// The monitor's start-a-trace-text operation (CallMonitor text table
// +0x10): text[1] receives a new text holding the format applied to
// compRef; answers 0. The text belongs to the host (as the wrappers do not
// release it).
StatusCode StartTraceText(CallContext* context, CallMonitor* monitor, void** text, const char16_t* format,
                          int64_t formatLength, void* compRef);

}  // namespace zor::standin
