// The entry's methods against a package that rewrites the shared record
// under its own lock on another task: the package's re-sniffing and
// companion replacement at publishing, and a filtered listing's kept
// name/value list. Run under ThreadSanitizer too.
#include <atomic>
#include <cstring>
#include <thread>

#include "frame/host_slots.h"
#include "package/entry_parts.h"
#include "package/name_value.h"
#include "platform/host/locks.h"
#include "platform/host/tasks.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

// Runs `write` repeatedly under the package's lock, as a package method on
// another host task would, until told to stop. The host runs one task at a
// time: the writer lets the test's task run between its holds.
class PackageWriter {
 public:
  template <typename Write>
  PackageWriter(standin::StandInHost& host, InstanceHandle* package, Write write)
      : host_(host), thread_([this, package, write] {
          {
            standin::HostTask task(host_);
            while (!stop_.load()) {
              if (kqLockAcquire(&package->lock, 3) != 0) {
                ADD_FAILURE() << "the package's lock was refused";
                break;
              }
              // Several rewrites per hold: a reader that does not take the
              // package's lock overlaps them.
              for (int i = 0; i < 16; ++i) write();
              kqLockRelease(&package->lock);
              rounds_.fetch_add(1);
              standin::YieldTask(host_);
            }
          }
          done_ = true;
        }) {}
  ~PackageWriter() { Stop(); }
  void Stop() {
    stop_ = true;
    // The writer needs the host to see the stop and end its task.
    while (!done_.load()) standin::YieldTask(host_);
    if (thread_.joinable()) thread_.join();
  }
  void AwaitRounds(int n) {
    while (rounds_.load() < n) standin::YieldTask(host_);
  }

 private:
  standin::StandInHost& host_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

TEST_F(HtmlEntryTest, ListingsAgainstPublishingThatReplacesCompanionsAndEncodings) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->frame.charset, record->frame.charsetLength, "UTF-8");
  NewCompanion(record, "", kNameKindPath, "a.png");
  InstanceHandle* entry = NewEntry(package, record);
  HostAllocator* a = PackageAllocator();
  // Publishing re-sniffs (a new cached text) and replaces the companion
  // array with one of the same items.
  standin::HostTask task(host(), host().primaryTask());
  PackageWriter writer(host(), package, [&] {
    FreeText(a, record->frame.charset, record->frame.charsetLength);
    record->frame.charset = nullptr;
    Set(record->frame.charset, record->frame.charsetLength, "ISO-8859-1");
    auto** array = static_cast<HtmlFileItem**>(HostAllocate(a, int64_t{record->companionCount} * 8, 0x2002));
    std::memcpy(array, record->companions, static_cast<size_t>(record->companionCount) * 8);
    HostFree(a, record->companions, int64_t{record->companionCount} * 8);
    record->companions = array;
  });
  writer.AwaitRounds(1);
  for (int i = 0; i < 200; ++i) {
    ValueArray* url = nullptr;
    ValueArray* encoding = nullptr;
    ASSERT_EQ(Call(entry, he::kListCompanions, &url, &encoding), 0u);
    EXPECT_EQ(Column(url), std::vector<std::string>{"a.png"});
    Column(encoding);
    EXPECT_EQ(EntryText(entry, he::kFrameEncodingGet), "ISO-8859-1");
    standin::YieldTask(host());
  }
  writer.Stop();
  Drop(entry);
}

TEST_F(HtmlEntryTest, NameValuePairsAgainstAFilteredListingOfThePackage) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->head.nameValue, record->head.nameValueLength, "A=1 B=2");
  InstanceHandle* entry = NewEntry(package, record);
  HostAllocator* a = PackageAllocator();
  const uint32_t encodingId = hostObject()->sessionEncoding->encodingId;
  // The filter parses the text into the record when no list is kept yet;
  // here it also drops a kept list first, to rewrite it every round.
  standin::HostTask task(host(), host().primaryTask());
  PackageWriter writer(host(), package, [&] {
    NameValueListFree(record->head.nameValueList, a);
    record->head.nameValueList = nullptr;
    NameValueParse(&record->head.nameValueList, encodingId, record->head.nameValue, &record->head.nameValueLength, 0,
                   a);
  });
  const std::vector<std::vector<std::string>> expected = {{"A", "1"}, {"B", "2"}};
  for (int i = 0; i < 200; ++i) {
    ValueArray* pairs = nullptr;
    ASSERT_EQ(Call(entry, he::kGetNameValuePairs, &pairs), 0u);
    EXPECT_EQ(standin::ValueArrayRows(pairs), expected);
    DestroyArray(pairs);
    standin::YieldTask(host());
  }
  writer.Stop();
  Drop(entry);
}

}  // namespace
}  // namespace zor::testing
