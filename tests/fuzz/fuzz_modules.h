#pragma once
// The module directory of a fuzz target that loads modules by name: the
// fuzz build's own (tests/fuzz/CMakeLists.txt), where the deliverables are
// instrumented copies, so that libFuzzer sees the module code an input
// reaches. Called before the stand-in host is made, which reads the path.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/standin_host.h"

namespace zor::fuzz {

inline void UseInstrumentedModules() {
  if (setenv("ZOR_MODULE_PATH", ZOR_FUZZ_MODULE_DIR, 1) != 0) std::abort();
}

// A fixture's first member, so that it runs before the host member is made.
struct InstrumentedModules {
  InstrumentedModules() { UseInstrumentedModules(); }
};

// The stand-in transport, event and retrieve modules, which a publish, a
// browse or a retrieval loads by name and unloads again. The subscriber
// stores (ZORPSTOR, ZORESTOR) and the tracker are left out: with a store
// kept mapped, what one lookup left in it reached the next (a subscriber
// publish's package description named a channel of other bytes in the
// plain clang build), which a store mapped afresh for each lookup never shows.
inline constexpr std::string_view kTransportModules[] = {
    "ZORPUBQ ", "ZORPUBEM", "ZORPUBAR", "ZORPUBR ", "ZORPUBWD", "ZORPUBSP", "ZORRETQ ", "ZORRETAR", "ZORRETR ",
    "ZORRETWD", "ZORRETSP", "ZOREPUBQ", "ZOREPUBH"};

// Holds one more reference to the image of each of those modules in the
// host's module directory for the whole process. The host still loads
// each by name, enters it on every load, and unloads it (its list of
// loaded modules says so); only the loader no longer maps and relocates
// the image afresh for each load, which otherwise costs most of the time
// of an input that publishes.
inline void KeepTransportModulesMapped(const standin::StandInHost& host) {
  for (std::string_view name : kTransportModules) {
    const std::string path = host.moduleDir() + "/" + standin::StandInHost::ModuleFileName(name);
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "cannot keep %s mapped: %s\n", path.c_str(), dlerror());
      std::abort();
    }
  }
}

}  // namespace zor::fuzz
