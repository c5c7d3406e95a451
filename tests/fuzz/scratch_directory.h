#pragma once
// A directory of a fuzz target's own under the temporary directory for the
// files its inputs write, named after the target; made by the caller once
// per process and kept for the whole run (libFuzzer ends the process
// without unwinding).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_directory.h"

namespace zor::fuzz {

inline std::filesystem::path NewScratchDirectory(const std::string& name) {
  auto* directory = new testing::TempDirectory("zor-" + name + "-fuzz");
  if (directory->path().empty()) std::abort();
  return directory->path();
}

}  // namespace zor::fuzz
