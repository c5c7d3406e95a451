// Compiled by the tests, never run: a method table that needs more than
// the frame's fixed capacities (8 replaced input arrays per wrapper call,
// 32 arguments per dispatch frame), or that leaves the element type of an
// integer array output unnamed, does not compile. The tests compile this
// file with ZOR_LIMIT_CASE 0 (must compile) and with each other case (each
// must fail).
#include "frame/method_table.h"

#define ZOR_MT_NAMESPACE limit_check_methods
#define ZOR_MT_CLASS "LimitCheck"
#define ZOR_MT_UNIT "tests/frame"
#define ZOR_MT_ROWS "tests/frame/method_limits.def"
#include "frame/method_table_gen.h"
