// Fuzz target of body file name expansion over a directory of numbered
// series. The input is lines: the body name pattern (a file name in the
// test directory), the URL pattern ("-": none), then the names of the
// files the directory holds. Whatever the answer, the pattern flag is
// cleared, the item array holds exactly the item count or is absent, each
// item names a file of the directory, and once the entry is released
// nothing is left allocated, assigned or open, and the host has nothing
// to report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "package/records.h"
#include "package/wildcard_expand.h"
#include "platform/host/files.h"
#include "platform/host/standin_host.h"
#include "publish/entry_release.h"
#include "tests/support/temp_directory.h"
#include "tests/publish_prepare/entry_builder.h"

namespace {

using namespace zor;

struct Fixture {
  standin::StandInHost host;
  standin::CountingAllocator* pool = &host.NewAllocator("expansion pool");
  zor::testing::TempDirectory temp{"zor-expand-fuzz"};
  std::filesystem::path dir = temp.path();
  Fixture() { SetModuleHost(host.host()); }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}

// A file name the directory can hold: no separator, not "." or "..".
bool Plain(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  std::vector<std::string> lines = Lines(data, size);
  if (lines.size() < 2 || lines[0].find('/') != std::string::npos) return 0;
  std::filesystem::remove_all(f.dir);
  std::filesystem::create_directories(f.dir);
  int files = 0;
  for (size_t i = 2; i < lines.size() && files < 64; ++i)
    if (Plain(lines[i])) {
      std::ofstream(f.dir / lines[i], std::ios::binary) << "x";
      ++files;
    }

  HostAllocator* pool = f.pool->get();
  testing::EntryBuilder builder(pool);
  auto* entry = builder.Make<HtmlEntry>(kEntryHtml);
  const std::string prefix = f.dir.string() + "/";
  builder.SetText(&entry->bodyPattern, &entry->bodyPatternLength, prefix + lines[0]);
  if (lines[1] != "-") builder.SetText(&entry->bodyUrlPattern, &entry->bodyUrlPatternLength, lines[1]);
  entry->bodyPatternPending = 1;

  StatusCode status = EntryWildcardExpand(pool, nullptr, entry);
  if (entry->bodyPatternPending != 0) std::abort();
  if (entry->bodyCount < 0 || (entry->bodyCount == 0) != (entry->bodyItems == nullptr)) std::abort();
  if (status != 0 && status != kStatusBadWildcard) std::abort();
  if (status == kStatusBadWildcard && entry->bodyCount != 0) std::abort();
  for (int32_t i = 0; i < entry->bodyCount; ++i) {
    const HtmlFileRef* item = entry->bodyItems[i];
    if (item == nullptr || item->name == nullptr || item->nameKind != kNameKindPath) std::abort();
    const std::string name(item->name, static_cast<size_t>(item->nameLength));
    if (name.rfind(prefix, 0) != 0 || name.find('/', prefix.size()) != std::string::npos) std::abort();
  }
  EntryRecordRelease(pool, nullptr, reinterpret_cast<EntryRecord*>(entry));

  if (f.pool->liveBlocks() != 0 || f.host.hostAllocator().liveBlocks() != 0 ||
      f.host.taskAllocator().liveBlocks() != 0)
    std::abort();
  if (!standin::AssignedFileRefs(f.host).empty() || standin::OpenListings(f.host) != 0 ||
      standin::OpenFiles(f.host) != 0)
    std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
