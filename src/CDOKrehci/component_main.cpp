#include "src/CDOKrehci/component_main.h"

#include "frame/class_frame.h"

// The ResultPackageHTMLEntry class is not registered by this build yet: the
// module main refuses the request with a failure status, so the host
// registers nothing and does not take the refusal for a warning.
extern "C" zor::StatusCode ResultPackageHTMLEntryU_MAIN(uint64_t, void*) {
  return zor::kStatusClassObjectIncomplete;
}
