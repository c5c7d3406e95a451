// Example host program: loads the four modules through the stand-in host,
// as the host runtime would, and prints their image and version records.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "frame/module_entry.h"
#include "platform/host/standin_host.h"
#include "platform/host/status_names.h"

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
  // kqvercn1's 26 words, as the record they are: each text by its name
  // (empty ones left out), the build time as a number.
  zor::VersionRecord v;
  static_assert(sizeof v == sizeof m.version);
  std::memcpy(&v, m.version, sizeof v);
  std::printf("  version record:\n");
  const struct {
    const char* name;
    const char* text;
  } texts[] = {{"release id", v.releaseId}, {"build tree", v.buildTree}, {"build id", v.buildId5},
               {"build id (13)", v.buildId13}, {"platform", v.platform}, {"build date-time", v.buildDateTime}};
  for (const auto& t : texts) {
    if (t.text == nullptr || *t.text == '\0') continue;
    std::printf("    %-18s \"%s\"\n", t.name, t.text);
  }
  // The kind says what the host loads: a distributed-object component
  // ("dok") or a module of host-language call routines ("tolvex").
  const std::string kind = v.kind != nullptr ? v.kind : "";
  std::printf("    %-18s \"%s\" (%s)\n", "kind", kind.c_str(),
              kind == "dok"      ? "a distributed-object component: its classes are registered with the host"
              : kind == "tolvex" ? "a module of call routines for host-language programs"
                                 : "a kind this example does not know");
  // Two writable fields, a name and '=' then blanks: whoever installs a
  // hotfix, or describes the image, writes its value after the '='.
  for (const auto& w : {std::pair{"hotfix", v.hotfix}, std::pair{"image description", v.imageDescription}}) {
    if (w.second == nullptr) continue;
    std::string field = w.second;
    const size_t equals = field.find('=');
    std::string value = equals == std::string::npos ? field : field.substr(equals + 1);
    value.erase(value.find_last_not_of(' ') + 1);
    const std::string marker = field.substr(0, equals == std::string::npos ? 0 : equals + 1);
    if (value.empty()) {
      std::printf("    %-18s none (the writable field %s is still blank after its '=')\n", w.first, marker.c_str());
    } else {
      std::printf("    %-18s \"%s\" (from the writable field %s)\n", w.first, value.c_str(), marker.c_str());
    }
  }
  std::printf("    %-18s %llu (Unix seconds)\n", "build time", static_cast<unsigned long long>(v.buildTime));
}

}  // namespace

int main() {
  StandInHost host;
  int failures = 0;
  for (const char* name : {"PUBOBJ  ", "PUBCALL ", "PUBHTML ", "PUBSVC  "}) {
    zor::StatusCode status = 0;
    LoadedModule* m = host.LoadModule(name, &status);
    if (m == nullptr) {
      std::printf("module %s: load failed, status %s\n", name, zor::standin::DescribeStatus(status).c_str());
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
