// Example host program: loads the four modules through the stand-in host,
// as the host runtime would, and prints their image and version records.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/standin_host.h"

using zor::standin::LoadedModule;
using zor::standin::StandInHost;

namespace {

std::string Field(const char* p, size_t n) {
  std::string s(p, n);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

void Print(const LoadedModule& m) {
  const auto& img = *m.image;
  const auto& d = *m.descriptor;
  std::printf("module %s (%s)\n", m.name.c_str(), m.path.c_str());
  std::printf("  image:      %s magic 0x%08X release %s \"%s\" built %s level %s\n",
              img.marker, img.magic, Field(img.releaseNumber, 6).c_str(),
              Field(img.releaseBuild, 20).c_str(), Field(img.buildDate, 30).c_str(),
              Field(img.level, 8).c_str());
  std::printf("  descriptor: name \"%.8s\" main %p word 0x%08X\n", d.name, d.main, d.moduleWord);
  std::printf("  version:   ");
  for (int i = 0; i < 26; ++i) {
    if (i == 3) {
      std::printf(" [3]=%llu", static_cast<unsigned long long>(m.version[3]));
    } else if (m.version[i] != 0) {
      std::printf(" [%d]=\"%s\"", i, reinterpret_cast<const char*>(m.version[i]));
    }
  }
  std::printf("\n");
}

}  // namespace

int main() {
  StandInHost host;
  int failures = 0;
  for (const char* name : {"PUBOBJ  ", "PUBCALL ", "PUBHTML ", "PUBSVC  "}) {
    zor::StatusCode status = 0;
    LoadedModule* m = host.LoadModule(name, &status);
    if (m == nullptr) {
      std::printf("module %s: load failed, status 0x%08X\n", name, status);
      ++failures;
      continue;
    }
    Print(*m);
  }
  for (auto& line : host.Finish()) {
    std::printf("host report: %s\n", line.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
