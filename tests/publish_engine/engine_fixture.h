#pragma once
// A publish through the engine: a transport table of the test's own, a
// package whose records come from the host allocator, and the request's
// properties and destinations kept as texts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/records.h"
#include "platform/host/standin_host.h"
#include "publish/publish_request.h"
#include "tests/publish_prepare/entry_builder.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {

// What a test asks the engine to do.
struct Publish {
  using Properties = std::vector<std::pair<std::string, std::string>>;
  Publish() = default;
  Publish(std::string target, Properties properties = {}, std::vector<std::string> destinations = {})
      : target(std::move(target)), properties(std::move(properties)), destinations(std::move(destinations)) {}
  std::string target;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::string> destinations;
  bool wantInformation = false;
  int32_t requesterMode = 0;
  int32_t skipSelfCheck = 0;
  void* task = nullptr;  // 0: the engine takes the current one
};

class EngineTest : public TransportTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  standin::CountingAllocator& counting() { return *standin::CountingAllocator::From(pool()); }
  EntryBuilder& records() { return builder_; }
  TransportTable& table() { return table_; }

  // A package record from the pool, released at the end of the test with
  // its entries (nested packages made here too).
  PackageRecord* NewPackage(uint32_t id, const std::string& description = {});
  // Entries appended to a package.
  FileEntry* AddFile(PackageRecord* package, const std::string& path, uint32_t type = kEntryBinaryFile);
  NestedPackageEntry* AddNested(PackageRecord* package, PackageRecord* nested);
  // Registers WORK.CLASS (NAME and AGE: Al 42, Bea 7) with the host and
  // appends a data-set entry of it marked for CSV.
  DataSetEntry* AddClassDataSet(PackageRecord* package);
  // The rows WORK.CLASS gives as CSV: names, labels, observations.
  static std::vector<std::vector<std::string>> ClassRows();

  // Runs the engine; the request stays readable until the next run.
  StatusCode Run(PackageRecord* package, const Publish& publish);
  PublishRequest& request() { return request_; }
  // The transport information of the last run (empty when none).
  const std::string& information() const { return information_; }

  // "MODULE.Slot" of every module call so far, Entry and Terminate left out.
  std::vector<std::string> Slots();
  // Messages of set 659 issued so far: "number:argument".
  std::vector<std::string> PublishMessages();

 private:
  void FreePackage(PackageRecord* package);

  EntryBuilder builder_{nullptr};
  TransportTable table_{};
  std::vector<PackageRecord*> packages_;
  PublishRequest request_{};
  // The request's arrays.
  std::vector<const char*> names_, values_, destinations_;
  std::vector<int32_t> nameLengths_, valueLengths_, destinationLengths_;
  Publish publish_;
  char* informationText_ = nullptr;
  int64_t informationLength_ = 0;
  std::string information_;
};

}  // namespace zor::testing
