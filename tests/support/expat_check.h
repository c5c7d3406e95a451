#pragma once
// Written documents read by Python's xml.etree (expat), which takes only
// names every edition of XML 1.0 allows: a libxml2 parse alone would let a
// name through that such subscribers refuse. The target defines
// ZOR_PYTHON3 and ZOR_EXPAT_READ (tests/support/expat_read.py).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace zor::testing {

// What expat says of each document, in order: "read", or "refused: ..."
// with the parser's reason. One run of the interpreter for all of them.
inline std::vector<std::string> ExpatVerdicts(const std::vector<std::string>& documents) {
  TempDirectory temp("zor-expat");
  if (temp.path().empty()) return std::vector<std::string>(documents.size(), "no temporary directory");
  std::string command = std::string(ZOR_PYTHON3) + " " + ZOR_EXPAT_READ;
  for (size_t i = 0; i < documents.size(); ++i) {
    const auto path = temp.path() / ("document" + std::to_string(i) + ".xml");
    std::ofstream(path, std::ios::binary) << documents[i];
    command += " " + path.string();
  }
  const auto out = temp.path() / "verdicts.txt";
  command += " > " + out.string() + " 2>&1";
  const int rc = std::system(command.c_str());
  std::vector<std::string> verdicts;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) verdicts.push_back(line);
  if (rc != 0 || verdicts.size() != documents.size()) {
    std::ostringstream failed;
    failed << "python3 xml.etree check failed (" << rc << "):";
    for (const auto& line : verdicts) failed << " " << line;
    return std::vector<std::string>(documents.size(), failed.str());
  }
  return verdicts;
}

inline std::string ExpatVerdict(const std::string& document) { return ExpatVerdicts({document})[0]; }

}  // namespace zor::testing
