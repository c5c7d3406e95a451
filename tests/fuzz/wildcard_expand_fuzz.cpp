// Fuzz target of body file name expansion over a directory of numbered
// series. The input is lines: the body name pattern (a file name in the
// test directory), the URL pattern ("-": none), then the names of the
// files the directory holds. Whatever the answer, the pattern flag is
// cleared, the item array holds exactly the item count or is absent, and
// once the entry is released nothing is left allocated, assigned or open,
// and the host has nothing to report. An expansion gives exactly the
// series an independent matcher finds: the directory is listed and
// matched with fnmatch(3) against the pattern (its other characters taken
// literally), and of the names whose `*` stands for a number the series
// from the first number on, to the first number without a file, follows
// the pattern without its `*`; each item with its URL.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <set>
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

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The pattern for fnmatch: every character literal but the `*` at `star`.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += '\\';
    out += c;
  }
  return out;
}

struct Item {
  std::string name;
  std::string url;
  bool hasUrl = false;
  bool operator==(const Item&) const = default;
};

// The items the expansion of `pattern` (a file name holding a `*`) with the
// URL pattern must give over the directory, or false when the pattern is
// refused or its numbers are beyond what the oracle follows.
bool ExpectedItems(const std::filesystem::path& dir, const std::string& prefix, const std::string& pattern,
                   const std::string* url, std::vector<Item>* items) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return false;
  size_t base = star;
  while (base > 0 && Digit(pattern[base - 1])) --base;
  if (star - base > 9) return false;
  const long long first = star > base ? std::stoll(pattern.substr(base, star - base)) + 1 : 1;
  const std::string z = pattern.substr(star + 1);
  size_t urlStar = std::string::npos;
  size_t urlBase = 0;
  if (url != nullptr) {
    urlStar = url->find('*');
    if (urlStar == 0) return false;
    urlBase = urlStar;
    while (urlStar != std::string::npos && urlBase > 0 && Digit((*url)[urlBase - 1])) --urlBase;
  }
  // The pattern without its `*`, whether or not the file is there.
  Item head{prefix + pattern.substr(0, star) + z, {}, url != nullptr};
  if (url != nullptr) head.url = urlStar == std::string::npos ? *url : url->substr(0, urlStar) + url->substr(urlStar + 1);
  items->push_back(head);
  // The numbers the directory's matching names stand for.
  const std::string matcher = Literal(pattern.substr(0, base)) + "*" + Literal(z);
  std::set<long long> numbers;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    if (fnmatch(matcher.c_str(), name.c_str(), 0) != 0) continue;
    const std::string middle = name.substr(base, name.size() - base - z.size());
    if (middle.empty() || middle.size() > 10 || middle[0] == '0' ||
        !std::all_of(middle.begin(), middle.end(), Digit))
      continue;
    numbers.insert(std::stoll(middle));
  }
  for (long long number = first; number <= 0x7FFFFFFF && numbers.count(number) != 0; ++number) {
    const std::string digits = std::to_string(number);
    Item item{prefix + pattern.substr(0, base) + digits + z, {}, urlStar != std::string::npos};
    if (item.hasUrl) item.url = url->substr(0, urlBase) + digits + url->substr(urlStar + 1);
    items->push_back(item);
  }
  return true;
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
  std::vector<Item> got;
  for (int32_t i = 0; i < entry->bodyCount; ++i) {
    const HtmlFileRef* item = entry->bodyItems[i];
    if (item == nullptr || item->name == nullptr || item->nameKind != kNameKindPath) std::abort();
    got.push_back({std::string(item->name, static_cast<size_t>(item->nameLength)),
                   item->url != nullptr ? std::string(item->url, static_cast<size_t>(item->urlLength)) : "",
                   item->url != nullptr || item->urlLength != 0});
  }
  std::vector<Item> expected;
  const std::string* url = lines[1] != "-" && !lines[1].empty() ? &lines[1] : nullptr;
  if (status == 0 && ExpectedItems(f.dir, prefix, lines[0], url, &expected) && got != expected) {
    std::fprintf(stderr, "pattern \"%s\", URL \"%s\": %zu items, expected %zu\n", lines[0].c_str(), lines[1].c_str(),
                 got.size(), expected.size());
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
      std::fprintf(stderr, "  %s | %s\n", i < got.size() ? (got[i].name + " " + got[i].url).c_str() : "-",
                   i < expected.size() ? (expected[i].name + " " + expected[i].url).c_str() : "-");
    std::abort();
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
