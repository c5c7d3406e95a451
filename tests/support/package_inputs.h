#pragma once
// Inputs the package tests hand the modules: a stored package in an archive
// directory, and matrices of strings made through the host's value services.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/host_slots.h"
#include "frame/value_array.h"

namespace zor::testing {

// Writes <archive>/<name>/package.zor with the given fields after the
// package's header line; answers the package's directory.
inline std::string StoreArchivedPackage(const std::filesystem::path& archive, const std::string& name,
                                        const std::string& fields) {
  std::filesystem::path dir = archive / name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "package.zor", std::ios::binary | std::ios::trunc) << "ZORPACKAGE 1\npackage 0:\n" << fields;
  return dir.string();
}

// A rows x columns matrix of host strings (columns: the first row's length).
inline ValueArray* StringMatrix(CallContext* ctx, const std::vector<std::vector<std::string>>& rows) {
  ValueArray* array = nullptr;
  const auto columns = rows.empty() ? 0 : static_cast<int64_t>(rows[0].size());
  ValueServiceScope scope(ctx);
  kqMatrixCreate(ctx, 0, kValueTypeString, 0, static_cast<int64_t>(rows.size()), columns, &array);
  for (uint32_t r = 0; r < rows.size(); ++r) {
    for (uint32_t c = 0; c < rows[r].size(); ++c) {
      char* text = nullptr;
      kqStringCreate(ctx, 0, static_cast<int64_t>(rows[r][c].size()), &text);
      std::memcpy(text, rows[r][c].c_str(), rows[r][c].size() + 1);
      ValueArrayCell(array, r, c) = text;
    }
  }
  return array;
}

}  // namespace zor::testing
