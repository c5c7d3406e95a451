#include <cstring>

#include <gtest/gtest.h>

#include "frame/clock.h"
#include "platform/host/sysinfo.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using ClockTest = testing::HostTest;

TEST_F(ClockTest, ElapsedTimeFollowsTheHostClock) {
  double now = 100.25;
  host().SetClock([&] { return now; });
  EXPECT_DOUBLE_EQ(ElapsedTime(), 100.25);
  now = 101.5;
  EXPECT_DOUBLE_EQ(ElapsedTime(), 101.5);
}

TEST_F(ClockTest, ElapsedTimeAnswersFirstMinusSecond) {
  // The handler for query 0x10 with this mask fills a record of two doubles, and ElapsedTime
  // answers the first minus the second: 10.0 - 2.5 = 7.5.
  standin::SetSystemInfoHandler(host(), 0x10, 0x10800000u, [](void* record) {
    auto* times = static_cast<double*>(record);
    times[0] = 10.0;
    times[1] = 2.5;
    return StatusCode{0};
  });
  EXPECT_DOUBLE_EQ(ElapsedTime(), 7.5);
}

TEST_F(ClockTest, ElapsedTimeChangesOnTheRealClock) {
  double first = ElapsedTime();
  double later = first;
  // The loop polls at most 100000000 times until the value moves, so a clock that never advances
  // fails the test instead of hanging it.
  for (int i = 0; i < 100000000 && later == first; ++i) later = ElapsedTime();
  EXPECT_GT(later, first);
}

TEST_F(ClockTest, SystemInfoIntegerReadsQuery21) {
  EXPECT_EQ(SystemInfoInteger(), 0);
  standin::SetSystemInfoInteger(host(), 42);
  EXPECT_EQ(SystemInfoInteger(), 42);
}

TEST_F(ClockTest, ProcessorRecordReportsRdrandAsSet) {
  auto rdrand = [] {
    alignas(8) unsigned char buffer[360] = {};
    // The record's address sits at byte 344 of the 360-byte buffer. RDRAND counts as reported only
    // when the record's first word is 0 and bit 30 of the word at offset 116 is set. A null record
    // gives -1.
    EXPECT_EQ(kqSystemInfoGet(0x10, buffer, 0x10200000u), 0u);
    const unsigned char* record;
    std::memcpy(&record, buffer + 344, sizeof record);
    if (record == nullptr) return -1;
    uint32_t first, ecx;
    std::memcpy(&first, record, 4);
    std::memcpy(&ecx, record + 116, 4);
    return first == 0 && (ecx & (1u << 30)) != 0 ? 1 : 0;
  };
  standin::SetRdrandReported(host(), false);
  EXPECT_EQ(rdrand(), 0);
  standin::SetRdrandReported(host(), true);
  EXPECT_EQ(rdrand(), 1);
  // A nonzero first word alone turns the answer to 0, even though the bit is still set.
  standin::SetProcessorRecordFirstWord(host(), 1);
  EXPECT_EQ(rdrand(), 0);
  standin::SetProcessorRecordMissing(host(), true);
  EXPECT_EQ(rdrand(), -1);
}

}  // namespace
}  // namespace zor
