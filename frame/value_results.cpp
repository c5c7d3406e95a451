/*
 * Makes host strings and string arrays through the CallContext's value services. Each service call
 * runs inside ValueServiceScope and records its status in scratchStatus.
 */
#include "frame/value_results.h"

#include <cstring>

namespace zor {

StatusCode HostStringCopy(CallContext* context, const char* text, int64_t length, char** out) {
  // A null text or negative length makes an empty string.
  if (text == nullptr || length < 0) length = 0;
  char* made = nullptr;
  StatusCode status;
  {
    ValueServiceScope scope(context);
    status = kqStringCreate(context, 0, length, &made);
    context->scratchStatus = status;
  }
  if (status != 0) return status;
  if (length > 0) std::memcpy(made, text, static_cast<size_t>(length));
  // The terminator is written here, at index `length`.
  made[length] = '\0';
  *out = made;
  return 0;
}

StatusCode HostStringArray(CallContext* context, int64_t count, ValueArray** out) {
  ValueServiceScope scope(context);
  StatusCode status = kqArrayCreate(context, 0, kValueTypeString, 0, count, out);
  context->scratchStatus = status;
  // Clears every cell, so all elements start null.
  if (status == 0 && (*out)->elements != nullptr)
    std::memset((*out)->elements, 0, static_cast<size_t>(count) * sizeof(void*));
  return status;
}

void HostStringArrayDestroy(CallContext* context, ValueArray* array) {
  if (array == nullptr) return;
  ValueServiceScope scope(context);
  context->scratchStatus = kqArrayDestroy(context, 0, 1, kValueTypeString, 0, array);
}

}  // namespace zor
