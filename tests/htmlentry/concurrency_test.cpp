// The entry's methods against a package that rewrites the shared record
// under its own lock on another task: the package's re-sniffing and
// companion replacement at publishing, and a filtered listing's kept
// name/value list; and the package's GetEntry on one task while another
// lists the entries it hands out. Run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/class_frame.h"
#include "frame/host_slots.h"
#include "package/entry_parts.h"
#include "package/name_value.h"
#include "platform/host/locks.h"
#include "platform/host/object_service.h"
#include "platform/host/tasks.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

// A package method on another host task that rewrites the shared record
// under the package's lock, once per read of the test's task. Each round
// the writer holds the lock with the record half rewritten (`tear`) until
// the reader's call waits for the lock in the host's lock service (or,
// were the call not to take the lock, is over), then finishes the rewrite
// (`mend`) and gives the lock back. A reader that does not take the
// package's lock therefore reads the half-written record in every round.
class HalfWrittenRecord {
 public:
  HalfWrittenRecord(standin::StandInHost& host, InstanceHandle* package, int rounds, std::function<void()> tear,
                    std::function<void()> mend)
      : host_(host), thread_([this, package, rounds, tear, mend] {
          standin::HostTask task(host_);
          for (int r = 0; r < rounds; ++r) {
            if (kqLockAcquire(&package->lock, 3) != 0) {
              ADD_FAILURE() << "the package's lock was refused";
              break;
            }
            tear();
            const int waitsBefore = standin::LockCounts(host_).waits;
            torn_.store(r + 1);
            while (standin::LockCounts(host_).waits == waitsBefore && reads_.load() <= r)
              standin::YieldTask(host_);
            // The reader is inside its call, waiting for the lock.
            if (reads_.load() <= r) overlapped_.fetch_add(1);
            mend();
            kqLockRelease(&package->lock);
            while (reads_.load() <= r) standin::YieldTask(host_);
          }
          stopped_.store(true);
        }) {}
  ~HalfWrittenRecord() {
    // The writer needs the host to end its task.
    while (!stopped_.load()) standin::YieldTask(host_);
    thread_.join();
  }
  // On the reader's task: waits until the writer holds the record half
  // written, then reads.
  template <typename F>
  void Read(F read) {
    const int round = reads_.load();
    while (torn_.load() <= round && !stopped_.load()) standin::YieldTask(host_);
    read();
    reads_.fetch_add(1);
  }
  // Rounds in which the reader's call was under way while the writer held
  // the half-written record.
  int Overlapped() const { return overlapped_.load(); }

 private:
  standin::StandInHost& host_;
  std::atomic<int> torn_{0};
  std::atomic<int> reads_{0};
  std::atomic<int> overlapped_{0};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

TEST_F(HtmlEntryTest, ListingsAgainstPublishingThatReplacesCompanionsAndEncodings) {
  constexpr int kRounds = 40;
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->frame.charset, record->frame.charsetLength, "ISO-8859-1");
  NewCompanion(record, "", kNameKindPath, "a.png");
  InstanceHandle* entry = NewEntry(package, record);
  HostAllocator* a = PackageAllocator();
  // Publishing re-sniffs (the cached text is dropped, then a new one is
  // stored) and replaces the companion array with one of the same items
  // (taken out of the record while the new array is made).
  HtmlFileItem** items = nullptr;
  int32_t count = 0;
  auto tear = [&] {
    FreeTextIfSet(a, record->frame.charset, record->frame.charsetLength);
    record->frame.charset = nullptr;
    record->frame.charsetLength = 0;
    items = record->companions;
    count = record->companionCount;
    record->companions = nullptr;
    record->companionCount = 0;
  };
  auto mend = [&] {
    Set(record->frame.charset, record->frame.charsetLength, "ISO-8859-1");
    auto** array = static_cast<HtmlFileItem**>(HostAllocate(a, int64_t{count} * 8, 0x2002));
    std::memcpy(array, items, static_cast<size_t>(count) * 8);
    HostFree(a, items, int64_t{count} * 8);
    record->companions = array;
    record->companionCount = count;
  };
  standin::HostTask task(host(), host().primaryTask());
  {
    HalfWrittenRecord writer(host(), package, kRounds, tear, mend);
    for (int i = 0; i < kRounds; ++i) {
      SCOPED_TRACE(i);
      writer.Read([&] {
        if (i % 2 == 0) {
          ValueArray* url = nullptr;
          ValueArray* encoding = nullptr;
          ASSERT_EQ(Call(entry, he::kListCompanions, &url, &encoding), 0u);
          EXPECT_EQ(Column(url), std::vector<std::string>{"a.png"});
          Column(encoding);
        } else {
          EXPECT_EQ(EntryText(entry, he::kFrameEncodingGet), "ISO-8859-1");
        }
      });
    }
    EXPECT_EQ(writer.Overlapped(), kRounds);
  }
  Drop(entry);
}

TEST_F(HtmlEntryTest, NameValuePairsAgainstAFilteredListingOfThePackage) {
  constexpr int kRounds = 20;
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->head.nameValue, record->head.nameValueLength, "A=1 B=2");
  InstanceHandle* entry = NewEntry(package, record);
  HostAllocator* a = PackageAllocator();
  const uint32_t encodingId = hostObject()->sessionEncoding->encodingId;
  // The filter parses the text into the record when no list is kept yet,
  // linking its pairs in one by one; here it also drops a kept list first,
  // to rewrite it every round. Half written, the kept list holds the
  // first pair only.
  static const char kFirstPair[] = "A=1";
  const int32_t firstPairLength = 3;
  auto tear = [&] {
    NameValueListFree(record->head.nameValueList, a);
    record->head.nameValueList = nullptr;
    ASSERT_EQ(NameValueParse(&record->head.nameValueList, encodingId, kFirstPair, &firstPairLength, 0, a), 0u);
  };
  auto mend = [&] {
    NameValueListFree(record->head.nameValueList, a);
    record->head.nameValueList = nullptr;
    ASSERT_EQ(NameValueParse(&record->head.nameValueList, encodingId, record->head.nameValue,
                             &record->head.nameValueLength, 0, a),
              0u);
  };
  const std::vector<std::vector<std::string>> expected = {{"A", "1"}, {"B", "2"}};
  standin::HostTask task(host(), host().primaryTask());
  {
    HalfWrittenRecord writer(host(), package, kRounds, tear, mend);
    for (int i = 0; i < kRounds; ++i) {
      SCOPED_TRACE(i);
      writer.Read([&] {
        ValueArray* pairs = nullptr;
        ASSERT_EQ(Call(entry, he::kGetNameValuePairs, &pairs), 0u);
        EXPECT_EQ(standin::ValueArrayRows(pairs), expected);
        DestroyArray(pairs);
      });
    }
    EXPECT_EQ(writer.Overlapped(), kRounds);
  }
  Drop(entry);
}

// Fetches every entry of the package by position through the package's
// GetEntry and lists it with method k (two string arrays), as a client on a
// host task of its own: the object of each position and each listing's
// columns, in order.
// Which of the two tasks of a test the calling thread runs (-1: neither).
thread_local int t_side = -1;

struct FetchAndList {
  std::vector<InstanceHandle*> objects;
  std::vector<std::vector<std::string>> columns;
  int failures = 0;
};

FetchAndList FetchAndListEach(standin::StandInHost& host, InstanceHandle* package, int entries, int passes,
                              unsigned k) {
  standin::HostTask task(host);
  standin::HostCallContext context(host);
  FetchAndList out;
  auto column = [&](ValueArray* array) {
    std::vector<std::string> texts;
    for (uint32_t r = 0; array != nullptr && r < array->rows; ++r) {
      auto* text = static_cast<const char*>(ValueArrayCell(array, r, 0));
      texts.emplace_back(text != nullptr ? text : "<null>");
    }
    ValueServiceScope scope(context.get());
    if (array != nullptr) kqArrayDestroy(context.get(), 0, 1, kValueTypeString, 0, array);
    return texts;
  };
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < entries; ++i) {
      InterfaceInstance* entry = nullptr;
      if (CallWrapper(package, rp::kGetEntry, context.get(), int64_t{i}, &entry) != 0 || entry == nullptr) {
        ++out.failures;
        continue;
      }
      ValueArray* urls = nullptr;
      ValueArray* encodings = nullptr;
      if (CallWrapper(entry->compRef, k, context.get(), &urls, &encodings) != 0) ++out.failures;
      std::vector<std::string> listed = column(urls);
      for (std::string& e : column(encodings)) listed.push_back(e);
      out.columns.push_back(std::move(listed));
      out.objects.push_back(entry->compRef);
      InterfaceInstanceReleaseCall(entry, context.get());
    }
  }
  return out;
}

// GetEntry holds the package's lock while it finds or makes an entry's
// object; a listing holds the entry's lock and takes the package's inside
// it, to sniff its body items or expand its companion directory. Two tasks
// doing both over the same entries neither wait for each other for good nor
// race; each record gets one object and is expanded once. At every
// acquisition through the lock service a task waits until the other has
// come to an acquisition too (or waits for a lock), so a task holding one
// lock is overtaken before it takes the next: a call that took the two
// locks the other way round would deadlock here.
TEST_F(HtmlEntryTest, GetEntryOnOneTaskWhileAnotherListsTheEntries) {
  using namespace std::chrono_literals;
  constexpr int kEntries = 16;
  constexpr int kPasses = 4;
  static char kRecordEncoding[] = "UTF-8";
  const std::string page = WriteFile(
      "page.html", "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">");
  WriteFile("companions/a.png", "PNG");
  WriteFile("companions/b.css", "body{}");
  const std::string companions = (files_ / "companions").string();
  InstanceHandle* package = Package();
  std::vector<HtmlEntry*> records;
  for (int i = 0; i < kEntries; ++i) {
    HtmlEntry* record = NewHtmlRecord(package, "page " + std::to_string(i));
    NewBodyItem(record, page, kNameKindPath, "page.html");
    Set(record->gpath, record->gpathLength, companions);
    Set(record->gpathUrl, record->gpathUrlLength, "none");
    record->encoding = kRecordEncoding;  // what the objects fall back on; producers outside own it
    record->encodingLength = 5;
    records.push_back(record);
  }

  // The package's lock goes through the host's lock service (not the fast
  // path). At every acquisition there the task lets the other run until
  // that one has come to an acquisition of its own, waits for a lock, or
  // is done: the two tasks take turns at each lock.
  const uint32_t fastTag = package->lock.tag;
  package->lock.tag = 0;
  std::atomic<int> arrivals[2] = {0, 0};
  std::atomic<bool> finished[2] = {false, false};
  std::atomic<int> overtaken{0};
  standin::SetLockAcquireOverride(host(), [&](HostLock*) -> std::optional<StatusCode> {
    const int me = t_side;
    if (me < 0) return std::nullopt;
    const int other = 1 - me;
    arrivals[me].fetch_add(1);
    const int seen = arrivals[other].load();
    const int waitsBefore = standin::LockCounts(host()).waits;
    while (arrivals[other].load() == seen && standin::LockCounts(host()).waits == waitsBefore &&
           !finished[other].load())
      standin::YieldTask(host());
    if (arrivals[other].load() != seen || standin::LockCounts(host()).waits != waitsBefore) overtaken.fetch_add(1);
    return std::nullopt;
  });
  auto run = [&](int side, unsigned k) {
    t_side = side;
    FetchAndList out = FetchAndListEach(host(), package, kEntries, kPasses, k);
    finished[side].store(true);
    return out;
  };
  auto bodies = std::async(std::launch::async, run, 0, he::kListBodyItems);
  auto companionLists = std::async(std::launch::async, run, 1, he::kListCompanions);
  for (auto* f : {&bodies, &companionLists}) {
    if (f->wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "GetEntry and a listing wait for each other";
      std::_Exit(1);
    }
  }
  standin::SetLockAcquireOverride(host(), nullptr);
  package->lock.tag = fastTag;
  FetchAndList b = bodies.get();
  FetchAndList c = companionLists.get();
  EXPECT_EQ(b.failures, 0);
  EXPECT_EQ(c.failures, 0);
  ASSERT_EQ(b.objects.size(), size_t{kEntries * kPasses});
  ASSERT_EQ(c.objects.size(), size_t{kEntries * kPasses});
  const std::vector<std::string> body = {"page.html", "ISO-8859-1"};
  const std::vector<std::string> expanded = {"a.png", "b.css", "UTF-8", "UTF-8"};
  for (size_t n = 0; n < b.objects.size(); ++n) {
    SCOPED_TRACE(n);
    const size_t position = n % kEntries;
    EXPECT_EQ(b.objects[n], b.objects[position]) << "one object per record";
    EXPECT_EQ(c.objects[n], b.objects[position]) << "the same object on both tasks";
    EXPECT_EQ(b.columns[n], body);
    EXPECT_EQ(c.columns[n], expanded);
  }
  // Both tasks were inside their calls at once: at most acquisitions the
  // other task had come to one of its own or was waiting for a lock.
  EXPECT_GE(overtaken.load(), kEntries * kPasses);
  for (HtmlEntry* record : records) {
    EXPECT_EQ(record->companionCount, 2) << "expanded once";
    EXPECT_EQ(record->gpath, nullptr);
  }
}

}  // namespace
}  // namespace zor::testing
