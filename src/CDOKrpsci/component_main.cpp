#include "src/CDOKrpsci/component_main.h"

// The ResultPackageService class is not registered by this build yet: the
// module main refuses the request, so the host registers nothing.
extern "C" zor::StatusCode ResultPackageServiceU_MAIN(uint64_t, void*) { return 2; }
