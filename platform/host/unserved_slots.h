#pragma once
// The placeholders of host slots that no service serves.
#include <cstdint>
#include <vector>

namespace zor::standin {

// What an unserved slot does: records a host message and a report naming
// its family and slot, and answers kStatusUnservedSlot. It cannot throw:
// the placeholders are installed as they are.
uint64_t ReportUnservedSlot(unsigned family, unsigned slot) noexcept;

// One placeholder function per slot of every family, each bound to its
// own family and slot; entry [F][S] of the result is slot S of family F.
std::vector<std::vector<void*>> UnservedSlotTables();

}  // namespace zor::standin
