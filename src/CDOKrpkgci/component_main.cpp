#include "src/CDOKrpkgci/component_main.h"

// The ResultPackage class is not registered by this build yet: the module
// main refuses the request, so the host registers nothing.
extern "C" zor::StatusCode ResultPackageU_MAIN(uint64_t, void*) { return 2; }
