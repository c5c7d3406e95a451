// docs/routines.md against pubcall's routine table: a section for every
// routine and for no other, its argument count, and one row per argument
// whose type is the routine's type group for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callroutines/routine_main.h"
#include "frame/call_routine.h"

namespace zor {
namespace {

// Returns an empty vector when the page cannot be opened, which the first test treats as
// unreadable.
std::vector<std::string> PageLines() {
  std::ifstream in(ZOR_SOURCE_DIR "/docs/routines.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the section "## <name>", up to the next heading of its level.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines) {
    // Only level-two headings match, because "### " does not begin with "## ", so subheadings stay
    // inside a section.
    if (line.rfind("## ", 0) == 0) {
      if (in) break;
      in = line == "## " + name;
      continue;
    }
    // A heading with no lines under it returns empty, just like a missing heading, so the first
    // test reports both as no section.
    if (in) out.push_back(line);
  }
  return out;
}

// Splits a table row on '|' and trims blanks, so "| 1 | x | numeric | in |" gives {"1", "x",
// "numeric", "in"}; a trailing '|' adds no empty cell, and a blank cell becomes "".
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream s(row);
  for (std::string cell; std::getline(s, cell, '|');) {
    size_t b = cell.find_first_not_of(' ');
    size_t e = cell.find_last_not_of(' ');
    cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
  }
  if (!cells.empty()) cells.erase(cells.begin());  // before the first '|'
  return cells;
}

// A maxArguments of 0 means no upper limit; for example, min 2 and max 4 gives "Takes 2 to 4
// arguments".
std::string CountText(const RoutineDefinition& r) {
  if (r.maxArguments == 0) return "Takes " + std::to_string(r.minArguments) + " or more arguments";
  if (r.maxArguments == r.minArguments) return "Takes " + std::to_string(r.minArguments) + " arguments";
  return "Takes " + std::to_string(r.minArguments) + " to " + std::to_string(r.maxArguments) + " arguments";
}

std::string TypeText(uint32_t group) {
  // Only the low two bits choose the text; any value other than the two named groups reads as
  // either type.
  switch (group & 3u) {
    case kRoutineArgNumeric: return "numeric";
    case kRoutineArgCharacter: return "character";
    default: return "numeric or character";
  }
}

TEST(RoutinesPageTest, EveryRoutineHasItsSectionWithEachArgument) {
  const std::vector<std::string> lines = PageLines();
  ASSERT_FALSE(lines.empty()) << "docs/routines.md cannot be read";
  for (const RoutineDefinition& routine : kCallRoutineTable) {
    SCOPED_TRACE(routine.name);
    std::vector<std::string> section = Section(lines, routine.name);
    ASSERT_FALSE(section.empty()) << "docs/routines.md has no section ## " << routine.name;
    bool counted = false;
    // A substring match, so the sentence may stand anywhere on any line of the section.
    for (const std::string& line : section) counted |= line.find(CountText(routine)) != std::string::npos;
    EXPECT_TRUE(counted) << "the section does not say: " << CountText(routine);

    // Rows "| n | ..." in order; the last one "| n… |" when there is no
    // upper limit.
    int32_t expected = 1;
    bool open = false;
    for (const std::string& line : section) {
      if (line.rfind("| ", 0) != 0) continue;
      std::vector<std::string> cells = Cells(line);
      // Header and separator rows are skipped because an argument row needs at least five cells
      // and a first cell that starts with a digit from 1 to 9.
      if (cells.size() < 5 || cells[0].empty() || cells[0][0] < '1' || cells[0][0] > '9') continue;
      // The open-ended row must be the last argument row.
      ASSERT_FALSE(open) << "a row after the open-ended one: " << line;
      open = cells[0].find("…") != std::string::npos;
      // stoi reads only the leading digits, so "3…" counts as 3.
      EXPECT_EQ(std::stoi(cells[0]), expected) << line;
      const uint32_t group = RoutineArgumentGroup(routine.typeMask, expected);
      EXPECT_EQ(cells[2], TypeText(group)) << line;
      if ((group & kRoutineArgReceives) != 0) {
        EXPECT_NE(cells[3].find("out"), std::string::npos) << line;
      }
      ++expected;
    }
    if (routine.maxArguments == 0) {
      EXPECT_TRUE(open) << "no row for the further arguments";
    } else {
      // expected has gone one past the last row, so expected - 1 is the number of rows.
      EXPECT_EQ(expected - 1, routine.maxArguments) << "not one row per argument";
    }
  }
}

TEST(RoutinesPageTest, EveryRoutineSectionNamesARoutineOfTheTable) {
  for (const std::string& line : PageLines()) {
    // Only PACKAGE_ headings are checked, so the page may have other sections.
    if (line.rfind("## PACKAGE_", 0) != 0) continue;
    bool known = false;
    for (const RoutineDefinition& routine : kCallRoutineTable) known |= line == std::string("## ") + routine.name;
    EXPECT_TRUE(known) << "docs/routines.md describes a routine pubcall does not have: " << line;
  }
}

}  // namespace
}  // namespace zor
