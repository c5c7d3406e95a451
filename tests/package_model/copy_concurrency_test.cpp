// Packages that copy each other on two host tasks: each task holds its own
// package's lock before it copies the other, so a copy that waited for the
// source's lock while holding its own would wait for good; the bounded
// wait turns that into a failure. Both copies must come out exact.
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

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

// The entries of a record as text: "ref:<reference>", "html" or
// "nested[...]", in order.
std::string Describe(const PackageRecord* record) {
  std::string text = "[";
  for (const EntryRecord* e = record != nullptr ? record->firstEntry : nullptr; e != nullptr; e = e->head.next) {
    if (text.size() > 1) text += ",";
    switch (e->head.entryType) {
      case kEntryReference: {
        const auto* r = EntryAs<ReferenceEntry>(const_cast<EntryRecord*>(e));
        text += "ref:" + std::string(r->reference, static_cast<size_t>(r->referenceLength));
        break;
      }
      case kEntryNestedPackage:
        text += "nested" + Describe(EntryAs<NestedPackageEntry>(const_cast<EntryRecord*>(e))->package);
        break;
      case kEntryHtml:
        text += "html";
        break;
      default:
        text += "type" + std::to_string(e->head.entryType);
    }
  }
  return text + "]";
}

class CopyConcurrencyTest : public EntryTest {
 protected:
  // Runs AddEntry(source) on `package` as a host task of its own that
  // first takes the package's lock and then waits until the other side
  // holds its own: both are inside at once before either copies.
  // A source object whose lock a third task takes first is `heldFirst`:
  // the copy waits until that task holds it (or is done with it).
  std::future<StatusCode> CopyOnOwnTask(InstanceHandle* package, InterfaceInstance* source,
                                        InstanceHandle* heldFirst = nullptr) {
    return std::async(std::launch::async, [this, package, source, heldFirst] {
      standin::HostTask task(host());
      standin::HostCallContext context(host());
      const StatusCode locked = InstanceLockAcquire(&package->lock);
      inside_.fetch_add(1);
      while (inside_.load() < 2) standin::YieldTask(host());
      if (heldFirst != nullptr)
        while (std::atomic_ref<void*>(heldFirst->lock.owner).load() == nullptr && !thirdDone_.load())
          standin::YieldTask(host());
      InterfaceInstance* out = nullptr;
      using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
      const StatusCode status = reinterpret_cast<Fn>(package->classObject->wrappers[rp::kAddEntry])(
          package, context.get(), ToWord(static_cast<void*>(source)), ToWord(&out));
      if (locked == 0) InstanceLockRelease(&package->lock);
      if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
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
  const std::string pBefore = Describe(RecordOf(p));
  const std::string qBefore = Describe(RecordOf(q));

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
  const std::string copyOfQ = Describe(EntryAs<NestedPackageEntry>(EntryAt(p, 1))->package);
  const std::string copyOfP = Describe(EntryAs<NestedPackageEntry>(EntryAt(q, 1))->package);
  EXPECT_EQ(qBefore, "[ref:http://q]");
  const bool pFirst = copyOfQ == qBefore && copyOfP == Describe(RecordOf(p));
  const bool qFirst = copyOfP == pBefore && copyOfQ == Describe(RecordOf(q));
  EXPECT_TRUE(pFirst || qFirst) << "copy of Q: " << copyOfQ << ", copy of P: " << copyOfP;
  for (InterfaceInstance* i : {pWhole, qWhole, pRef, qRef}) Release(i);
}

// The three-party form: a third task reads an HTML entry H of Q, which
// takes H's lock and then Q's; P, holding its own lock, copies H and so
// waits for H; Q, holding its own lock, copies P. Were Q to wait for P's
// lock, the three would wait in a circle.
TEST_F(CopyConcurrencyTest, APackageCopyingAnEntryOfAnotherWhileThatOneCopiesItFinishes) {
  InstanceHandle* p = OwnPackage();
  InstanceHandle* q = OwnPackage();
  InterfaceInstance* pRef = nullptr;
  InterfaceInstance* html = nullptr;
  ASSERT_EQ(AddReference(p, "URL", "http://p", &pRef), 0u);
  ASSERT_EQ(AddHtml(q, nullptr, 1, "index.htm", nullptr, &html), 0u);
  InterfaceInstance* pWhole = Whole(p);
  const std::string pBefore = Describe(RecordOf(p));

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
  EXPECT_EQ(Describe(RecordOf(p)), "[ref:http://p,html]");
  const std::string qAfter = Describe(RecordOf(q));
  EXPECT_TRUE(qAfter == "[html,nested" + pBefore + "]" || qAfter == "[html,nested" + Describe(RecordOf(p)) + "]") << qAfter;
  for (InterfaceInstance* i : {pWhole, pRef, html}) Release(i);
}

}  // namespace
}  // namespace zor::testing
