#include "src/CDOKrpkgci/component_main.h"

#include "src/CDOKrpkgci/result_package_class.h"

// Builds the ResultPackage class data for the host (the class frame's
// module main).
extern "C" zor::StatusCode ResultPackageU_MAIN(uint64_t word, void* request) {
  return zor::ResultPackageFrame::ModuleMain(word, request);
}
