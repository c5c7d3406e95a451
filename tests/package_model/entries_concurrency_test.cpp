// An HTML entry object that reads its record, which it does under its own
// lock and then the package's, while a method of the package, holding the
// package's lock, copies that entry: the package finds the entry's record
// in its own map and never waits for the HTML entry's lock.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "platform/host/locks.h"
#include "platform/host/tasks.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(EntryTest, CopyingAnEntryWhileItReadsItsRecordDoesNotHang) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* html = nullptr;
  ASSERT_EQ(AddHtml(package, nullptr, 1, "index.htm", nullptr, &html), 0u);

  // Both sides run as host tasks of their own, so each lock really keeps
  // the other task out; the host runs one task at a time, and a task
  // waiting for a lock or at YieldTask lets the other run.
  std::atomic<bool> packageHeld{false};
  std::atomic<bool> readerDone{false};
  std::atomic<bool> readerWaited{false};
  std::string description;
  std::thread reader([&] {
    standin::HostTask task(host());
    while (!packageHeld.load()) standin::YieldTask(host());
    standin::HostCallContext context(host());
    char* text = nullptr;
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
    EXPECT_EQ(reinterpret_cast<Fn>(html->compRef->classObject->wrappers[html_entry_methods::kDescriptionGet])(
                  html->compRef, context.get(), ToWord(&text)),
              0u);
    if (text != nullptr) {
      description = text;
      ValueServiceScope scope(context.get());
      kqStringFree(context.get(), 0, text);
    }
    readerDone = true;
  });

  // Inside a package method: the package's lock is held while the entry
  // object (holding its own lock) waits for it.
  auto copy = std::async(std::launch::async, [&] {
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    const StatusCode locked = InstanceLockAcquire(&package->lock);
    const int waitsBefore = standin::LockCounts(host()).waits;
    packageHeld = true;
    // The entry object takes its own lock and goes on to wait for the
    // package's: the copy starts only once the reader holds the one and
    // waits in the lock service for the other.
    while (!readerDone.load() && (std::atomic_ref<void*>(html->compRef->lock.owner).load() == nullptr ||
                                  standin::LockCounts(host()).waits == waitsBefore))
      standin::YieldTask(host());
    readerWaited = !readerDone.load();
    InterfaceInstance* out = nullptr;
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
    StatusCode status = reinterpret_cast<Fn>(package->classObject->wrappers[rp::kAddEntry])(
        package, context.get(), ToWord(static_cast<void*>(html)), ToWord(&out));
    if (locked == 0) InstanceLockRelease(&package->lock);
    if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
    return status;
  });
  if (copy.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the copy waits for the entry object's lock";
    std::_Exit(1);
  }
  EXPECT_EQ(copy.get(), 0u);
  reader.join();
  // The reader held its entry's lock and waited for the package's while
  // the copy ran.
  EXPECT_TRUE(readerWaited.load());
  EXPECT_EQ(description, "html");
  EXPECT_EQ(HtmlEntryAddrCalls(host()), 0);
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  Release(html);
}

}  // namespace
}  // namespace zor::testing
