// Example of the publishing engine on the stand-in host: a package with a
// file, a data set converted to CSV, a nested package and an HTML entry is
// published to the archive stand-in and read back; then the same package
// goes to the subscribers of a channel, and the event message the event
// module received is printed with its package description.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/host_access.h"
#include "frame/transport_table.h"
#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/entry_type_names.h"
#include "platform/host/extensions.h"
#include "platform/host/standin_host.h"
#include "platform/host/status_names.h"
#include "platform/modules/module_recorder.h"
#include "publish/csv_conversion.h"
#include "publish/entry_release.h"
#include "publish/publish_request.h"

namespace fs = std::filesystem;
using zor::standin::StandInHost;

namespace {

// The package's records, made as the package model makes them: zeroed
// records (flags 0x2002) and counted texts (flags 0x2000) from the host
// allocator.
class Records {
 public:
  explicit Records(zor::HostAllocator* a) : a_(a) {}
  template <typename T>
  T* Entry(zor::PackageRecord* package, uint32_t type) {
    auto* e = static_cast<T*>(zor::HostAllocate(a_, zor::EntryRecordSize(type), 0x2002));
    e->head.entryType = type;
    e->head.flags = zor::kEntryFlagsMade;
    e->head.owner = package;
    // Appended at the package's tail, kept here for every package made.
    zor::EntryRecord*& last = tails_[package];
    (last != nullptr ? last->head.next : package->firstEntry) = reinterpret_cast<zor::EntryRecord*>(e);
    last = reinterpret_cast<zor::EntryRecord*>(e);
    ++package->entryCount;
    return e;
  }
  char* Text(const std::string& s, int32_t* length, bool terminated = false) {
    auto* p = static_cast<char*>(zor::HostAllocate(a_, static_cast<int64_t>(s.size() + (terminated ? 1 : 0)), 0x2000));
    std::memcpy(p, s.data(), s.size());
    if (terminated) p[s.size()] = '\0';
    *length = static_cast<int32_t>(s.size());
    return p;
  }
  zor::PackageRecord* Package(uint32_t id, const std::string& description) {
    auto* p = static_cast<zor::PackageRecord*>(zor::HostAllocate(a_, sizeof(zor::PackageRecord), 0x2002));
    p->packageId = id;
    p->description = Text(description, &p->descriptionLength);
    return p;
  }
  // Frees a package with its entries through the engine's entry release,
  // nested packages first.
  void Free(zor::PackageRecord* p, void* fileScope) {
    tails_.erase(p);
    for (zor::EntryRecord* e = p->firstEntry; e != nullptr;) {
      zor::EntryRecord* next = e->head.next;
      if (e->head.entryType == zor::kEntryNestedPackage) {
        auto* nested = zor::EntryAs<zor::NestedPackageEntry>(e);
        if (nested->package != nullptr) Free(nested->package, fileScope);
      }
      zor::EntryRecordRelease(a_, fileScope, e);
      e = next;
    }
    if (p->description != nullptr) zor::HostFree(a_, p->description, p->descriptionLength);
    if (p->generatedName != nullptr) zor::HostFree(a_, p->generatedName, p->generatedNameLength);
    zor::HostFree(a_, p, sizeof(zor::PackageRecord));
  }

 private:
  zor::HostAllocator* a_;
  std::map<zor::PackageRecord*, zor::EntryRecord*> tails_;  // each package's last entry
};

void RegisterClass(StandInHost& host) {
  zor::standin::TestDataSet set;
  set.library = "WORK";
  set.member = "CLASS";
  zor::standin::TestVariable name{"NAME", "Name"};
  zor::standin::TestVariable age{"AGE", "Age", true};
  set.variables = {name, age};
  set.observations = {{zor::standin::TestValue::Text("Al      "), zor::standin::TestValue::Number(42)},
                      {zor::standin::TestValue::Text("Bea     "), zor::standin::TestValue::Number(7)}};
  zor::standin::RegisterDataSet(host, std::move(set));
}

std::string Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string S(const char* p, int64_t n) { return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(n)); }

// A package: a text file, WORK.CLASS marked for CSV, an HTML page with a
// body item slot and a companion slot left empty, and a nested package.
zor::PackageRecord* MakePackage(Records& r, const fs::path& dir) {
  zor::PackageRecord* top = r.Package(7, "Quarterly class list");
  auto* notes = r.Entry<zor::FileEntry>(top, zor::kEntryTextFile);
  notes->fileName = r.Text(Write(dir / "notes.txt", "Two pupils this term.\n"), &notes->fileNameLength);
  notes->nameKind = zor::kNameKindPath;

  auto* data = r.Entry<zor::DataSetEntry>(top, zor::kEntryDataSet);
  std::memcpy(data->library, "WORK    ", 8);
  data->memberLength = 5;
  std::memcpy(data->member, "CLASS", 5);
  data->transformation = zor::kTransformationCsv;

  auto* html = r.Entry<zor::HtmlEntry>(top, zor::kEntryHtml);
  html->page.name = r.Text(Write(dir / "page.html", "<html><head></head><body>class</body></html>"),
                           &html->page.nameLength);
  html->page.nameKind = zor::kNameKindPath;
  // Slots the records code keeps for items still to come.
  int32_t unused = 0;
  html->bodyItems = reinterpret_cast<zor::HtmlFileRef**>(r.Text(std::string(16, '\0'), &unused));
  html->bodyCount = 2;
  html->companions = reinterpret_cast<zor::HtmlFileItem**>(r.Text(std::string(8, '\0'), &unused));
  html->companionCount = 1;

  zor::PackageRecord* nested = r.Package(8, "Appendix");
  auto* appendix = r.Entry<zor::FileEntry>(nested, zor::kEntryBinaryFile);
  appendix->fileName = r.Text(Write(dir / "appendix.bin", "appendix"), &appendix->fileNameLength);
  appendix->nameKind = zor::kNameKindPath;
  auto* entry = r.Entry<zor::NestedPackageEntry>(top, zor::kEntryNestedPackage);
  entry->package = nested;
  entry->nestedName = r.Text("appendix", &entry->nestedNameLength, true);
  return top;
}

struct Request {
  std::vector<const char*> names, values, destinations;
  std::vector<int32_t> nameLengths, valueLengths, destinationLengths;
  zor::PublishRequest record{};
};

void Fill(Request& q, zor::PackageRecord* p, zor::TransportTable* table, zor::HostAllocator* pool,
          const char* target, std::vector<std::pair<const char*, std::string>>& properties,
          std::vector<const char*> destinations) {
  for (auto& [name, value] : properties) {
    q.names.push_back(name);
    q.nameLengths.push_back(static_cast<int32_t>(std::strlen(name)));
    q.values.push_back(value.data());
    q.valueLengths.push_back(static_cast<int32_t>(value.size()));
  }
  for (const char* d : destinations) {
    q.destinations.push_back(d);
    q.destinationLengths.push_back(static_cast<int32_t>(std::strlen(d)));
  }
  q.record.package = p;
  q.record.table = table;
  q.record.target = target;
  q.record.targetLength = static_cast<uint32_t>(std::strlen(target));
  q.record.propertyCount = static_cast<int32_t>(q.names.size());
  q.record.propertyNames = q.names.data();
  q.record.propertyNameLengths = q.nameLengths.data();
  q.record.propertyValues = q.values.data();
  q.record.propertyValueLengths = q.valueLengths.data();
  q.record.destinationCount = static_cast<int32_t>(q.destinations.size());
  q.record.destinations = q.destinations.data();
  q.record.destinationLengths = q.destinationLengths.data();
  q.record.pool = pool;
}

}  // namespace

int main() {
  int failures = 0;
  fs::path dir = fs::temp_directory_path() / ("zor-publish-example-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    StandInHost host;
    zor::SetModuleHost(host.host());
    zor::HostAllocator* pool = host.hostAllocator().get();
    RegisterClass(host);
    Records records(pool);
    zor::PackageRecord* package = MakePackage(records, dir);

    // 1. To the archive, with the data set converted to CSV.
    zor::TransportTable table;
    zor::InitTransportTable(&table);
    std::vector<std::pair<const char*, std::string>> properties = {{"ARCHIVE_PATH", (dir / "archive").string()}};
    Request archive;
    Fill(archive, package, &table, pool, "TO_ARCHIVE", properties, {});
    archive.record.requesterMode = 1;  // as for a requester: data sets go as CSV
    char* info = nullptr;
    int64_t infoLength = 0;
    archive.record.informationText = &info;
    archive.record.informationLength = &infoLength;
    zor::StatusCode status = zor::PublishPackage(&archive.record);
    // Requester mode converts data sets to CSV as a publish to subscribers
    // does; a plain publish to the archive would keep the data-set entry.
    std::printf("publish TO_ARCHIVE in requester mode (so the data set goes as CSV): status %s\n",
                zor::standin::DescribeStatus(status).c_str());
    failures += status != 0;
    if (status == 0 && info != nullptr) {
      std::string stored(info, static_cast<size_t>(infoLength));
      std::printf("  stored as %s (package name %s)\n", fs::path(stored).filename().c_str(),
                  S(package->generatedName, package->generatedNameLength).c_str());
      zor::TransportEntry& row = table.rows[zor::kTransportArchive];
      zor::StatusCode s = zor::LoadRetrieveModule(pool, &row, nullptr);
      void* connection = nullptr;
      zor::PackageRecord* back = nullptr;
      if (s == 0) s = row.retrieve.vector.open(row.retrieve.context, &connection, info, infoLength);
      if (s == 0) s = row.retrieve.vector.retrievePackage(row.retrieve.context, connection, nullptr, &back);
      std::printf("  read back: status %s\n", zor::standin::DescribeStatus(s).c_str());
      failures += s != 0;
      if (back != nullptr) {
        for (zor::EntryRecord* e = back->firstEntry; e != nullptr; e = e->head.next) {
          std::printf("    %s entry", zor::standin::EntryTypeName(e->head.entryType).c_str());
          if (e->head.entryType == zor::kEntryTextFile || e->head.entryType == zor::kEntryBinaryFile) {
            auto* f = zor::EntryAs<zor::FileEntry>(e);
            std::string path = S(f->fileName, f->fileNameLength);
            std::string bytes = Read(path);
            std::printf(" %s, %zu bytes", fs::path(path).filename().c_str(), bytes.size());
            if (path.size() >= 4 && path.substr(path.size() - 4) == ".csv") {
              std::printf(":\n");
              for (char c : bytes)
                if (c != '\r') std::putchar(c);
              continue;
            }
          } else if (e->head.entryType == zor::kEntryNestedPackage) {
            auto* n = zor::EntryAs<zor::NestedPackageEntry>(e);
            std::printf(", package %u", n->package != nullptr ? n->package->packageId : 0u);
          }
          std::printf("\n");
        }
        row.retrieve.vector.freePackage(row.retrieve.context, back);
      }
      zor::HostFree(pool, info, infoLength + 1);
    }
    zor::UnloadTransports(&table);

    // 2. To the subscribers of a channel: the queue subscriber gets the
    // package, and the event goes out through the event queue.
    zor::standin::StoreRepository repository;
    zor::standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "class.updates", 0, "", ""}};
    repository.channels.emplace_back("CLASSES", std::move(channel));
    zor::standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
    zor::InitTransportTable(&table);
    std::vector<std::pair<const char*, std::string>> none;
    Request subscribers;
    Fill(subscribers, package, &table, pool, "TO_SUBSCRIBERS", none, {"CLASSES"});
    status = zor::PublishPackage(&subscribers.record);
    std::printf("publish TO_SUBSCRIBERS: status %s\n", zor::standin::DescribeStatus(status).c_str());
    // A warning says the package went out but its event did not.
    failures += zor::StatusFailed(status);
    bool event = false;
    for (auto& call : zor::standin::ModuleRecorder::Get().Calls("ZOREPUBQ")) {
      if (call.slot != "Publish") continue;
      std::printf("  event message:\n%s", zor::standin::IndentedXml(call.document).c_str());
      event = true;
    }
    if (!event) std::printf("  no event message was sent\n");
    zor::UnloadTransports(&table);

    records.Free(package, zor::CurrentTaskContext()->session->fileScope);
    for (auto& line : host.Finish()) {
      std::printf("host report: %s\n", line.c_str());
      ++failures;
    }
    zor::SetModuleHost(nullptr);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return failures == 0 ? 0 : 1;
}
