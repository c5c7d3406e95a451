#include "src/CDOKrehci/component_main.h"

// The ResultPackageHTMLEntry class is not registered by this build yet: the
// module main refuses the request, so the host registers nothing.
extern "C" zor::StatusCode ResultPackageHTMLEntryU_MAIN(uint64_t, void*) { return 2; }
