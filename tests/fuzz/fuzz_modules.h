#pragma once
// The module directory of a fuzz target that loads modules by name: the
// fuzz build's own (tests/fuzz/CMakeLists.txt), where the deliverables are
// instrumented copies, so that libFuzzer sees the module code an input
// reaches. Called before the stand-in host is made, which reads the path.
#include <cstdlib>

namespace zor::fuzz {

inline void UseInstrumentedModules() {
  if (setenv("ZOR_MODULE_PATH", ZOR_FUZZ_MODULE_DIR, 1) != 0) std::abort();
}

// A fixture's first member, so that it runs before the host member is made.
struct InstrumentedModules {
  InstrumentedModules() { UseInstrumentedModules(); }
};

}  // namespace zor::fuzz
