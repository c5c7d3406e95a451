#include "src/CDOKrpsci/component_main.h"

#include "src/CDOKrpsci/result_package_service_class.h"

// Builds the ResultPackageService class data for the host (the class
// frame's module main).
extern "C" zor::StatusCode ResultPackageServiceU_MAIN(uint64_t word, void* request) {
  return zor::ResultPackageServiceFrame::ModuleMain(word, request);
}
