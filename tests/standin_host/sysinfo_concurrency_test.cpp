// The system-information question answered to several threads at once
// while a test changes the processor record: the answers take no lock, and
// every thread reads a whole record, the one before a change or the one
// after it.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/standin_host.h"
#include "platform/host/sysinfo.h"

namespace zor::testing {
namespace {

constexpr uint32_t kProcessorCode = 0x10;
constexpr uint32_t kProcessorFlags = 0x10200000u;
constexpr size_t kProcessorPointerOffset = 344;

// The first word and the feature word of the processor record the host
// hands out, read as a module reads them after its question.
struct ProcessorAnswer {
  bool present = false;
  uint32_t first = 0;
  uint32_t features = 0;
};
ProcessorAnswer Ask(standin::StandInHost& host) {
  alignas(8) uint8_t record[360] = {};
  ProcessorAnswer answer;
  if (host.kernel()->systemInfoGet(kProcessorCode, record, kProcessorFlags) != 0) return answer;
  const uint8_t* processor;
  std::memcpy(&processor, record + kProcessorPointerOffset, sizeof processor);
  if (processor == nullptr) return answer;
  answer.present = true;
  std::memcpy(&answer.first, processor, 4);
  std::memcpy(&answer.features, processor + 116, 4);
  return answer;
}

TEST(SystemInfoConcurrency, QuestionsWhileTheProcessorRecordChangesReadWholeRecords) {
  constexpr int kReaders = 4;
  constexpr int kRounds = 200;
  constexpr int kAsksPerRound = 50;
  // Two feature words that share no bit: a record written while it is read
  // would show a mixture.
  constexpr uint32_t kEven = 0x55555555u;
  constexpr uint32_t kOdd = 0xAAAAAAAAu;
  standin::StandInHost host;
  standin::SetProcessorFeatures(host, kEven);
  // Every round starts all threads together: the writer changes the
  // record while the readers ask.
  std::barrier start(kReaders + 1);
  std::vector<int> mixed(kReaders, 0), missing(kReaders, 0);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        for (int i = 0; i < kAsksPerRound; ++i) {
          const ProcessorAnswer answer = Ask(host);
          if (!answer.present) ++missing[r];
          if (answer.present && (answer.first != 0 || (answer.features != kEven && answer.features != kOdd)))
            ++mixed[r];
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      start.arrive_and_wait();
      standin::SetProcessorFeatures(host, round % 2 == 0 ? kOdd : kEven);
      // Bit 30 (RDRAND) is set in kEven and clear in kOdd: this change
      // republishes the same words.
      standin::SetRdrandReported(host, round % 2 != 0);
    }
  });
  for (auto& thread : threads) thread.join();
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(mixed[r], 0) << "reader " << r << " read a record while it was written";
    EXPECT_EQ(missing[r], 0) << "reader " << r;
  }
  EXPECT_EQ(standin::SystemInfoCalls(host), kReaders * kRounds * kAsksPerRound);
  EXPECT_TRUE(host.Finish().empty());
}

}  // namespace
}  // namespace zor::testing
