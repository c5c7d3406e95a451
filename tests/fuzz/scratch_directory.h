#pragma once
// A directory of a fuzz target's own under the temporary directory for the
// files its inputs write, named after the target. The caller makes it once
// per process and keeps the object in a static pointer for the whole run
// (libFuzzer ends the process without unwinding).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_directory.h"

namespace zor::fuzz {

inline const testing::TempDirectory* NewScratchDirectory(const std::string& name) {
  auto* directory = new testing::TempDirectory("zor-" + name + "-fuzz");
  if (directory->path().empty()) std::abort();
  return directory;
}

}  // namespace zor::fuzz
