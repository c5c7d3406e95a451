/*
 * Reads reference pages from the source tree and parses them into data that tests compare with the
 * code. ClassesOfPage walks the lines after the generated marker. Each "## " heading opens a
 * DocClass, and each numbered seven-cell table row below it becomes a DocMember, its cells split
 * by Cells and decoded by Numbers, Names and Arguments. CodeBlocks and QuotedFrom work on their
 * own: the first gathers a page's cpp blocks, and the second checks a block against source text
 * line by line.
 */
#include "tests/docs/doc_page.h"

#include <fstream>
#include <sstream>

namespace zor::testing {
namespace {

// Splits on '\n' only, so a final newline adds no empty line and a '\r' stays at the end of its
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Strips spaces and tabs only; an all-blank text gives an empty string.
std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// The cells of a table row, trimmed (a '\|' stays in its cell).
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  // Text after the last '|' is never pushed, so "| 3 | `Get` |" gives {"3", "`Get`"}.
  if (!cells.empty()) cells.erase(cells.begin());  // before the first '|'
  return cells;
}

// Keeps only the comma-separated items made of digits, so "2, 3" gives {2, 3} and "none:
// in-process only" gives nothing.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');) {
    item = Trim(item);
    if (!item.empty() && item.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(item));
  }
  return out;
}

// "`A`, `B` (on 2, 3)" with the row's interfaces `on`.
std::vector<std::pair<std::string, std::vector<int>>> Names(const std::string& text, const std::vector<int>& on) {
  std::vector<std::pair<std::string, std::vector<int>>> out;
  size_t at = 0;
  while ((at = text.find('`', at)) != std::string::npos) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    std::vector<int> interfaces = on;
    size_t next = end + 1;
    // A name followed by " (on 2, 3)" takes those interfaces instead of the row's: "`A`, `B` (on
    // 2)" with on {1, 2} gives A {1, 2} and B {2}.
    if (text.compare(next, 5, " (on ") == 0) {
      const size_t close = text.find(')', next);
      interfaces = Numbers(text.substr(next + 5, close - next - 5));
      next = close + 1;
    }
    out.push_back({text.substr(at + 1, end - at - 1), interfaces});
    at = next;
  }
  return out;
}

// Items are separated by "; ". In "in `x`: String", the direction is the text before the first
// backtick, the name lies between the backticks, and the type follows the next ':'.
std::vector<DocArgument> Arguments(const std::string& text) {
  std::vector<DocArgument> out;
  if (text == "none") return out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("; ", start);
    const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    DocArgument a;
    const size_t tick = item.find('`');
    const size_t tickEnd = item.find('`', tick + 1);
    a.direction = Trim(item.substr(0, tick));
    a.name = item.substr(tick + 1, tickEnd - tick - 1);
    a.type = Trim(item.substr(item.find(':', tickEnd) + 1));
    out.push_back(a);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

}  // namespace

std::string ReadPage(const std::string& relative) {
  std::ifstream in(std::string(ZOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<DocClass> ClassesOfPage(const std::string& page) {
  std::vector<DocClass> classes;
  const size_t marker = page.find("<!-- generated below");
  if (marker == std::string::npos) return classes;
  for (const std::string& line : Lines(page.substr(marker))) {
    // A heading's class name is its first word, so "## ResultPackage (pubobj)" names
    // "ResultPackage".
    if (line.rfind("## ", 0) == 0) {
      classes.push_back({line.substr(3, line.find(' ', 3) - 3), {}});
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    // The header and separator rows fail the all-digits test on their first cell, and rows before
    // any heading are dropped.
    if (classes.empty() || cells.size() != 7 || cells[0].empty() ||
        cells[0].find_first_not_of("0123456789") != std::string::npos)
      continue;
    DocMember m;
    m.k = std::stoi(cells[0]);
    m.row = cells[1];
    const std::vector<int> on = Numbers(cells[4]);
    if (cells[2] != "none") m.names = Names(cells[2], on);
    m.form = cells[3];
    m.passed = cells[5] == "-" ? -1 : std::stoi(cells[5]);
    m.arguments = Arguments(cells[6]);
    classes.back().members.push_back(m);
  }
  return classes;
}

std::vector<std::vector<std::string>> CodeBlocks(const std::string& page) {
  std::vector<std::vector<std::string>> blocks;
  bool in = false;
  for (const std::string& line : Lines(page)) {
    // Only a line that is exactly "```cpp" opens a block and only exactly "```" closes it; a block
    // left open runs to the page's end.
    if (!in && line == "```cpp") {
      in = true;
      blocks.emplace_back();
    } else if (in && line == "```") {
      in = false;
    } else if (in) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

bool QuotedFrom(const std::vector<std::string>& block, const std::string& source) {
  std::vector<std::string> wanted;
  for (const std::string& line : block)
    if (!Trim(line).empty()) wanted.push_back(Trim(line));
  std::vector<std::string> lines;
  for (const std::string& line : Lines(source))
    if (!Trim(line).empty()) lines.push_back(Trim(line));
  if (wanted.empty()) return true;
  // Blank lines are dropped and the rest trimmed, and then the block must match a run of
  // consecutive source lines; an empty block always matches.
  for (size_t i = 0; i + wanted.size() <= lines.size(); ++i) {
    size_t j = 0;
    while (j < wanted.size() && lines[i + j] == wanted[j]) ++j;
    if (j == wanted.size()) return true;
  }
  return false;
}

}  // namespace zor::testing
