#pragma once
// The module directory of a fuzz target that loads modules by name: the
// fuzz build's own (tests/fuzz/CMakeLists.txt), where the deliverables are
// instrumented copies, so that libFuzzer sees the module code an input
// reaches. Called before the stand-in host is made, which reads the path.
// And the check every such target makes after each input of the file
// references the host holds.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files.h"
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

// Stops the run unless the host holds exactly the file references `kept`
// (what it held once the target's first input had warmed it up). A module
// assigns a reference for a while (a stream's, a sniff's, a conversion's
// output) and must give it back whatever the call answered: one left
// assigned stays with the session and is seen nowhere else, so every
// target that loads modules by name counts them after each input, as it
// counts memory.
inline void CheckFileReferences(standin::StandInHost& host, const std::vector<std::string>& kept) {
  const std::vector<std::string> references = standin::AssignedFileRefs(host);
  if (references == kept) return;
  std::string listed;
  for (const std::string& name : references) listed += " " + name + "=" + standin::FileRefPath(host, name).value_or("?");
  std::fprintf(stderr, "%zu file references assigned, %zu before:%s\n", references.size(), kept.size(), listed.c_str());
  std::abort();
}

}  // namespace zor::fuzz
