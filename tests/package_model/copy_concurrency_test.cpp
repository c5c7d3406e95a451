// Packages that copy each other on two host tasks: each task holds its own
// package's lock before it copies the other, so a copy that waited for the
// source's lock while holding its own would wait for good; the bounded
// wait turns that into a failure. Both copies must come out exact. The
// same holds when they copy each other's entry objects while those wait
// for their packages.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "platform/host/tasks.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "tests/package_model/entry_fixture.h"
#include "tests/support/record_text.h"

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

std::string Text(const char* text, int32_t length) {
  return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// What an HTML entry holds: description, body items, frame, contents and
// page (name, kind and URL of each).
std::string DescribeHtml(const EntryRecord* record) {
  auto* e = reinterpret_cast<const HtmlEntry*>(record);
  // A name's kind goes with the name: a reference without a name is
  // copied without its kind.
  auto file = [](const HtmlFileRef& f) {
    const std::string kind = f.nameLength != 0 ? std::to_string(f.nameKind) : "";
    return Text(f.name, f.nameLength) + "/" + kind + "/" + Text(f.url, f.urlLength);
  };
  std::string text = "html(" + Text(e->head.description, e->head.descriptionLength) + ";body";
  for (int32_t i = 0; i < e->bodyCount; ++i) text += " " + file(*e->bodyItems[i]);
  return text + ";frame " + file(e->frame) + ";contents " + file(e->contents) + ";page " + file(e->page) + ")";
}

class CopyConcurrencyTest : public EntryTest {
 protected:
  // Runs AddEntry(source) on `package` as a host task of its own that
  // first takes the package's lock and then waits until the other side
  // holds its own: both are inside at once before either copies.
  // A source object whose lock another task takes first is `heldFirst`:
  // the copy waits until that task holds it (or is done, `heldDone`).
  // With `heldAtCopy`, which tells whether the source was held (its
  // holder not done) once seen, both copying tasks wait until each has
  // seen its source held before either copies: a holder that waits for
  // one of the two packages then still holds its source when both copy.
  // `copied` is set once the copy returned, while the lock is still held.
  std::future<StatusCode> CopyOnOwnTask(InstanceHandle* package, InterfaceInstance* source,
                                        InstanceHandle* heldFirst = nullptr, std::atomic<bool>* heldDone = nullptr,
                                        std::atomic<bool>* heldAtCopy = nullptr,
                                        std::atomic<bool>* copied = nullptr) {
    if (heldDone == nullptr) heldDone = &thirdDone_;
    return std::async(std::launch::async, [this, package, source, heldFirst, heldDone, heldAtCopy, copied] {
      standin::HostTask task(host());
      standin::HostCallContext context(host());
      const StatusCode locked = InstanceLockAcquire(&package->lock);
      inside_.fetch_add(1);
      while (inside_.load() < 2) standin::YieldTask(host());
      if (heldFirst != nullptr)
        while (std::atomic_ref<void*>(heldFirst->lock.owner).load() == nullptr && !heldDone->load())
          standin::YieldTask(host());
      if (heldAtCopy != nullptr) {
        *heldAtCopy = !heldDone->load();
        seenHeld_.fetch_add(1);
        while (seenHeld_.load() < 2) standin::YieldTask(host());
      }
      InterfaceInstance* out = nullptr;
      using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
      const StatusCode status = reinterpret_cast<Fn>(package->classObject->wrappers[rp::kAddEntry])(
          package, context.get(), ToWord(static_cast<void*>(source)), ToWord(&out));
      if (copied != nullptr) *copied = true;
      if (locked == 0) InstanceLockRelease(&package->lock);
      if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
      return status;
    });
  }

  // Reads an HTML entry's description on a host task of its own once both
  // copying tasks hold their packages' locks: the entry object takes its
  // own lock, then its package's. `ownerCopied` is read when the read
  // returns, into `afterOwnerCopy`; `done` is set last.
  std::future<StatusCode> ReadOnOwnTask(InterfaceInstance* html, std::atomic<bool>* ownerCopied,
                                        std::atomic<bool>* afterOwnerCopy, std::atomic<bool>* done) {
    return std::async(std::launch::async, [this, html, ownerCopied, afterOwnerCopy, done]() -> StatusCode {
      standin::HostTask task(host());
      while (inside_.load() < 2) standin::YieldTask(host());
      standin::HostCallContext context(host());
      char* text = nullptr;
      using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
      StatusCode status = reinterpret_cast<Fn>(
          html->compRef->classObject->wrappers[html_entry_methods::kDescriptionGet])(html->compRef, context.get(),
                                                                                   ToWord(&text));
      *afterOwnerCopy = ownerCopied->load();
      if (text != nullptr) {
        if (std::string(text) != "html") status = 1;
        ValueServiceScope scope(context.get());
        kqStringFree(context.get(), 0, text);
      }
      *done = true;
      return status;
    });
  }

  static void WaitOrExit(std::future<StatusCode>& f, const char* what) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << what;
      std::_Exit(1);
    }
  }

  InterfaceInstance* Whole(InstanceHandle* package) {
    InterfaceInstance* whole = nullptr;
    EXPECT_EQ(ContextInterfaceGet(ctx(), package, &kResultPackageInterface1Id, &whole), 0u);
    return whole;
  }

  std::atomic<int> inside_{0};
  std::atomic<bool> thirdDone_{false};
  std::atomic<int> seenHeld_{0};
};

TEST_F(CopyConcurrencyTest, TwoPackagesCopyingEachOtherFinishWithExactCopies) {
  InstanceHandle* p = OwnPackage();
  InstanceHandle* q = OwnPackage();
  InterfaceInstance* pRef = nullptr;
  InterfaceInstance* qRef = nullptr;
  ASSERT_EQ(AddReference(p, "URL", "http://p", &pRef), 0u);
  ASSERT_EQ(AddReference(q, "URL", "http://q", &qRef), 0u);
  InterfaceInstance* pWhole = Whole(p);
  InterfaceInstance* qWhole = Whole(q);
  const std::string pBefore = DescribeEntries(RecordOf(p));
  const std::string qBefore = DescribeEntries(RecordOf(q));

  auto pCopiesQ = CopyOnOwnTask(p, qWhole);
  auto qCopiesP = CopyOnOwnTask(q, pWhole);
  WaitOrExit(pCopiesQ, "P.AddEntry(Q) and Q.AddEntry(P) wait for each other");
  WaitOrExit(qCopiesP, "P.AddEntry(Q) and Q.AddEntry(P) wait for each other");
  EXPECT_EQ(inside_.load(), 2);
  EXPECT_EQ(pCopiesQ.get(), 0u);
  EXPECT_EQ(qCopiesP.get(), 0u);

  // One copy ran first and saw its source as it was; the other saw the
  // first one's result.
  ASSERT_EQ(RecordOf(p)->entryCount, 2);
  ASSERT_EQ(RecordOf(q)->entryCount, 2);
  const std::string copyOfQ = DescribeEntries(EntryAs<NestedPackageEntry>(EntryAt(p, 1))->package);
  const std::string copyOfP = DescribeEntries(EntryAs<NestedPackageEntry>(EntryAt(q, 1))->package);
  EXPECT_EQ(qBefore, "[ref:http://q]");
  const bool pFirst = copyOfQ == qBefore && copyOfP == DescribeEntries(RecordOf(p));
  const bool qFirst = copyOfP == pBefore && copyOfQ == DescribeEntries(RecordOf(q));
  EXPECT_TRUE(pFirst || qFirst) << "copy of Q: " << copyOfQ << ", copy of P: " << copyOfP;
  for (InterfaceInstance* i : {pWhole, qWhole, pRef, qRef}) Release(i);
}

// The three-party form: a third task reads an HTML entry H of Q, which
// takes H's lock and then Q's; P, holding its own lock, copies H while the
// reader holds it; Q, holding its own lock, copies P. Were P to wait for
// H's lock and Q for P's, the three would wait in a circle.
TEST_F(CopyConcurrencyTest, APackageCopyingAnEntryOfAnotherWhileThatOneCopiesItFinishes) {
  InstanceHandle* p = OwnPackage();
  InstanceHandle* q = OwnPackage();
  InterfaceInstance* pRef = nullptr;
  InterfaceInstance* html = nullptr;
  ASSERT_EQ(AddReference(p, "URL", "http://p", &pRef), 0u);
  ASSERT_EQ(AddHtml(q, nullptr, 1, "index.htm", nullptr, &html), 0u);
  InterfaceInstance* pWhole = Whole(p);
  const std::string pBefore = DescribeEntries(RecordOf(p));

  auto reader = std::async(std::launch::async, [this, html]() -> StatusCode {
    standin::HostTask task(host());
    while (inside_.load() < 2) standin::YieldTask(host());
    standin::HostCallContext context(host());
    char* text = nullptr;
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
    const StatusCode status = reinterpret_cast<Fn>(html->compRef->classObject->wrappers[
        html_entry_methods::kDescriptionGet])(html->compRef, context.get(), ToWord(&text));
    if (text != nullptr) {
      ValueServiceScope scope(context.get());
      kqStringFree(context.get(), 0, text);
    }
    thirdDone_ = true;
    return status;
  });
  auto pCopiesHtml = CopyOnOwnTask(p, html, html->compRef);
  auto qCopiesP = CopyOnOwnTask(q, pWhole);
  for (auto* f : {&pCopiesHtml, &qCopiesP, &reader})
    WaitOrExit(*f, "P.AddEntry(H of Q), Q.AddEntry(P) and a reader of H wait in a circle");
  EXPECT_EQ(inside_.load(), 2);
  EXPECT_EQ(pCopiesHtml.get(), 0u);
  EXPECT_EQ(qCopiesP.get(), 0u);
  EXPECT_EQ(reader.get(), 0u);

  // Q's copy of P saw P before or after P's copy of the HTML entry.
  EXPECT_EQ(DescribeEntries(RecordOf(p)), "[ref:http://p,html]");
  const std::string qAfter = DescribeEntries(RecordOf(q));
  EXPECT_TRUE(qAfter == "[html,nested" + pBefore + "]" || qAfter == "[html,nested" + DescribeEntries(RecordOf(p)) + "]") << qAfter;
  for (InterfaceInstance* i : {pWhole, pRef, html}) Release(i);
}

// Each package copies an HTML entry of the other while a reader of each
// entry holds the entry's lock and waits for its package's: P holds P and
// copies Q's entry HQ, whose reader holds HQ and waits for Q; Q holds Q and
// copies P's entry HP, whose reader holds HP and waits for P. A copy that
// waited for its source's lock would close that circle for good; the
// copies read the source's record from the package that made it.
TEST_F(CopyConcurrencyTest, TwoPackagesCopyingEachOthersEntriesWhileTheEntriesWaitForThemFinish) {
  InstanceHandle* p = OwnPackage();
  InstanceHandle* q = OwnPackage();
  InterfaceInstance* hp = nullptr;
  InterfaceInstance* hq = nullptr;
  ASSERT_EQ(AddHtml(p, nullptr, 2, "p.htm", nullptr, &hp), 0u);
  ASSERT_EQ(AddHtml(q, nullptr, 2, "q.htm", nullptr, &hq), 0u);
  const std::string hpBefore = DescribeHtml(EntryAt(p, 0));
  const std::string hqBefore = DescribeHtml(EntryAt(q, 0));

  std::atomic<bool> pCopied{false}, qCopied{false};
  std::atomic<bool> hpRead{false}, hqRead{false};
  std::atomic<bool> hpAfterCopy{false}, hqAfterCopy{false};
  std::atomic<bool> hqHeld{false}, hpHeld{false};
  auto readHp = ReadOnOwnTask(hp, &pCopied, &hpAfterCopy, &hpRead);
  auto readHq = ReadOnOwnTask(hq, &qCopied, &hqAfterCopy, &hqRead);
  auto pCopiesHq = CopyOnOwnTask(p, hq, hq->compRef, &hqRead, &hqHeld, &pCopied);
  auto qCopiesHp = CopyOnOwnTask(q, hp, hp->compRef, &hpRead, &hpHeld, &qCopied);
  for (auto* f : {&pCopiesHq, &qCopiesHp, &readHp, &readHq})
    WaitOrExit(*f, "P.AddEntry(HQ), Q.AddEntry(HP) and the readers of HP and HQ wait in a circle");
  EXPECT_EQ(inside_.load(), 2);
  EXPECT_EQ(pCopiesHq.get(), 0u);
  EXPECT_EQ(qCopiesHp.get(), 0u);
  EXPECT_EQ(readHp.get(), 0u);
  EXPECT_EQ(readHq.get(), 0u);
  // Each reader held its entry while both copying tasks held their
  // packages, before either copied, and got its package only after that
  // package's copy: all four were inside at once, so a copy that waited for
  // its source would have closed the circle.
  EXPECT_TRUE(hqHeld.load());
  EXPECT_TRUE(hpHeld.load());
  EXPECT_TRUE(hpAfterCopy.load());
  EXPECT_TRUE(hqAfterCopy.load());

  // Both copies are exact, owned by the package that copied.
  ASSERT_EQ(RecordOf(p)->entryCount, 2);
  ASSERT_EQ(RecordOf(q)->entryCount, 2);
  EXPECT_EQ(DescribeHtml(EntryAt(p, 0)), hpBefore);
  EXPECT_EQ(DescribeHtml(EntryAt(q, 0)), hqBefore);
  EXPECT_EQ(DescribeHtml(EntryAt(p, 1)), hqBefore);
  EXPECT_EQ(DescribeHtml(EntryAt(q, 1)), hpBefore);
  EXPECT_NE(hpBefore, hqBefore);
  EXPECT_NE(hqBefore.find("q.htm/"), std::string::npos) << hqBefore;
  EXPECT_EQ(EntryAt(p, 1)->head.owner, RecordOf(p));
  EXPECT_EQ(EntryAt(q, 1)->head.owner, RecordOf(q));
  EXPECT_NE(EntryAt(p, 1), EntryAt(q, 0));
  EXPECT_NE(EntryAt(q, 1), EntryAt(p, 0));
  Release(hp);
  Release(hq);
}

}  // namespace
}  // namespace zor::testing
