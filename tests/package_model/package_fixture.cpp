/*
 * Implements the fixture behind every package test. SetUp starts the host's service manager and
 * gives the metadata builder the ResultPackage and package-service classes. It then registers both
 * classes, opens a call context and creates the service instance that every package is made
 * through. Packages come from ServiceCreatePackage with an InitRecord holding a record, transport
 * details, or a parent for a nested package; the top-level helpers then drop the creation
 * reference. Records and their texts come from the service's allocator, and returned strings and
 * arrays are freed inside the context's value-service flag. TearDown destroys the service before
 * the context and registered classes go.
 */
#include "tests/package_model/package_fixture.h"

#include <fstream>
#include <random>

#include "frame/class_frame.h"
#include "tests/support/package_inputs.h"

namespace zor::testing {

void PackageTest::SetUp() {
  HostTest::SetUp();
  // The service double and the module recorder outlive single tests, so both are reset before each
  // one.
  ResetServiceDouble();
  standin::ModuleRecorder::Get().Reset();
  standin::StartServiceManager(host());
  auto& metadata = standin::MetadataBuilderOf(host());
  // Method and interface counts come from rp's tables, so the metadata matches the wrapper table
  // the tests call through. The service class gets 11 methods on one interface.
  metadata.AddClass(kResultPackageClassId, 1, 6, "RP-MAJOR", "RP-MINOR", rp::kMethodCount,
                    {rp::kInterfaces[0].methodCount, rp::kInterfaces[1].methodCount, rp::kInterfaces[2].methodCount});
  metadata.AddClass(kResultPackageServiceClassId, 1, 6, "RPS-MAJOR", "RPS-MINOR", 11, {11});
  // Virtual, so a derived fixture can register the package class another way.
  ASSERT_EQ(RegisterPackageClass(), 0u);
  ASSERT_EQ(standin::RegisterClass(host(), &ServiceDoubleU_MAIN), 0u);
  context_ = std::make_unique<standin::HostCallContext>(host());
  // The service must exist before any record is made, since NewRecord takes its allocator.
  ASSERT_EQ(kqObjectCreate(ctx(), &kResultPackageServiceClassId, &service_),
            0u);
  archiveDirectory_ = std::make_unique<TempDirectory>("zor-package");
  archive_ = archiveDirectory_->path();
  ASSERT_FALSE(archive_.empty());
}

void PackageTest::TearDown() {
  // Destroyed while the call context and the classes are still there; packages still in its table
  // end with it.
  if (service_ != nullptr) Destroy(service_);
  service_ = nullptr;
  context_.reset();
  standin::UnregisterClasses(host());
  archiveDirectory_.reset();
  HostTest::TearDown();
}

// Only a non-empty description is allocated. It is copied without a terminator and its length
// recorded.
PackageRecord* PackageTest::NewRecord(const char* description, double expiration, int32_t entries) {
  HostAllocator* a = ServiceStateOf(service_)->allocator;
  auto* record = static_cast<PackageRecord*>(HostAllocate(a, sizeof(PackageRecord), 0x2002));
  const auto length = static_cast<int32_t>(std::strlen(description));
  if (length > 0) {
    record->description = static_cast<char*>(HostAllocate(a, length, 0x2000));
    std::memcpy(record->description, description, static_cast<size_t>(length));
    record->descriptionLength = length;
  }
  record->expiration = expiration;
  record->entryCount = entries;
  return record;
}

InstanceHandle* PackageTest::NewPackage(PackageRecord* record) {
  InitRecord init{};
  init.record = record;
  InstanceHandle* package = nullptr;
  // EXPECT rather than ASSERT: on failure the package may be null, which DropCreation accepts.
  EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0u);
  DropCreation(package);
  return package;
}

// No record is set, only transport keyword, information, properties and update key, so the package
// reads itself on first use.
InstanceHandle* PackageTest::StoredPackage(const std::string& keyword, const std::string& information,
                                           ValueArray* properties, const UpdateKey* key) {
  InitRecord init{};
  init.transportKeyword = keyword.c_str();
  init.transportKeywordLength = static_cast<int32_t>(keyword.size());
  init.transportInformation = information.c_str();
  init.transportInformationLength = static_cast<int32_t>(information.size());
  init.properties = properties;
  init.updateKey = key;
  InstanceHandle* package = nullptr;
  EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0u);
  DropCreation(package);
  return package;
}

// Unlike the top-level helpers, this keeps the creation reference; tests end nested packages with
// Destroy.
InstanceHandle* PackageTest::NestedPackage(InstanceHandle* parent, PackageRecord* record) {
  InitRecord init{};
  init.container = parent;
  init.mode = kPackageNested;
  init.record = record;
  init.index = 3;
  InstanceHandle* package = nullptr;
  EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0u);
  return package;
}

void PackageTest::DropCreation(InstanceHandle* package) {
  // As the service hands a package out: the creation reference goes, the
  // service's table keeps the package.
  if (package != nullptr) AtomicCountAdd(&package->refCount, -1);
}

void PackageTest::Destroy(InstanceHandle* package) {
  ClassObject* co = package->classObject;
  co->ops->destroyInstance(co, ctx(), package);
}

std::string PackageTest::Text(InstanceHandle* package, unsigned k, StatusCode* status) {
  char* text = nullptr;
  StatusCode s = Call(package, k, &text);
  if (status != nullptr) *status = s;
  if (s != 0 || text == nullptr) return "<none>";
  std::string out(text);
  ctx()->flags |= kFlagInValueService;
  kqStringFree(ctx(), 0, text);
  ctx()->flags &= ~kFlagInValueService;
  return out;
}

PackageRecord* PackageTest::RecordOf(InstanceHandle* package) {
  PackageRecord* record = nullptr;
  EXPECT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
  return record;
}

std::string PackageTest::StorePackage(const std::string& name, const std::string& fields) {
  return StoreArchivedPackage(archive_, name, fields);
}

ValueArray* PackageTest::Strings(std::vector<std::vector<std::string>> rows) { return StringMatrix(ctx(), rows); }

void PackageTest::DestroyArray(ValueArray* array) {
  ctx()->flags |= kFlagInValueService;
  kqArrayDestroy(ctx(), 0, 2, kValueTypeString, 0, array);
  ctx()->flags &= ~kFlagInValueService;
}

// Keeps the recorder's calls to the retrieve module whose slot matches, in recorded order.
std::vector<standin::ModuleCall> PackageTest::RetrieveCalls(const std::string& slot) {
  std::vector<standin::ModuleCall> out;
  for (auto& call : standin::ModuleRecorder::Get().Calls("ZORRETAR"))
    if (call.slot == slot) out.push_back(call);
  return out;
}

}  // namespace zor::testing
