/*
 * Implements CountSource out of line: MakeFixedCount hands back a FixedCount, whose EntryCount
 * writes the count it was given at construction.
 */
#include "tests/benchmarks/call_floor.h"

namespace zor::bench {

CountSource::~CountSource() = default;

namespace {
class FixedCount final : public CountSource {
 public:
  explicit FixedCount(int32_t count) : count_(count) {}
  int32_t EntryCount(int32_t* count) override {
    *count = count_;
    // No path returns anything but 0.
    return 0;
  }

 private:
  int32_t count_;
};
}  // namespace

std::unique_ptr<CountSource> MakeFixedCount(int32_t count) { return std::make_unique<FixedCount>(count); }

}  // namespace zor::bench
