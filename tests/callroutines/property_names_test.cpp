// The walk over a comma-separated property-name list that PACKAGE_BEGIN,
// PACKAGE_PUBLISH and the retrieval routines share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callroutines/open_packages.h"
#include "frame/host_files.h"

namespace zor {
namespace {

// The walk in a UTF-8 session (its map needs no host).
const SessionCharacters& Utf8() {
  static const SessionCharacters chars = [] {
    SessionCharacters c;
    c.Load(kEncodingUtf8);
    return c;
  }();
  return chars;
}

std::vector<std::string> Walk(const std::string& names) {
  std::vector<std::string> out;
  int32_t pos = 0;
  PropertyName name{};
  while (NextPropertyName(Utf8(), names.data(), static_cast<int32_t>(names.size()), &pos, &name))
    out.emplace_back(name.text, static_cast<size_t>(name.length));
  return out;
}

TEST(PropertyNameWalk, SplitsAtCommasAndDropsBlanksAtBothEnds) {
  struct Case {
    std::string names;
    std::vector<std::string> walked;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ABSTRACT", {"ABSTRACT"}},
      {"  abstract ,  Expiration_DateTime  ", {"abstract", "Expiration_DateTime"}},
      {"A B,C", {"A B", "C"}},                // inner blanks stay
      {"A,", {"A"}},                          // a trailing comma adds no name
      {"A, ", {"A", ""}},                     // but blanks after it are an empty name
      {"A,,B", {"A", "", "B"}},               // an empty name between commas counts
      {",A", {"", "A"}},
      {"   ", {""}},                          // blanks only: one empty name
      {",", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.names), c.walked) << '"' << c.names << '"';

  int32_t pos = 0;
  PropertyName name{};
  EXPECT_FALSE(NextPropertyName(Utf8(), nullptr, 0, &pos, &name)) << "no names given";
}

}  // namespace
}  // namespace zor
