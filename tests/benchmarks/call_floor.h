#pragma once
// The floor of the call-path benchmark: a C++ virtual call of a function
// that writes a count. The implementation lives in call_floor.cpp, so that
// the compiler of the timed loop knows no class behind CountSource and has
// to make the call through the object's virtual table.
#include <cstdint>
#include <memory>

namespace zor::bench {

struct CountSource {
  virtual ~CountSource();
  // Writes the count; 0.
  virtual int32_t EntryCount(int32_t* count) = 0;
};

// An object whose EntryCount writes count.
std::unique_ptr<CountSource> MakeFixedCount(int32_t count);

}  // namespace zor::bench
