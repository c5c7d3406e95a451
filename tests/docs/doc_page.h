#pragma once
// The parts of the reference pages under docs/ that tests check against
// the code: the generated member tables of docs/classes.md and the code
// blocks of any page.
#include <string>
#include <utility>
#include <vector>

namespace zor::testing {

// The page's text (`relative` to the source tree, e.g. "docs/classes.md").
std::string ReadPage(const std::string& relative);

struct DocArgument {
  std::string direction;  // "in", "out" (by reference) or "result"
  std::string name;
  std::string type;       // e.g. "String", "Integer (32-bit)", "String array"
};

struct DocMember {
  int k = -1;
  std::string row;   // the row's own name
  // Each late-bound name with the interfaces (from 1) it reaches the row on.
  std::vector<std::pair<std::string, std::vector<int>>> names;
  std::string form;  // "method", "property get", "property put"
  int passed = -1;   // the arguments a client passes (-1: in-process only)
  std::vector<DocArgument> arguments;
};

struct DocClass {
  std::string name;  // "ResultPackage"
  std::vector<DocMember> members;
};

// The generated tables of docs/classes.md, class by class.
std::vector<DocClass> ClassesOfPage(const std::string& page);

// The ```cpp blocks of a page, each as its lines.
std::vector<std::vector<std::string>> CodeBlocks(const std::string& page);

// Whether `block`'s lines stand, one after another, in `source` (leading
// and trailing blanks of every line ignored).
bool QuotedFrom(const std::vector<std::string>& block, const std::string& source);

}  // namespace zor::testing
