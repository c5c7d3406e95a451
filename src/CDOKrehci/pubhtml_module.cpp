// Module entry of pubhtml.
#include "frame/module_entry.h"
#include "src/CDOKrehci/component_main.h"

ZOR_DEFINE_MODULE("pubhtml ", ResultPackageHTMLEntryU_MAIN, "dok", 0x00D0C003u, ZOR_BUILD_ID)
