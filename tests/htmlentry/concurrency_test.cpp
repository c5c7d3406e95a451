// The entry's methods against a package that rewrites the shared record
// under its own lock on another task: the package's re-sniffing and
// companion replacement at publishing, and a filtered listing's kept
// name/value list; and the package's GetEntry on one task while another
// lists the entries it hands out. Run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
    FreeTextIfSet(a, record->frame.charset, record->frame.charsetLength);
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

// Fetches every entry of the package by position through the package's
// GetEntry and lists it with method k (two string arrays), as a client on a
// host task of its own: the object of each position and each listing's
// columns, in order.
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
      standin::YieldTask(host);
    }
  }
  return out;
}

// GetEntry holds the package's lock while it finds or makes an entry's
// object; a listing holds the entry's lock and takes the package's inside
// it, to sniff its body items or expand its companion directory. Two tasks
// doing both over the same entries neither wait for each other for good nor
// race; each record gets one object and is expanded once. Every lock
// acquisition lets the other task run first, so a task holding one lock is
// overtaken before it takes the next: a call that took the two locks the
// other way round would deadlock here.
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
  // path), where every acquisition lets the other task run first.
  const uint32_t fastTag = package->lock.tag;
  package->lock.tag = 0;
  standin::SetLockAcquireOverride(host(), [this](HostLock*) -> std::optional<StatusCode> {
    standin::YieldTask(host());
    return std::nullopt;
  });
  auto bodies = std::async(std::launch::async, FetchAndListEach, std::ref(host()), package, kEntries, kPasses,
                           he::kListBodyItems);
  auto companionLists = std::async(std::launch::async, FetchAndListEach, std::ref(host()), package, kEntries,
                                   kPasses, he::kListCompanions);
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
  for (HtmlEntry* record : records) {
    EXPECT_EQ(record->companionCount, 2) << "expanded once";
    EXPECT_EQ(record->gpath, nullptr);
  }
}

}  // namespace
}  // namespace zor::testing
