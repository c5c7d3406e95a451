// The stand-in host services the package service calls: counting pools,
// message arguments, notes by number, the DATETIME reader and writer, and
// the release of callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/value_read.h"
#include "platform/host/counting_pools.h"
#include "platform/host/formats.h"
#include "platform/host/status_notes.h"
#include "platform/host/tasks.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

class HostServicesTest : public HostTest {};

TEST_F(HostServicesTest, PoolsCountTheirBlocksAndGoAtOnce) {
  HostAllocator* pool = nullptr;
  int memory = 0;
  ASSERT_EQ(HostFamily0Slot118(&pool, 0, 1024, 0, &memory), 0u);
  EXPECT_EQ(standin::LastPoolMemoryObject(host()), &memory);
  // The flag 2 asks for zeroed memory, checked over all 40 bytes; b gets no such flag.
  auto* a = static_cast<uint8_t*>(HostAllocate(pool, 40, 2));
  void* b = HostAllocate(pool, 16, 0);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a[i], 0);
  HostFree(pool, b, 16);
  // After b is freed only a is live, so the pool holds one block.
  EXPECT_EQ(standin::CountingPoolBlocks(host(), pool), 1);
  // A wrong size is reported.
  HostFree(pool, a, 41);
  auto reports = host().TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("size mismatch"), std::string::npos);
  // This block is left allocated: destroying the pool still succeeds and takes every block at
  // once.
  HostAllocate(pool, 8, 0);
  EXPECT_EQ(kqPoolDestroy(pool), 0u);
  EXPECT_EQ(standin::CountingPoolsAlive(host()), 0);
  // A pool destroyed twice is reported.
  EXPECT_NE(kqPoolDestroy(pool), 0u);
  EXPECT_EQ(host().TakeReports().size(), 1u);

  // The hook sees each creation's number; with n == 1 failing, the first pool below is made and
  // the second gets the status and no allocator.
  standin::SetCountingPoolCreateFailure(host(), [](int n) { return n == 1 ? 0x80FF0999u : 0u; });
  HostAllocator* first = nullptr;
  HostAllocator* second = nullptr;
  EXPECT_EQ(HostFamily0Slot118(&first, 0, 1024, 0, nullptr), 0u);
  EXPECT_EQ(HostFamily0Slot118(&second, 0, 1024, 0, nullptr), 0x80FF0999u);
  EXPECT_EQ(second, nullptr);
  // Left alive: reported when the host finishes.
  auto finish = host().Finish();
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_NE(finish[0].find("pool not destroyed"), std::string::npos);
}

TEST_F(HostServicesTest, StatusArgumentsAndNotesAreRecorded) {
  int32_t length = 8;
  // The first argument counts the (pointer, length) pairs that follow; an integer goes as its 4
  // bytes and is read back with StatusArgumentInteger.
  EXPECT_EQ(kqStatusArgsSet(2, &length, 4, "TO_QUEUE", 8, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(kqStatusArgsSet(1, "ab", 2, nullptr, 0, nullptr, 0, nullptr, 0), 0u);
  int32_t one = 1;
  EXPECT_EQ(kqStatusArgsSet(4, &length, 4, "TO_QUEUE", 8, &one, 4, "x", 1), 0u);
  auto sets = standin::StatusArgumentSets(host());
  ASSERT_EQ(sets.size(), 3u);
  ASSERT_EQ(sets[0].size(), 2u);
  EXPECT_EQ(standin::StatusArgumentInteger(sets[0][0]), 8);
  EXPECT_EQ(sets[0][1], "TO_QUEUE");
  EXPECT_EQ(sets[1], std::vector<std::string>{"ab"});
  ASSERT_EQ(sets[2].size(), 4u);
  EXPECT_EQ(standin::StatusArgumentInteger(sets[2][2]), 1);
  EXPECT_EQ(sets[2][3], "x");
  // From here on every call answers the set result instead of 0.
  standin::SetStatusArgsResult(host(), 0x80FF0042u);
  EXPECT_EQ(kqStatusArgsSet(1, "x", 1, nullptr, 0, nullptr, 0, nullptr, 0), 0x80FF0042u);

  EXPECT_EQ(kqMessageIssue(659, 91, 4, "NAME"), 0u);
  EXPECT_EQ(kqMessageIssue(659, 146, 0, nullptr), 0u);
  auto messages = host().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].set, 659u);
  EXPECT_EQ(messages[0].number, 91u);
  EXPECT_EQ(messages[0].severity, 2);
  EXPECT_EQ(messages[0].args, std::vector<std::string>{"NAME"});
  EXPECT_EQ(messages[1].number, 146u);
  EXPECT_TRUE(messages[1].args.empty());
}

TEST_F(HostServicesTest, DateTimeReaderTakesTheHostsTexts) {
  struct Case {
    const char* text;
    bool readable;
    double value;
  };
  // Values count seconds from 1960, so 31DEC1959:23:59:59.5 is -0.5; a two-digit year and a
  // missing seconds field still read, as 14DEC26 19:10 gives 2112894600, 13 less than 19:10:13.
  const Case cases[] = {
      {"01JAN1960:00:00:00", true, 0.0},
      {"31DEC9999:23:59:59", true, 253717919999.0},
      {"  14dec2026:19:10:13  ", true, 2112894613.0},
      {"14DEC26 19:10", true, 2112894600.0},
      {"1JAN1960", true, 0.0},
      {"31DEC1959:23:59:59.5", true, -0.5},
      {"29FEB2024:00:00:00", true, 2024784000.0},
      {"29FEB2023:00:00:00", false, 0},
      {"32JAN2020:00:00:00", false, 0},
      {"01XYZ2020:00:00:00", false, 0},
      {"01JAN2020:24:00:00", false, 0},
      {"01JAN2020:10:00:00x", false, 0},
      {"notadate", false, 0},
      {"", false, 0},
  };
  void* reader = nullptr;
  int memory = 0;
  // Kind 73 yields the reader; lookup with kind 70 yields the writer.
  ASSERT_EQ(kqFormatLookup(&memory, "DATETIME", 8, 73, 0, &reader), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1;
    ValueReadRequest request{};
    request.textLength = static_cast<int32_t>(std::strlen(c.text));
    request.text = c.text;
    request.textLength2 = request.textLength;
    request.target = &value;
    request.targetSize = 8;
    request.memory = &memory;
    // A text that does not read answers kValueNotReadable; value is not checked then.
    StatusCode status = HostFamily39Slot20(&request, reader);
    if (c.readable) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(status, standin::kStatusValueNotReadable);
    }
  }
  EXPECT_EQ(standin::LastReadMemoryObject(host()), &memory);
}

TEST_F(HostServicesTest, DateTimeLookupAndWriter) {
  void* writer = nullptr;
  void* reader = nullptr;
  // The name is matched without case: the recorded lookup below shows it as DATETIME.
  EXPECT_EQ(kqFormatLookup(nullptr, "datetime", 8, 70, 0, &writer), 0u);
  EXPECT_EQ(kqFormatLookup(nullptr, "DATETIME", 8, 73, 0, &reader), 0u);
  EXPECT_NE(writer, reader);
  void* none = nullptr;
  EXPECT_EQ(kqFormatLookup(nullptr, "DATE    ", 8, 70, 0, &none), standin::kStatusFormatNotFound);
  EXPECT_EQ(kqFormatLookup(nullptr, "DATETIME", 8, 1, 0, &none), standin::kStatusFormatNotFound);
  auto lookups = standin::FormatLookups(host());
  // Failed lookups are recorded too, so the two misses make four.
  ASSERT_EQ(lookups.size(), 4u);
  EXPECT_EQ(lookups[0].name, "DATETIME");
  EXPECT_EQ(lookups[0].kind, 70);
  standin::SetFormatLookupFailure(host(), 0x80FF0123u);
  EXPECT_EQ(kqFormatLookup(nullptr, "DATETIME", 8, 73, 0, &none), 0x80FF0123u);

  char field[20] = {};
  // The 18-character value is right-aligned in 19, hence the leading blank; field keeps room for
  // the terminator.
  ASSERT_EQ(kqFormatApply(2112894613.0, 19, 0, writer, field), 0u);
  EXPECT_STREQ(field, " 14DEC2026:19:10:13");
  // A reader is no writer.
  EXPECT_EQ(kqFormatApply(0.0, 19, 0, reader, field), standin::kStatusNotAFormat);
  EXPECT_EQ(standin::WriteDateTime(253717919999.0, 18), "31DEC9999:23:59:59");
  EXPECT_EQ(standin::WriteDateTime(-0.5, 18), "31DEC1959:23:59:59");
  // Width 16 drops the century, width 10 is too narrow for any form, and a value past 9999 fills
  // the width with stars.
  EXPECT_EQ(standin::WriteDateTime(0.0, 16), "01JAN60:00:00:00");
  EXPECT_EQ(standin::WriteDateTime(0.0, 10), "**********");
  EXPECT_EQ(standin::WriteDateTime(1e13, 19), std::string(19, '*'));
  double missing = 0;
  // These bits form a NaN, which the writer shows as a period right-aligned in the width.
  uint64_t bits = 0xFFFF000000000000u;
  std::memcpy(&missing, &bits, sizeof missing);
  EXPECT_EQ(standin::WriteDateTime(missing, 4), "   .");
}

// Used only as a callback address.
void Exit() {}

TEST_F(HostServicesTest, ReleasingACallbackTheHostNeverHandedOutDoesNothing) {
  EXPECT_EQ(kqCallbackRelease(&Exit), 0u);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
  ASSERT_EQ(kqTaskExitCallbackAdd(&Exit, nullptr), 0u);
  EXPECT_EQ(standin::CallbackReferences(host()), 1);
  EXPECT_EQ(kqTaskExitCallbackRemove(&Exit), 0u);
  // The second release finds no reference left and still answers 0, leaving the count at zero.
  EXPECT_EQ(kqCallbackRelease(&Exit), 0u);
  EXPECT_EQ(kqCallbackRelease(&Exit), 0u);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
}

}  // namespace
}  // namespace zor::testing
