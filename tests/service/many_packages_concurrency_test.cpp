// Many packages at once: host tasks on their own threads each create a
// package through the real pubsvc module, add a file and an HTML entry,
// publish it to one archive and browse it back. The tasks take each step
// together (a handshake at the host's waiting point), so every package is
// live while the others are made, filled and published. The service is
// one instance for all of them: no two tasks are ever inside its methods
// at once; a task making a package object there stays until another task
// waits for the service's lock. Run under ThreadSanitizer too.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/class_frame.h"
#include "frame/method_wrapper.h"
#include "package/records.h"
#include "frame/com_ids.h"
#include "platform/host/locks.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/tasks.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr int kTasks = 6;

// What one task saw of the package it browsed back.
struct Arrived {
  StatusCode created = 1, file = 1, html = 1, published = 1;
  std::string description;
  std::string nameValues;
  std::vector<uint32_t> types;
  std::vector<std::string> entryDescriptions;
  std::vector<std::string> entryNameValues;
};

std::string View(const char* text, int32_t length) {
  return text == nullptr || length <= 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

class ManyPackagesTest : public ServiceModuleTest {
 protected:
  // Every task finishes step `step`, then waits for the others at the
  // host's waiting point, which lets them run.
  void Together(int step) {
    done_.fetch_add(1);
    parked_.fetch_add(1);
    while (done_.load() < step * kTasks) standin::YieldTask(host());
    parked_.fetch_sub(1);
  }

  // The service makes every package object that is not nested inside its
  // own methods, under its lock. A task that makes one stays at that
  // waiting point until another task waits for a lock (the service's, when
  // the others are calling the service too), or makes a package object as
  // well (which the service's lock must prevent), or every other task is
  // parked between steps or done.
  void WatchTheService() {
    standin::SetObjectCreateHook(host(), [this](const ComGuid& classId) {
      if (!GuidEqual(classId, kResultPackageClassId)) return;
      const int now = inside_.fetch_add(1) + 1;
      int most = mostInside_.load();
      while (now > most && !mostInside_.compare_exchange_weak(most, now)) {
      }
      const int waitsBefore = standin::LockCounts(host()).waits;
      while (standin::LockCounts(host()).waits == waitsBefore && inside_.load() < 2 && parked_.load() < kTasks - 1)
        standin::YieldTask(host());
      if (standin::LockCounts(host()).waits != waitsBefore) overtaken_.fetch_add(1);
      inside_.fetch_sub(1);
    });
  }

  void Run(int k, ValueArray* properties, Arrived* out) {
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    const std::string tag = "task" + std::to_string(k);
    const std::string description = "Package of " + tag;
    const std::string nameValues = "TASK=" + tag;
    const std::string file = (archive_ / ("data-" + tag + ".txt")).string();
    const std::string body = (archive_ / ("body-" + tag + ".htm")).string();

    void* package = nullptr;
    out->created = CallWrapper(service_, ps::kCreateResultPackage, context, description.c_str(), nameValues.c_str(),
                               static_cast<ValueArray*>(nullptr), &package);
    Together(1);
    void* fileEntry = nullptr;
    void* htmlEntry = nullptr;
    if (out->created == 0) {
      out->file = CallWrapper(PackageOf(package), rp::kAddFileEntry, context, ("file of " + tag).c_str(),
                              ("FILE=" + tag).c_str(), int64_t{kNameKindPath}, file.c_str(), uint8_t{1},
                              "text/plain", &fileEntry);
    }
    Together(2);
    if (out->created == 0) {
      out->html = CallWrapper(PackageOf(package), rp::kAddHTMLEntry, context, ("html of " + tag).c_str(),
                              ("HTML=" + tag).c_str(), int64_t{kNameKindPath}, body.c_str(), "body.htm",
                              int64_t{0}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                              int64_t{0}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                              int64_t{0}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                              "UTF-8", &htmlEntry);
    }
    Together(3);
    void* browsed = nullptr;
    if (out->created == 0) {
      out->published = CallWrapper(PackageOf(package), rp::kPublishReturningPackage, context, "TO_ARCHIVE",
                                   properties, static_cast<ValueArray*>(nullptr), &browsed);
    }
    Together(4);
    if (browsed != nullptr) {
      PackageRecord* record = nullptr;
      if (CallWrapper(PackageOf(browsed), rp::kPackageAddr, context, &record) == 0 && record != nullptr) {
        out->description = View(record->description, record->descriptionLength);
        out->nameValues = View(record->nameValue, record->nameValueLength);
        for (EntryRecord* e = record->firstEntry; e != nullptr; e = e->head.next) {
          out->types.push_back(e->head.entryType);
          out->entryDescriptions.push_back(View(e->head.description, e->head.descriptionLength));
          out->entryNameValues.push_back(View(e->head.nameValue, e->head.nameValueLength));
        }
      }
    }
    for (void* iface : {browsed, htmlEntry, fileEntry, package})
      if (iface != nullptr) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(iface), context);
  }

  std::atomic<int> done_{0};
  // Tasks waiting between two steps, or done.
  std::atomic<int> parked_{0};
  // Tasks making a package object now, and the most at once.
  std::atomic<int> inside_{0};
  std::atomic<int> mostInside_{0};
  // Package objects made while another task waited for a lock.
  std::atomic<int> overtaken_{0};
};

TEST_F(ManyPackagesTest, EveryTaskPublishesItsOwnPackageWhole) {
  for (int k = 0; k < kTasks; ++k) {
    const std::string tag = "task" + std::to_string(k);
    std::ofstream(archive_ / ("data-" + tag + ".txt")) << "data of " << tag << "\n";
    std::ofstream(archive_ / ("body-" + tag + ".htm"))
        << "<html><head><meta charset=\"UTF-8\"></head><body>" << tag << "</body></html>\n";
  }
  ValueArray* properties = Strings({{"archive_path", archive_.string()}});
  std::vector<Arrived> arrived(kTasks);
  {
    WatchTheService();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kTasks; ++k)
      threads.emplace_back([&, k] {
        // Start barrier: every thread is there before any takes the host.
        ready.fetch_add(1);
        while (ready.load() < kTasks) std::this_thread::yield();
        Run(k, properties, &arrived[k]);
        parked_.fetch_add(1);
      });
    for (auto& t : threads) t.join();
    standin::SetObjectCreateHook(host(), nullptr);
  }
  EXPECT_EQ(mostInside_.load(), 1) << "two tasks made package objects inside the service at once";
  // Each task but the last to make its package was inside the service
  // while another waited for a lock.
  EXPECT_GE(overtaken_.load(), kTasks - 1);
  for (int k = 0; k < kTasks; ++k) {
    SCOPED_TRACE("task " + std::to_string(k));
    const std::string tag = "task" + std::to_string(k);
    const Arrived& a = arrived[k];
    EXPECT_EQ(a.created, 0u);
    EXPECT_EQ(a.file, 0u);
    EXPECT_EQ(a.html, 0u);
    EXPECT_EQ(a.published, 0u);
    EXPECT_EQ(a.description, "Package of " + tag);
    EXPECT_EQ(a.nameValues, "TASK=" + tag);
    EXPECT_EQ(a.types, (std::vector<uint32_t>{kEntryTextFile, kEntryHtml}));
    EXPECT_EQ(a.entryDescriptions, (std::vector<std::string>{"file of " + tag, "html of " + tag}));
    EXPECT_EQ(a.entryNameValues, (std::vector<std::string>{"FILE=" + tag, "HTML=" + tag}));
  }
  // One stored package per task.
  int stored = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(archive_))
    if (item.path().filename() == "package.zor") ++stored;
  EXPECT_EQ(stored, kTasks);
  DestroyArray(properties);
}

}  // namespace
}  // namespace zor::testing
