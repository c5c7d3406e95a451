// Module entry of pubsvc.
#include "frame/module_entry.h"
#include "src/CDOKrpsci/component_main.h"

ZOR_DEFINE_MODULE("pubsvc  ", ResultPackageServiceU_MAIN, "dok", 0x00D0C004u, ZOR_BUILD_ID)
