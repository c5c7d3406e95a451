// What the stand-in host keeps for tests to read: bounded, and nothing at
// all with recording off, while what it checks (reports, open objects,
// blocks) is kept either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/data_set.h"
#include "frame/host_object.h"
#include "frame/host_slots.h"
#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "platform/host/formats.h"
#include "platform/host/named_objects.h"
#include "platform/host/object_service.h"
#include "platform/host/status_notes.h"
#include "platform/host/tasks.h"
#include "platform/modules/module_recorder.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

class RecordingTest : public HostTest {
 protected:
  std::vector<uint32_t> MessageNumbers() {
    std::vector<uint32_t> numbers;
    for (const auto& m : host().Messages()) numbers.push_back(m.number);
    return numbers;
  }
};

// A record at its limit drops its oldest half: the latest entries stay, in
// the order they came.
TEST_F(RecordingTest, ARecordKeepsItsLatestEntriesWithinTheLimit) {
  struct Case {
    size_t limit;
    uint32_t issued;
    std::vector<uint32_t> kept;
    size_t dropped;
  };
  const Case cases[] = {
      {100, 5, {1, 2, 3, 4, 5}, 0},
      {4, 4, {1, 2, 3, 4}, 0},
      {4, 5, {3, 4, 5}, 2},
      {4, 10, {7, 8, 9, 10}, 6},
      {1, 3, {3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", issued " + std::to_string(c.issued));
    host().ClearMessages();
    const size_t droppedBefore = host().DroppedRecords();
    host().SetRecordLimit(c.limit);
    for (uint32_t n = 1; n <= c.issued; ++n) {
      standin::HostMessage m;
      m.number = n;
      host().Issue(m);
    }
    EXPECT_EQ(MessageNumbers(), c.kept);
    EXPECT_EQ(host().DroppedRecords() - droppedBefore, c.dropped);
  }
}

TEST_F(RecordingTest, RecordingOffKeepsNoRecordButStillChecks) {
  host().SetRecording(false);
  standin::HostMessage m;
  m.number = 1;
  host().Issue(m);
  host().Log(standin::LoggedLine{"App.x", 3, "line"});
  void* arguments[4] = {nullptr, &m, nullptr, nullptr};
  KernelObject* kernel = host().kernel();
  ExecContext* context = kernel->execContextCreate(kernel, arguments, 0, "DOKENCall");
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(host().Messages().empty());
  EXPECT_TRUE(host().LoggedLines().empty());
  EXPECT_TRUE(standin::ExecContextNames(host()).empty());
  // The context is still counted open: its leak would be reported.
  EXPECT_EQ(standin::OpenExecContexts(host()), 1);
  context->release(context);
  EXPECT_EQ(standin::OpenExecContexts(host()), 0);

  host().SetRecording(true);
  host().Issue(m);
  EXPECT_EQ(MessageNumbers(), std::vector<uint32_t>{1});
}

// The data-set, file, status and instance-notice services and the
// transport modules' recorder keep their calls under the same switch and
// limit; the counts and the failures on cue work either way.
TEST_F(RecordingTest, ServiceAndTransportRecordsFollowTheSwitchAndTheLimit) {
  standin::ModuleRecorder& modules = standin::ModuleRecorder::Get();
  modules.Reset();
  auto transportCall = [&](const std::string& slot) {
    standin::ModuleCall call;
    call.module = "ZORPUBQ";
    call.slot = slot;
    modules.Record(call);
  };
  char reference[8];
  auto assign = [&] {
    std::memcpy(reference, "        ", 8);
    return kqFileNameAssign(reference, nullptr, nullptr, "/tmp", 4, 0);
  };
  DataSetOpenRequest request{};

  host().SetRecording(false);
  standin::SetFileServiceFailureAt(host(), "kqFileNameAssign", 2, 0x80FF0999u);
  standin::FailDataSetOp(host(), "kqDataSetNameParse", 0x80FF0998u, 2);
  EXPECT_EQ(assign(), 0u);
  EXPECT_EQ(kqFileNameDeassign(reference, nullptr), 0u);
  EXPECT_EQ(assign(), 0x80FF0999u);
  EXPECT_EQ(kqDataSetNameParse(1, "", &request, 1), 0u);
  EXPECT_EQ(kqDataSetNameParse(1, "", &request, 1), 0x80FF0998u);
  transportCall("Publish");
  EXPECT_EQ(kqStatusArgsSet(1, "A", 1, nullptr, 0, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(kqStatusPost(0x80FF0997u), 0u);
  EXPECT_EQ(HostFamily0Slot199(&request), 0u);
  EXPECT_TRUE(standin::StatusArgumentSets(host()).empty());
  EXPECT_TRUE(standin::PostedStatuses(host()).empty());
  EXPECT_TRUE(standin::InstanceNotices(host()).empty());
  EXPECT_TRUE(standin::FileServiceLog(host()).empty());
  EXPECT_TRUE(standin::DataSetCalls(host()).empty());
  EXPECT_TRUE(modules.Calls().empty());
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameAssign"), 2);
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetNameParse"), 2);

  // On, at a limit of two: the latest calls stay, in order.
  host().SetRecording(true);
  host().SetRecordLimit(2);
  for (const char* options : {"OBS=1", "OBS=2", "OBS=3"}) kqDataSetNameParse(1, options, &request, 1);
  for (const char* slot : {"AddTarget", "Publish", "EndPublish"}) transportCall(slot);
  for (const char* argument : {"1", "2", "3"}) kqStatusArgsSet(1, argument, 1, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(standin::StatusArgumentSets(host()), (std::vector<std::vector<std::string>>{{"2"}, {"3"}}));
  for (StatusCode status : {1u, 2u, 3u}) kqStatusPost(status);
  EXPECT_EQ(standin::PostedStatuses(host()), (std::vector<StatusCode>{2u, 3u}));
  std::vector<std::string> texts;
  for (const auto& call : standin::DataSetCalls(host())) texts.push_back(call.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"OBS=2", "OBS=3"}));
  EXPECT_EQ(modules.Trace(), (std::vector<std::string>{"ZORPUBQ.Publish", "ZORPUBQ.EndPublish"}));
  EXPECT_EQ(assign(), 0u);
  EXPECT_EQ(kqFileNameDeassign(reference, nullptr), 0u);
  EXPECT_EQ(standin::FileServiceLog(host()).size(), 2u);
  modules.Reset();
}

// The named-object, format look-up and extension-load logs keep nothing
// with recording off and only their latest entries at the limit, so a long
// run that makes objects, converts values and loads the XML service stays
// flat; the services answer the same either way.
TEST_F(RecordingTest, NamedObjectFormatAndExtensionLogsFollowTheSwitchAndTheLimit) {
  int scope = 0;
  auto serve = [&](int first, int count) {
    for (int n = first; n < first + count; ++n) {
      const std::string name = "OBJECT" + std::to_string(n);
      EXPECT_EQ(kqNamedObjectPut(&scope, 1, name.data(), static_cast<int64_t>(name.size()), &scope), 0u);
      EXPECT_EQ(host().NamedObject(&scope, name), &scope);
      EXPECT_EQ(kqNamedObjectRemove(&scope, name.data(), static_cast<int64_t>(name.size())), 0u);
      const std::string format = "FORMAT" + std::to_string(n);
      void* found = nullptr;
      EXPECT_NE(kqFormatLookup(&scope, format.data(), static_cast<int64_t>(format.size()), 1, 0, &found), 0u);
      const std::u16string extension = u"absent" + std::u16string(1, static_cast<char16_t>(u'0' + n));
      EXPECT_EQ(kqExtensionLoad(host().kernel(), extension.data(), static_cast<int64_t>(extension.size()), nullptr),
                nullptr);
    }
  };
  host().SetRecording(false);
  serve(0, 3);
  EXPECT_TRUE(standin::NamedObjectPuts(host()).empty());
  EXPECT_TRUE(standin::NamedObjectRemoves(host()).empty());
  EXPECT_TRUE(standin::FormatLookups(host()).empty());
  EXPECT_TRUE(standin::ExtensionLoadRequests(host()).empty());

  host().SetRecording(true);
  host().SetRecordLimit(2);
  serve(3, 5);
  std::vector<std::string> puts, removes, lookups;
  for (const auto& call : standin::NamedObjectPuts(host())) puts.push_back(call.name);
  for (const auto& call : standin::NamedObjectRemoves(host())) removes.push_back(call.name);
  for (const auto& lookup : standin::FormatLookups(host())) lookups.push_back(lookup.name);
  EXPECT_EQ(puts, (std::vector<std::string>{"OBJECT6", "OBJECT7"}));
  EXPECT_EQ(removes, (std::vector<std::string>{"OBJECT6", "OBJECT7"}));
  EXPECT_EQ(lookups, (std::vector<std::string>{"FORMAT6", "FORMAT7"}));
  EXPECT_EQ(standin::ExtensionLoadRequests(host()), (std::vector<std::u16string>{u"absent6", u"absent7"}));
}

// The counting allocator reuses the entries of freed blocks: a reused
// entry still carries its own block's size, so a wrong-size free and a
// leak are reported with the right figures.
TEST_F(RecordingTest, ReusedAllocatorEntriesStillCheckEveryBlock) {
  standin::CountingAllocator& a = host().NewAllocator("reuse");
  for (int64_t size = 8; size <= 64; size *= 2) HostFree(a.get(), HostAllocate(a.get(), size, 0), size);
  void* wrong = HostAllocate(a.get(), 24, 0);
  void* leaked = HostAllocate(a.get(), 40, 0);
  EXPECT_EQ(a.liveBlocks(), 2u);
  HostFree(a.get(), wrong, 16);
  const auto reports = host().TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("block of 24 bytes freed with size 16"), std::string::npos) << reports[0];
  const auto leaks = a.ReleaseLeaks();
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_NE(leaks[0].find("leak: 40 bytes"), std::string::npos) << leaks[0];
  (void)leaked;
  host().DeleteAllocator(a);
}


// A block comes back zero-filled only when flag 2 asks for it; any other
// comes filled with the pattern 0xA5, so that code relying on zeroes it
// never asked for reads garbage in tests. The same from every allocator a
// module is handed, for any size.
TEST_F(RecordingTest, CountingAllocatorFillsBlocksWithItsPatternUnlessZeroesAreAsked) {
  standin::CountingAllocator& own = host().NewAllocator("filled");
  for (standin::CountingAllocator* a : {&host().hostAllocator(), &host().taskAllocator(), &own}) {
    for (int64_t size : {1, 7, 48, 4096, -24}) {
      for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(a->name() + " size " + std::to_string(size) + " flags " + std::to_string(flags));
        auto* block = static_cast<unsigned char*>(HostAllocate(a->get(), size, flags));
        ASSERT_NE(block, nullptr);
        const auto bytes = static_cast<size_t>(size < 0 ? -size : size);
        const unsigned char fill = flags == 2u ? 0x00 : 0xA5;
        size_t filled = 0;
        for (size_t i = 0; i < bytes; ++i) filled += block[i] == fill ? 1 : 0;
        EXPECT_EQ(filled, bytes);
        HostFree(a->get(), block, size);
      }
    }
  }
  host().DeleteAllocator(own);
  EXPECT_TRUE(host().TakeReports().empty());
}

// Every wrong free is reported with its figures, and the block goes all
// the same; the leaks left are listed oldest first with size and flags.
TEST_F(RecordingTest, CountingAllocatorReportsEveryWrongFreeAndLeak) {
  standin::CountingAllocator& a = host().NewAllocator("checked");
  standin::CountingAllocator& other = host().NewAllocator("other");
  struct Case {
    const char* what;
    int64_t size;
    int64_t freedSize;
    uint32_t freedFlags;
    bool foreign;  // freed through the other allocator
    const char* report;
  };
  const Case cases[] = {
      {"right size and flags", 32, 32, 0, false, nullptr},
      {"negative size freed with flags 4", -16, -16, 4, false, nullptr},
      {"wrong size", 24, 16, 0, false, "block of 24 bytes freed with size 16 (allocator \"checked\")"},
      {"wrong flags", 40, 40, 2, false, "free with flags 0x2 of a 40-byte block (allocator \"checked\")"},
      {"negative size without flags 4", -8, -8, 0, false, "free with flags 0x0 of a -8-byte block"},
      {"block of another allocator", 8, 8, 0, true, "free of a block not allocated from allocator \"other\""},
  };
  for (const Case& c : cases) {
    void* block = HostAllocate(a.get(), c.size, 0);
    ASSERT_NE(block, nullptr) << c.what;
    EXPECT_EQ(a.liveBlocks(), 1u) << c.what;
    EXPECT_EQ(a.liveBytes(), c.size) << c.what;
    // Straight through the operation: HostFree always passes the right flags.
    HostAllocator* freeing = c.foreign ? other.get() : a.get();
    freeing->ops->free(freeing, block, c.freedSize, c.freedFlags);
    const auto reports = host().TakeReports();
    if (c.report == nullptr) {
      EXPECT_TRUE(reports.empty()) << c.what;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.what;
      EXPECT_NE(reports[0].find(c.report), std::string::npos) << c.what << ": " << reports[0];
    }
    // A foreign free frees nothing: the block is still the allocator's.
    if (c.foreign) HostFree(a.get(), block, c.size);
    EXPECT_EQ(a.liveBlocks(), 0u) << c.what;
    EXPECT_EQ(a.liveBytes(), 0) << c.what;
  }
  void* kept = HostAllocate(a.get(), 8, 0);
  HostAllocate(a.get(), 16, 2);
  HostAllocate(a.get(), 12, 0);
  HostFree(a.get(), kept, 8);
  EXPECT_EQ(a.liveBlocks(), 2u);
  EXPECT_EQ(a.liveBytes(), 28);
  const std::vector<std::string> expected = {
      "leak: 16 bytes (flags 0x2) from allocator \"checked\"",
      "leak: 12 bytes (flags 0x0) from allocator \"checked\"",
  };
  EXPECT_EQ(a.ReleaseLeaks(), expected);
  EXPECT_EQ(a.liveBlocks(), 0u);
  EXPECT_TRUE(a.ReleaseLeaks().empty());
  host().DeleteAllocator(other);
  host().DeleteAllocator(a);
  EXPECT_TRUE(host().TakeReports().empty());
}

}  // namespace
}  // namespace zor::testing
