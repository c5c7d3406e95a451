#pragma once
// Result values of the implementations: strings and one-dimensional
// string arrays made through the CallContext's value services, each call
// inside the context's value-service bracket.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/value_array.h"

namespace zor {

// A string result of exactly `length` bytes copied from `text` (nothing
// for a null text), NUL-terminated by the host. Answers the value
// service's status; *out is set only on success.
StatusCode HostStringCopy(CallContext* context, const char* text, int64_t length, char** out);
// A one-dimensional string array of `count` elements, all null.
StatusCode HostStringArray(CallContext* context, int64_t count, ValueArray** out);
// Destroys an array made here that was not handed out, with its strings.
void HostStringArrayDestroy(CallContext* context, ValueArray* array);

}  // namespace zor
