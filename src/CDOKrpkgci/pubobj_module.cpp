// Module entry of pubobj.
#include "frame/module_entry.h"
#include "src/CDOKrpkgci/component_main.h"

ZOR_DEFINE_MODULE("pubobj  ", ResultPackageU_MAIN, "dok", 0x00D0C001u, ZOR_BUILD_ID)
