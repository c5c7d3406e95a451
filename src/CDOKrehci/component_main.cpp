#include "src/CDOKrehci/component_main.h"

#include "src/CDOKrehci/html_entry_class.h"

// Builds the ResultPackageHTMLEntry class data for the host (the class
// frame's module main).
extern "C" zor::StatusCode ResultPackageHTMLEntryU_MAIN(uint64_t word, void* request) {
  return zor::HtmlEntryFrame::ModuleMain(word, request);
}
