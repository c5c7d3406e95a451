/*
 * Implements the EngineTest fixture. SetUp makes an EntryBuilder on the pool and initialises a
 * transport table of the test's own. The Add helpers build entries and link them at the tail of a
 * package. Run copies a Publish into owned vectors, points a PublishRequest at them and calls
 * PublishPackage. TearDown unloads the transports and frees the information text and each package
 * made by NewPackage. Slots and PublishMessages turn the recorder's calls and the host's messages
 * into strings that tests compare.
 */
#include "tests/publish_engine/engine_fixture.h"

#include <cstring>

#include "frame/host_access.h"
#include "platform/host/data_sets.h"
#include "publish/csv_conversion.h"
#include "publish/entry_release.h"

namespace zor::testing {

void EngineTest::SetUp() {
  TransportTest::SetUp();
  // This replaces the null-pool builder declared in the header, now that the base SetUp has run.
  builder_ = EntryBuilder(pool());
  InitTransportTable(&table_);
}

void EngineTest::TearDown() {
  UnloadTransports(&table_);
  // The information text holds one byte past its length, so it is freed with length + 1.
  if (informationText_ != nullptr) HostFree(pool(), informationText_, informationLength_ + 1);
  // Every package from NewPackage, nested ones included, sits in packages_ and is freed here
  // exactly once.
  for (PackageRecord* p : packages_) FreePackage(p);
  TransportTest::TearDown();
}

PackageRecord* EngineTest::NewPackage(uint32_t id, const std::string& description) {
  auto* p = static_cast<PackageRecord*>(HostAllocate(pool(), sizeof(PackageRecord), 2));
  p->packageId = id;
  if (!description.empty()) p->description = builder_.Text(description, &p->descriptionLength);
  // Recorded so that TearDown frees the record even when a test never does.
  packages_.push_back(p);
  return p;
}

namespace {
void Append(PackageRecord* package, EntryRecord* entry) {
  // Walks to the last next pointer so entries keep the order they were added in; each one also
  // gets its owner set and is counted in entryCount.
  EntryRecord** tail = &package->firstEntry;
  while (*tail != nullptr) tail = &(*tail)->head.next;
  *tail = entry;
  entry->head.owner = package;
  ++package->entryCount;
}
}  // namespace

FileEntry* EngineTest::AddFile(PackageRecord* package, const std::string& path, uint32_t type) {
  auto* e = builder_.Make<FileEntry>(type);
  builder_.SetText(&e->fileName, &e->fileNameLength, path);
  e->nameKind = kNameKindPath;
  // The cast relies on every entry type starting with the common head, since Append reads
  // head.next and head.owner.
  Append(package, reinterpret_cast<EntryRecord*>(e));
  return e;
}

NestedPackageEntry* EngineTest::AddNested(PackageRecord* package, PackageRecord* nested) {
  auto* e = builder_.Make<NestedPackageEntry>(kEntryNestedPackage);
  e->package = nested;
  Append(package, reinterpret_cast<EntryRecord*>(e));
  return e;
}

DataSetEntry* EngineTest::AddClassDataSet(PackageRecord* package) {
  standin::TestDataSet set;
  set.library = "WORK";
  set.member = "CLASS";
  standin::TestVariable name;
  name.name = "NAME";
  name.label = "Name";
  standin::TestVariable age;
  age.name = "AGE";
  age.label = "Age";
  age.numeric = true;
  set.variables = {name, age};
  // The text values are padded to eight characters, and ClassRows expects that padding to survive
  // the CSV conversion.
  set.observations = {{standin::TestValue::Text("Al      "), standin::TestValue::Number(42)},
                      {standin::TestValue::Text("Bea     "), standin::TestValue::Number(7)}};
  standin::RegisterDataSet(host(), std::move(set));
  auto* e = builder_.Make<DataSetEntry>(kEntryDataSet);
  // The library is blank-padded to eight bytes, while the member is given an explicit length of 5.
  std::memcpy(e->library, "WORK    ", 8);
  e->memberLength = 5;
  std::memcpy(e->member, "CLASS", 5);
  e->transformation = kTransformationCsv;
  Append(package, reinterpret_cast<EntryRecord*>(e));
  return e;
}

std::vector<std::vector<std::string>> EngineTest::ClassRows() {
  return {{"NAME", "AGE"}, {"Name", "Age"}, {"Al      ", "42"}, {"Bea     ", "7"}};
}

void EngineTest::FreePackage(PackageRecord* package) {
  // Entries are released in the session's file scope, which is read once before the walk.
  void* scope = CurrentTaskContext(hostObject())->session->fileScope;
  for (EntryRecord* e = package->firstEntry; e != nullptr;) {
    // next is read before the release, which may free e.
    EntryRecord* next = e->head.next;
    EntryRecordRelease(pool(), scope, e);
    e = next;
  }
  if (package->description != nullptr) HostFree(pool(), package->description, package->descriptionLength);
  if (package->nameValue != nullptr) HostFree(pool(), package->nameValue, package->nameValueLength);
  if (package->generatedName != nullptr) HostFree(pool(), package->generatedName, package->generatedNameLength);
  HostFree(pool(), package, sizeof(PackageRecord));
}

StatusCode EngineTest::Run(PackageRecord* package, const Publish& publish) {
  // The Publish is copied into publish_ so that the data() pointers put into the request's arrays
  // stay valid after the caller's object is gone, until the next Run.
  publish_ = publish;
  names_.clear();
  values_.clear();
  nameLengths_.clear();
  valueLengths_.clear();
  destinations_.clear();
  destinationLengths_.clear();
  for (auto& [name, value] : publish_.properties) {
    names_.push_back(name.data());
    nameLengths_.push_back(static_cast<int32_t>(name.size()));
    values_.push_back(value.data());
    valueLengths_.push_back(static_cast<int32_t>(value.size()));
  }
  for (auto& d : publish_.destinations) {
    destinations_.push_back(d.data());
    destinationLengths_.push_back(static_cast<int32_t>(d.size()));
  }
  // The previous run's information is freed before the request is rebuilt.
  if (informationText_ != nullptr) HostFree(pool(), informationText_, informationLength_ + 1);
  informationText_ = nullptr;
  informationLength_ = 0;
  information_.clear();
  // Resetting the request clears outputs such as entryUsed that the last run left.
  request_ = PublishRequest{};
  request_.package = package;
  request_.table = &table_;
  request_.task = publish_.task;
  request_.target = publish_.target.data();
  request_.targetLength = static_cast<uint32_t>(publish_.target.size());
  request_.propertyCount = static_cast<int32_t>(names_.size());
  request_.propertyNames = names_.data();
  request_.propertyNameLengths = nameLengths_.data();
  request_.propertyValues = values_.data();
  request_.propertyValueLengths = valueLengths_.data();
  request_.destinationCount = static_cast<int32_t>(destinations_.size());
  request_.destinations = destinations_.data();
  request_.destinationLengths = destinationLengths_.data();
  request_.requesterMode = publish_.requesterMode;
  request_.skipSelfCheck = publish_.skipSelfCheck;
  request_.pool = pool();
  // Without wantInformation both output pointers stay null from the reset, and the engine makes a
  // plain Publish call.
  if (publish_.wantInformation) {
    request_.informationText = &informationText_;
    request_.informationLength = &informationLength_;
  }
  StatusCode status = PublishPackage(&request_);
  // The text is copied into information_ so that it stays readable as a std::string until the next
  // Run.
  if (informationText_ != nullptr) information_.assign(informationText_, static_cast<size_t>(informationLength_));
  return status;
}

std::vector<std::string> EngineTest::Slots() {
  std::vector<std::string> out;
  for (auto& c : recorder().Calls())
    if (c.slot != "Entry" && c.slot != "Terminate") out.push_back(c.module + "." + c.slot);
  return out;
}

std::vector<std::string> EngineTest::PublishMessages() {
  std::vector<std::string> out;
  for (auto& m : host().Messages()) {
    // Only messages of kModuleMessageSet are kept, each shown as number:arg:arg.
    if (m.set != kModuleMessageSet) continue;
    std::string line = std::to_string(m.number);
    for (auto& a : m.args) line += ":" + a;
    out.push_back(line);
  }
  return out;
}

}  // namespace zor::testing
