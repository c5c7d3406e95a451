// What building and publishing a package costs, each figure a ratio to
// what the same work costs done plainly, in the same run:
//   Publish/file/<MB>       one file published to the stand-in archive,
//                           against std::filesystem::copy_file of the file;
//   Publish/entries/<N>     N files of 1 KB published to the archive,
//                           against a loop copying the same files;
//   Csv/rows/<N>            a data set of N rows converted to CSV, against
//                           an in-process writer of the identical bytes, and
//                           against Python's csv.writer writing the same rows
//                           (csv_peer.py beside this file, a child process
//                           that lives for the row and times each of its
//                           writes); with the growth of the process's peak
//                           memory during the conversion;
//   AddFileEntry/<N>        late-bound AddFileEntry calls: the per-add cost
//                           of a package's first tenth of N entries and of
//                           another package's last tenth, added in turns;
//   Held/open_packages/<N>  N packages begun and ended through PUBCALL's
//                           routines, per package, against 1,000 packages
//                           begun and ended the same way;
//   Held/browsed_release/<N> the release of a browsed store of N packages,
//                           per package, against a store of 1,000;
//   Held/holder_end/<N>     PACKAGE_END of a package whose N nested entries
//                           hold one other package, per entry;
//   Held/nested_publish/<N> PACKAGE_PUBLISH of a package nesting N open
//                           packages, per nested package;
//   Held/copies_release/<N> the release of a package of pubobj holding N
//                           AddEntry copies of a package, per copy;
//                           each against the same work on 1,000 (the /1000
//                           rows show the reference against itself).
// The engine runs on the stand-in host with its recording off. Engine and
// references take turns at going first in every iteration; each figure is
// the median of the iterations (of the adds, for AddFileEntry). Every
// output is checked against its reference once.
//
// The 100 MB file and the 1,000,000-row data set run only when the
// environment sets ZOR_BENCH_LARGE=1, which also gives every row a fixed
// count of iterations: a brief run leaves them out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_access.h"
#include "frame/method_wrapper.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "package/records.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/call_routines.h"
#include "platform/host/data_sets.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/result_package_service_methods.h"
#include "publish/csv_conversion.h"
#include "publish/entry_release.h"
#include "publish/publish_request.h"
#include "service/service_state.h"
#include "tests/benchmarks/bench_support.h"
#include "tests/benchmarks/held_support.h"
#include "tests/support/package_inputs.h"
#include "tests/support/temp_directory.h"

namespace zor::bench {
namespace {

namespace fs = std::filesystem;
using standin::StandInHost;

bool LargeRows() {
  const char* large = std::getenv("ZOR_BENCH_LARGE");
  return large != nullptr && std::strcmp(large, "1") == 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A directory of its own under the system's temporary directory, removed
// with it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& what) : temp_("zor-bench-" + what) {
    if (temp_.path().empty()) throw std::runtime_error("no temporary directory for " + what);
  }
  const fs::path& path() const { return temp_.path(); }
  // An empty directory of that name inside, made afresh.
  fs::path Fresh(const std::string& name) const {
    fs::path p = path() / name;
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p;
  }

 private:
  testing::TempDirectory temp_;
};

// ------------------------------------------------------------------ publishing to the archive

// Packages of file entries made as the package model makes them, released
// through the engine's entry release.
class FilePackage {
 public:
  FilePackage(HostAllocator* pool, const std::vector<std::string>& paths) : pool_(pool) {
    record_ = static_cast<PackageRecord*>(HostAllocate(pool, sizeof(PackageRecord), 0x2002));
    record_->packageId = 1;
    EntryRecord* last = nullptr;
    for (const std::string& path : paths) {
      auto* file = static_cast<FileEntry*>(HostAllocate(pool, EntryRecordSize(kEntryBinaryFile), 0x2002));
      auto* entry = reinterpret_cast<EntryRecord*>(file);
      entry->head.entryType = kEntryBinaryFile;
      entry->head.flags = kEntryFlagsMade;
      entry->head.owner = record_;
      file->fileName = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(path.size()), 0x2000));
      std::memcpy(file->fileName, path.data(), path.size());
      file->fileNameLength = static_cast<int32_t>(path.size());
      file->nameKind = kNameKindPath;
      (last != nullptr ? last->head.next : record_->firstEntry) = entry;
      last = entry;
      ++record_->entryCount;
    }
  }
  ~FilePackage() {
    void* fileScope = CurrentTaskContext()->session->fileScope;
    for (EntryRecord* e = record_->firstEntry; e != nullptr;) {
      EntryRecord* next = e->head.next;
      EntryRecordRelease(pool_, fileScope, e);
      e = next;
    }
    if (record_->generatedName != nullptr) HostFree(pool_, record_->generatedName, record_->generatedNameLength);
    HostFree(pool_, record_, sizeof(PackageRecord));
  }
  FilePackage(const FilePackage&) = delete;
  FilePackage& operator=(const FilePackage&) = delete;
  PackageRecord* get() { return record_; }

 private:
  HostAllocator* pool_;
  PackageRecord* record_ = nullptr;
};

// One publish of a package to the archive at `archive`.
StatusCode PublishToArchive(HostAllocator* pool, TransportTable* table, PackageRecord* package,
                            const std::string& archive) {
  const char* name = "ARCHIVE_PATH";
  const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  const char* value = archive.c_str();
  const int32_t valueLength = static_cast<int32_t>(archive.size());
  PublishRequest request{};
  request.package = package;
  request.table = table;
  request.target = "TO_ARCHIVE";
  request.targetLength = static_cast<uint32_t>(std::strlen(request.target));
  request.propertyCount = 1;
  request.propertyNames = &name;
  request.propertyNameLengths = &nameLength;
  request.propertyValues = &value;
  request.propertyValueLengths = &valueLength;
  request.pool = pool;
  char* information = nullptr;
  int64_t informationLength = 0;
  request.informationText = &information;
  request.informationLength = &informationLength;
  StatusCode status = PublishPackage(&request);
  if (information != nullptr) HostFree(pool, information, informationLength + 1);
  return status;
}

// The bytes of every regular file under a directory, in path order.
std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = ReadFile(e.path());
  return out;
}

// Publishes the files to the archive and copies them with copy_file, in
// turns; reports both medians and their ratio.
void PublishFiles(benchmark::State& state, const std::vector<std::string>& paths, const ScratchDir& dir) {
  Host host;
  TransportTable table{};
  InitTransportTable(&table);
  std::vector<double> engine, reference;
  auto publish = [&](bool timed) {
    const fs::path archive = dir.Fresh("archive");
    FilePackage package(host.pool(), paths);
    const auto t0 = Clock::now();
    StatusCode s = PublishToArchive(host.pool(), &table, package.get(), archive.string());
    if (timed) engine.push_back(Seconds(t0));
    return s;
  };
  auto copy = [&] {
    const fs::path copies = dir.Fresh("copies");
    const auto t0 = Clock::now();
    for (const std::string& path : paths) fs::copy_file(path, copies / fs::path(path).filename());
    reference.push_back(Seconds(t0));
  };
  // The first publish loads the modules; it is checked, not timed: every
  // file is in the archive with its bytes.
  if (StatusCode s = publish(false); s != 0) {
    state.SkipWithError(("the publish failed: " + std::to_string(s)).c_str());
    UnloadTransports(&table);
    return;
  }
  {
    // The archive stores each file under its name with a number before it.
    std::map<std::string, std::string> stored;
    for (auto& [name, bytes] : FilesUnder(dir.path() / "archive")) {
      const size_t dash = name.find('-');
      if (dash != std::string::npos) stored[name.substr(dash + 1)] = std::move(bytes);
    }
    for (const std::string& path : paths) {
      auto it = stored.find(fs::path(path).filename().string());
      if (it == stored.end() || it->second != ReadFile(path)) {
        state.SkipWithError(("the archive does not hold " + path).c_str());
        UnloadTransports(&table);
        return;
      }
    }
  }
  unsigned turn = 0;
  for (auto _ : state) {
    if (turn++ % 2 == 0) {
      publish(true);
      copy();
    } else {
      copy();
      publish(true);
    }
  }
  UnloadTransports(&table);
  const double e = Median(engine), r = Median(reference);
  state.counters["ms_engine"] = e * 1e3;
  state.counters["ms_reference"] = r * 1e3;
  state.counters["ratio"] = r > 0 ? e / r : 0.0;
}

void PublishOneFile(benchmark::State& state) {
  const int64_t megabytes = state.range(0);
  ScratchDir dir("file");
  const fs::path source = dir.path() / "source.bin";
  {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream out(source, std::ios::binary);
    for (int64_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  PublishFiles(state, {source.string()}, dir);
}

void PublishManyFiles(benchmark::State& state) {
  const int64_t count = state.range(0);
  ScratchDir dir("entries");
  const fs::path sources = dir.Fresh("sources");
  std::vector<std::string> paths;
  std::string content(1024, 'x');
  for (int64_t i = 0; i < count; ++i) {
    fs::path path = sources / ("entry" + std::to_string(i) + ".txt");
    std::memcpy(content.data(), &i, sizeof i);
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    paths.push_back(path.string());
  }
  PublishFiles(state, paths, dir);
}

// ------------------------------------------------------------------ CSV

// The data set: a name, a whole number, a number with a fraction and a
// note, each row different; character values fill their variable's length
// with blanks, as a data set keeps them.
standin::TestDataSet CsvDataSet(int64_t rows) {
  standin::TestDataSet set;
  set.library = "WORK";
  set.member = "ROWS";
  set.variables = {{"NAME", "Name", false, 8}, {"AGE", "Age", true, 8}, {"SCORE", "Score", true, 8},
                   {"NOTE", "Note", false, 16}};
  set.observations.reserve(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    char name[32], note[32];
    std::snprintf(name, sizeof name, "N%-7lld", static_cast<long long>(i % 1000000));
    std::snprintf(note, sizeof note, "row %-12lld", static_cast<long long>(i));
    set.observations.push_back({standin::TestValue::Text(name),
                                standin::TestValue::Number(static_cast<double>(i % 100)),
                                standin::TestValue::Number(static_cast<double>(i % 1000) + 0.25),
                                standin::TestValue::Text(note)});
  }
  return set;
}

// The CSV text of the data set, written plainly: the same bytes the
// engine writes (checked once per run).
class PlainCsvWriter {
 public:
  explicit PlainCsvWriter(const fs::path& path) : out_(std::fopen(path.c_str(), "wb")) {}
  ~PlainCsvWriter() {
    if (out_ != nullptr) std::fclose(out_);
  }
  PlainCsvWriter(const PlainCsvWriter&) = delete;
  PlainCsvWriter& operator=(const PlainCsvWriter&) = delete;
  void Write(const standin::TestDataSet& set) {
    Line(set, [](const standin::TestVariable& v) { return v.name; });
    Line(set, [](const standin::TestVariable& v) { return v.label; });
    for (const auto& row : set.observations) {
      line_.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        if (i != 0) line_ += ',';
        if (set.variables[i].numeric) {
          double value;
          std::memcpy(&value, &row[i].bits, sizeof value);
          char text[64];
          auto [end, ec] = std::to_chars(text, text + sizeof text, value);
          line_.append(text, end);
        } else {
          line_ += row[i].text;
        }
      }
      line_ += "\r\n";
      std::fwrite(line_.data(), 1, line_.size(), out_);
    }
  }

 private:
  template <typename Cell>
  void Line(const standin::TestDataSet& set, Cell cell) {
    line_.clear();
    for (size_t i = 0; i < set.variables.size(); ++i) {
      if (i != 0) line_ += ',';
      line_ += cell(set.variables[i]);
    }
    line_ += "\r\n";
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }
  std::FILE* out_;
  std::string line_;
};

// The process's resident and peak resident memory in bytes (Linux).
int64_t StatusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n) * 1024;
  return -1;
}
// Starts the peak over from the memory resident now.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Converts the data set through the engine into a temporary host file and
// hands back its path (after `keep` saw it, the entry is released).
StatusCode ConvertThroughEngine(HostAllocator* pool, const std::function<void(const std::string&)>& keep) {
  void* fileScope = CurrentTaskContext()->session->fileScope;
  auto* dataSet = static_cast<DataSetEntry*>(HostAllocate(pool, EntryRecordSize(kEntryDataSet), 0x2002));
  auto* entry = reinterpret_cast<EntryRecord*>(dataSet);
  entry->head.entryType = kEntryDataSet;
  entry->head.flags = kEntryFlagsMade;
  std::memcpy(dataSet->library, "WORK    ", 8);
  dataSet->memberLength = 4;
  std::memcpy(dataSet->member, "ROWS", 4);
  dataSet->transformation = kTransformationCsv;
  EntryRecord* csv = nullptr;
  StatusCode s = ConvertDataSetToCsvEntry(pool, fileScope, entry, &csv);
  if (s == 0 && csv != nullptr && keep) {
    auto* file = EntryAs<FileEntry>(csv);
    char path[4096];
    int32_t length = sizeof path;
    if (kqFileNamePathGet(path, &length, file->tempFileRef, 8, nullptr, nullptr) == 0)
      keep(std::string(path, static_cast<size_t>(length)));
  }
  if (csv != nullptr) EntryRecordRelease(pool, fileScope, csv);
  EntryRecordRelease(pool, fileScope, entry);
  return s;
}

// Python's csv.writer writing the same rows, in a child process that lives
// as long as this object: it makes the rows once, then writes them to a
// file whenever asked and answers the seconds the writing took, so that its
// batches take turns with the engine's in the same run.
class PythonPeer {
 public:
  explicit PythonPeer(int64_t rows) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0) return;
    if (::pipe(fromChild) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    const std::string count = std::to_string(rows);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[0]);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      ::execl(ZOR_PYTHON3, ZOR_PYTHON3, ZOR_CSV_PEER, count.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
    char line[64] = {};
    ready_ = pid_ > 0 && in_ != nullptr && out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr &&
             std::strncmp(line, "ready", 5) == 0;
  }
  ~PythonPeer() {
    if (in_ != nullptr) std::fclose(in_);  // its input ends: it leaves
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // Writes the rows to the file: the seconds it took, or -1.
  double Write(const fs::path& path) {
    if (!ready_) return -1;
    char line[64] = {};
    if (std::fprintf(in_, "%s\n", path.c_str()) < 0 || std::fflush(in_) != 0 ||
        std::fgets(line, sizeof line, out_) == nullptr) {
      ready_ = false;
      return -1;
    }
    return std::atof(line);
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  bool ready_ = false;
};

void CsvRows(benchmark::State& state) {
  const int64_t rows = state.range(0);
  ScratchDir dir("csv");
  Host host;
  const standin::TestDataSet set = CsvDataSet(rows);
  standin::RegisterDataSet(host.get(), set);
  const standin::TestDataSet* rowsToWrite = &set;
  PythonPeer python(rows);

  // Checked once: the engine's bytes, the plain writer's and Python's agree.
  std::string engineBytes;
  StatusCode s = ConvertThroughEngine(host.pool(), [&](const std::string& path) { engineBytes = ReadFile(path); });
  if (s != 0) {
    state.SkipWithError(("the conversion failed: " + std::to_string(s)).c_str());
    return;
  }
  const fs::path plain = dir.path() / "plain.csv";
  { PlainCsvWriter(plain).Write(*rowsToWrite); }
  const fs::path peer = dir.path() / "peer.csv";
  if (engineBytes != ReadFile(plain)) {
    state.SkipWithError("the plain writer's bytes differ from the engine's");
    return;
  }
  if (python.Write(peer) < 0 || ReadFile(peer) != engineBytes) {
    state.SkipWithError("Python's bytes differ from the engine's (or the peer failed)");
    return;
  }

  // The growth of the peak memory over one conversion alone.
  engineBytes = std::string();
  const int64_t residentBefore = StatusField("VmRSS:");
  ResetPeakMemory();
  ConvertThroughEngine(host.pool(), nullptr);
  const int64_t peakGrowth = StatusField("VmHWM:") - residentBefore;

  // The engine, the plain writer and Python take turns at going first.
  std::vector<double> engine, reference, pythonTimes;
  auto convert = [&] {
    const auto t0 = Clock::now();
    ConvertThroughEngine(host.pool(), nullptr);
    engine.push_back(Seconds(t0));
  };
  auto write = [&] {
    const auto t0 = Clock::now();
    { PlainCsvWriter(plain).Write(*rowsToWrite); }
    reference.push_back(Seconds(t0));
  };
  bool peerFailed = false;
  auto writePython = [&] {
    const double seconds = python.Write(peer);
    if (seconds < 0) peerFailed = true;
    else pythonTimes.push_back(seconds);
  };
  const std::function<void()> parties[3] = {convert, write, writePython};
  unsigned turn = 0;
  for (auto _ : state) {
    const unsigned first = turn++ % 3;
    for (unsigned p = 0; p < 3; ++p) parties[(first + p) % 3]();
  }
  if (peerFailed) {
    state.SkipWithError("Python's peer failed");
    return;
  }
  const double e = Median(engine), r = Median(reference), py = Median(pythonTimes);
  state.counters["ms_engine"] = e * 1e3;
  state.counters["ms_reference"] = r * 1e3;
  state.counters["ratio"] = r > 0 ? e / r : 0.0;
  state.counters["ms_python"] = py * 1e3;
  state.counters["ratio_python"] = py > 0 ? e / py : 0.0;
  state.counters["peak_growth_MB"] = static_cast<double>(peakGrowth) / (1 << 20);
}

// ------------------------------------------------------------------ AddFileEntry, late-bound

// The object a member handed back, released by the client.
InterfaceInstance* Returned(VARIANT& v) {
  return v.vt == VT_DISPATCH ? static_cast<InterfaceInstance*>(v.pdispVal) : nullptr;
}

void AddFileEntries(benchmark::State& state) {
  const int64_t count = state.range(0);
  ScratchDir dir("add");
  const fs::path file = dir.path() / "entry.txt";
  std::ofstream(file) << "an entry\n";
  const std::string narrow = file.string();
  const std::u16string wide(narrow.begin(), narrow.end());

  HostWithClasses started;
  if (!started.Ready(state)) return;
  CallContext* ctx = started.classes.context();
  InstanceHandle* service = started.classes.service();

  // Two packages a repetition: the second is first filled to nine tenths
  // of n untimed; then the first package's first tenth and the second's
  // last tenth are added in turns, each add timed on its own, so that both
  // tenths see the same moments of the shared machine. Each tenth's cost
  // is the median of its adds over all repetitions: a scheduler's outlier
  // is one add among many, not a part of a mean.
  std::vector<double> first, last;
  const int64_t tenth = count / 10;
  bool failed = false;
  {
    standin::LateBoundObject serviceCom(service);
    auto newPackage = [&]() -> InterfaceInstance* {
      VARIANT v;
      VariantInit(&v);
      if (serviceCom.Invoke(0, u"CreateResultPackage",
                            {standin::variant::Text(u"many files"), standin::variant::Text(u""),
                             standin::variant::Missing()},
                            &v) != kS_OK)
        return nullptr;
      return Returned(v);
    };
    // One AddFileEntry: its seconds, or -1 when it failed.
    auto add = [&](standin::LateBoundObject& packageCom) {
      VARIANT entry;
      VariantInit(&entry);
      const auto t0 = Clock::now();
      HRESULT hr = packageCom.Invoke(
          0, u"AddFileEntry",
          {standin::variant::Text(u"a file"), standin::variant::Text(u""), standin::variant::Integer(1),
           standin::variant::Text(wide.c_str()), standin::variant::Boolean(true),
           standin::variant::Text(u"text/plain")},
          &entry);
      const double seconds = Seconds(t0);
      if (hr != kS_OK || Returned(entry) == nullptr) return -1.0;
      InterfaceInstanceReleaseCall(Returned(entry), ctx);
      return seconds;
    };
    first.reserve(static_cast<size_t>(tenth) * 16);
    last.reserve(static_cast<size_t>(tenth) * 16);
    unsigned turn = 0;
    for (auto _ : state) {
      InterfaceInstance* early = newPackage();
      InterfaceInstance* late = early != nullptr ? newPackage() : nullptr;
      failed = late == nullptr;
      if (!failed) {
        standin::LateBoundObject earlyCom(early->compRef), lateCom(late->compRef);
        for (int64_t i = 0; i < count - tenth && !failed; ++i) failed = add(lateCom) < 0;
        for (int64_t i = 0; i < tenth && !failed; ++i) {
          const bool earlyFirst = turn++ % 2 == 0;
          const double a = add(earlyFirst ? earlyCom : lateCom);
          const double b = add(earlyFirst ? lateCom : earlyCom);
          failed = a < 0 || b < 0;
          first.push_back(earlyFirst ? a : b);
          last.push_back(earlyFirst ? b : a);
        }
      }
      if (early != nullptr) InterfaceInstanceReleaseCall(early, ctx);
      if (late != nullptr) InterfaceInstanceReleaseCall(late, ctx);
      if (failed) break;
    }
  }
  if (failed) {
    state.SkipWithError("a call failed");
    return;
  }
  const double f = Median(first), l = Median(last);
  state.counters["us_first_tenth"] = f * 1e6;
  state.counters["us_last_tenth"] = l * 1e6;
  state.counters["ratio_last_first"] = f > 0 ? l / f : 0.0;
}

// ---------------------------------------------------------------- what is held
// n packages begun and then ended through PUBCALL's routines, as a
// host-language program calls them: begun in order, ended every other one
// from the first and then the rest from the last, so that ends come from
// both ends of the open list and from its middle.
void OpenPackages(benchmark::State& state) {
  const int64_t count = state.range(0);
  Host host;
  if (standin::LoadRoutineModule(host.get(), "PUBCALL ") == nullptr) {
    state.SkipWithError("PUBCALL could not be loaded");
    return;
  }
  CallerContext* caller = standin::NewCaller(host.get());
  bool failed = false;
  // Seconds to begin and end n packages, or -1 when a call failed.
  auto run = [&](int64_t n) {
    std::vector<standin::RoutineArgument> begin = {
        standin::RoutineArgument::NumberVariable(), standin::RoutineArgument::Text("package"),
        standin::RoutineArgument::Text(""), standin::RoutineArgument::NumberVariable()};
    std::vector<standin::RoutineArgument> end = {standin::RoutineArgument::Number(0),
                                                 standin::RoutineArgument::NumberVariable()};
    std::vector<double> ids;
    ids.reserve(static_cast<size_t>(n));
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      if (standin::CallRoutine(host.get(), caller, 0, "PACKAGE_BEGIN", begin) != 0 || begin[3].number != 0)
        return -1.0;
      ids.push_back(begin[0].number);
    }
    auto endOne = [&](double id) {
      end[0].number = id;
      return standin::CallRoutine(host.get(), caller, 0, "PACKAGE_END", end) == 0 && end[1].number == 0;
    };
    for (size_t i = 0; i < ids.size(); i += 2)
      if (!endOne(ids[i])) return -1.0;
    for (size_t i = ids.size() - ids.size() % 2; i > 0; i -= 2)
      if (!endOne(ids[i - 1])) return -1.0;
    return Seconds(t0);
  };
  std::vector<double> own, reference;
  failed = !TimeInTurns(state, [&](bool ownRun) { return run(ownRun ? count : kHeldReference); }, &own, &reference);
  standin::EndCaller(host.get(), caller);
  if (failed) {
    state.SkipWithError("a routine failed");
    return;
  }
  ReportPerThing(state, own, reference, count);
}

// A stored package of n packages: the top one and n - 1 nested packages
// side by side below it, as the stand-in archive stores them.
void StoreWide(const fs::path& dir, int64_t count) {
  auto field = [](const std::string& key, const std::string& value) {
    return key + " " + std::to_string(value.size()) + ":" + value + "\n";
  };
  fs::create_directories(dir);
  std::string top = "ZORPACKAGE 1\n" + field("package", "") + field("description", "wide");
  for (int64_t i = 1; i < count; ++i) {
    const std::string name = "nested-" + std::to_string(i);
    top += field("entry", "1") + field("package", name);
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "package.zor", std::ios::binary)
        << "ZORPACKAGE 1\n" << field("package", "") << field("description", name);
  }
  std::ofstream(dir / "package.zor", std::ios::binary) << top;
}

// The release of a browsed store of n packages: the browsed package is
// closed, which gives its records back to the archive's retrieve module
// that frees them, and its object released. Only the release is timed.
void BrowsedRelease(benchmark::State& state) {
  const int64_t count = state.range(0);
  ScratchDir dir("held");
  const fs::path wide = dir.path() / "wide";
  const fs::path small = dir.path() / "reference";
  StoreWide(wide, count);
  StoreWide(small, kHeldReference);
  HostWithClasses started;
  if (!started.Ready(state)) return;
  CallContext* ctx = started.classes.context();
  bool failed = false;
  std::vector<double> own, reference;
  {
    InstanceHandle* service = started.classes.service();
    // The service's BrowseResultPackage through its method wrapper.
    using Browse = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t, uint64_t, uint64_t);
    const auto browse = reinterpret_cast<Browse>(
        service->classObject->wrappers[result_package_service_methods::kBrowseResultPackage]);
    // The module reads the nested packages one at a time, as the browse
    // asks for them, rather than the whole tree at once.
    ValueArray* properties = testing::StringMatrix(ctx, {{"LOAD_NESTED", "NO"}});
    // Seconds to release the browsed store, or -1 when the browse failed.
    auto run = [&](const fs::path& store) {
      const std::string path = store.string();
      void* browsed = nullptr;
      const StatusCode status =
          browse(service, ctx, reinterpret_cast<uint64_t>("ARCHIVE"), reinterpret_cast<uint64_t>(path.c_str()),
                 reinterpret_cast<uint64_t>(properties), reinterpret_cast<uint64_t>(&browsed));
      if (status != 0 || browsed == nullptr) {
        std::fprintf(stderr, "browse of %s: %08x\n", path.c_str(), static_cast<unsigned>(status));
        return -1.0;
      }
      // Closed, the package gives its records back; released, it goes.
      auto* interface = static_cast<InterfaceInstance*>(browsed);
      InstanceHandle* package = interface->compRef;
      using Close = StatusCode (*)(InstanceHandle*, CallContext*);
      const auto close = reinterpret_cast<Close>(package->classObject->wrappers[result_package_methods::kClose]);
      const auto t0 = Clock::now();
      const StatusCode closed = close(package, ctx);
      InterfaceInstanceReleaseCall(interface, ctx);
      return closed == 0 ? Seconds(t0) : -1.0;
    };
    failed = !TimeInTurns(state, [&](bool ownRun) { return run(ownRun ? wide : small); }, &own, &reference);
    ValueServiceScope scope(ctx);
    kqArrayDestroy(ctx, 0, 2, kValueTypeString, 0, properties);
  }
  if (failed) {
    state.SkipWithError("a browse failed");
    return;
  }
  ReportPerThing(state, own, reference, count);
}

// PUBCALL's and ZORADDEN's routines as a host-language program calls them,
// on one caller; a routine that fails or answers a nonzero rc fails the row.
class Routines {
 public:
  explicit Routines(StandInHost& host) : host_(host) {
    ready_ = standin::LoadRoutineModule(host, "PUBCALL ") != nullptr &&
             standin::LoadRoutineModule(host, "ZORADDEN") != nullptr;
    caller_ = standin::NewCaller(host);
  }
  ~Routines() { standin::EndCaller(host_, caller_); }
  Routines(const Routines&) = delete;
  Routines& operator=(const Routines&) = delete;
  bool ready() const { return ready_; }

  // The new package's id, or -1.
  double Begin() {
    std::vector<standin::RoutineArgument> args = {
        standin::RoutineArgument::NumberVariable(), standin::RoutineArgument::Text("package"),
        standin::RoutineArgument::Text(""), standin::RoutineArgument::NumberVariable()};
    return Call("PACKAGE_BEGIN", args, 3) ? args[0].number : -1.0;
  }
  bool End(double id) {
    std::vector<standin::RoutineArgument> args = {standin::RoutineArgument::Number(id),
                                                  standin::RoutineArgument::NumberVariable()};
    return Call("PACKAGE_END", args, 1);
  }
  bool Nest(double id, double nested) {
    std::vector<standin::RoutineArgument> args = {standin::RoutineArgument::Number(id),
                                                  standin::RoutineArgument::Number(nested),
                                                  standin::RoutineArgument::NumberVariable()};
    return Call("ZOR_ADD_NESTED", args, 2);
  }
  bool Publish(double id) {
    std::vector<standin::RoutineArgument> args = {
        standin::RoutineArgument::Number(id), standin::RoutineArgument::Text("TO_QUEUE"),
        standin::RoutineArgument::NumberVariable(), standin::RoutineArgument::Text(""),
        standin::RoutineArgument::Text("destination")};
    return Call("PACKAGE_PUBLISH", args, 2);
  }

 private:
  bool Call(const char* name, std::vector<standin::RoutineArgument>& args, size_t rc) {
    return standin::CallRoutine(host_, caller_, 0, name, args) == 0 && args[rc].number == 0;
  }
  StandInHost& host_;
  CallerContext* caller_ = nullptr;
  bool ready_ = false;
};

// A row over PUBCALL's and ZORADDEN's routines: `run` answers the seconds
// of the row's timed work on n things, or -1 when a routine failed. With
// `kept`, the row holds one more reference to that module's image for its
// length: a routine that loads the module by name and unloads it again
// (a publish its transport) then does not have the loader map and relocate
// it afresh each time (the host still enters it on every load), a cost
// per call that would hide the cost per thing, in the reference most.
void RoutinesRow(benchmark::State& state, const std::function<double(Routines&, int64_t)>& run,
                 const char* kept = nullptr) {
  const int64_t count = state.range(0);
  Host host;
  Routines routines(host.get());
  void* image = nullptr;
  if (kept != nullptr) {
    const std::string path = host.get().moduleDir() + "/" + StandInHost::ModuleFileName(kept);
    image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!routines.ready() || (kept != nullptr && image == nullptr)) {
    state.SkipWithError("a module could not be loaded");
    if (image != nullptr) dlclose(image);
    return;
  }
  std::vector<double> own, reference;
  const bool timed =
      TimeInTurns(state, [&](bool ownRun) { return run(routines, ownRun ? count : kHeldReference); }, &own, &reference);
  if (image != nullptr) dlclose(image);
  if (!timed) {
    state.SkipWithError("a routine failed");
    return;
  }
  ReportPerThing(state, own, reference, count);
}

// One package held by n nested entries of one holder (ZOR_ADD_NESTED);
// the holder ended through PACKAGE_END, which takes each entry off the
// held package's chain of holders. Only the end is timed, per entry.
void HolderEnd(benchmark::State& state) {
  RoutinesRow(state, [](Routines& routines, int64_t n) {
    const double held = routines.Begin();
    const double holder = routines.Begin();
    if (held < 0 || holder < 0) return -1.0;
    for (int64_t i = 0; i < n; ++i)
      if (!routines.Nest(holder, held)) return -1.0;
    const double t0 = ThreadSeconds();
    const bool ended = routines.End(holder);
    const double seconds = ThreadSeconds() - t0;
    return ended && routines.End(held) ? seconds : -1.0;
  });
}

// A package nesting n distinct open packages, published through
// PACKAGE_PUBLISH to the stand-in queue: the publish first checks that
// every nested package is still open. Only the publish is timed, per
// nested package.
void NestedPublish(benchmark::State& state) {
  RoutinesRow(state, [](Routines& routines, int64_t n) {
    const double holder = routines.Begin();
    if (holder < 0) return -1.0;
    std::vector<double> nested;
    nested.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      nested.push_back(routines.Begin());
      if (nested.back() < 0 || !routines.Nest(holder, nested.back())) return -1.0;
    }
    const double t0 = ThreadSeconds();
    const bool published = routines.Publish(holder);
    const double seconds = ThreadSeconds() - t0;
    bool ended = routines.End(holder);
    for (double id : nested) ended = routines.End(id) && ended;
    return published && ended ? seconds : -1.0;
  }, "ZORPUBQ ");
}

// A package of pubobj holding n AddEntry copies of another package, made
// through the service's and the package's method wrappers as a COM client
// calls them; its release gives every copy back through the service's
// tracking table. Only the release is timed, per copy.
void CopiesRelease(benchmark::State& state) {
  const int64_t count = state.range(0);
  HostWithClasses started;
  if (!started.Ready(state)) return;
  CallContext* ctx = started.classes.context();
  InstanceHandle* service = started.classes.service();
  using Create = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t, uint64_t, uint64_t);
  const auto create = reinterpret_cast<Create>(
      service->classObject->wrappers[result_package_service_methods::kCreateResultPackage]);
  auto newPackage = [&](const char* description) -> InterfaceInstance* {
    void* made = nullptr;
    const StatusCode status = create(service, ctx, reinterpret_cast<uint64_t>(description),
                                     reinterpret_cast<uint64_t>(""), 0, reinterpret_cast<uint64_t>(&made));
    return status == 0 ? static_cast<InterfaceInstance*>(made) : nullptr;
  };
  // The copies the service's table holds.
  auto TrackedCopies = [&] {
    TrackingTable* table = StateOf(service->component)->table;
    int64_t n = 0;
    for (TrackedItem* i = TrackerNext(table, kTrackNestedPackage, nullptr); i != nullptr;
         i = TrackerNext(table, kTrackNestedPackage, i))
      ++n;
    return n;
  };
  InterfaceInstance* source = newPackage("source");
  if (source == nullptr) {
    state.SkipWithError("no package could be made");
    return;
  }
  // Seconds to release a package holding n copies of the source, or -1.
  auto run = [&](int64_t n) {
    InterfaceInstance* holder = newPackage("holder");
    if (holder == nullptr) return -1.0;
    InstanceHandle* package = holder->compRef;
    using Add = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
    const auto add = reinterpret_cast<Add>(package->classObject->wrappers[result_package_methods::kAddEntry]);
    bool added = true;
    for (int64_t i = 0; i < n && added; ++i) {
      void* copy = nullptr;
      added = add(package, ctx, reinterpret_cast<uint64_t>(source), reinterpret_cast<uint64_t>(&copy)) == 0 &&
              copy != nullptr;
      if (copy != nullptr) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(copy), ctx);
    }
    // The client lets go of the holder; the host ends it with a reference
    // of its own, as its copies keep it otherwise.
    InterfaceInstanceReleaseCall(holder, ctx);
    AtomicCountAdd(&package->refCount, 1);
    const double t0 = ThreadSeconds();
    const StatusCode ended = ClassObjectDestroyInstance(ctx, package);
    const double seconds = ThreadSeconds() - t0;
    // Every copy went with it.
    return added && ended == 0 && TrackedCopies() == 0 ? seconds : -1.0;
  };
  std::vector<double> own, reference;
  const bool timed =
      TimeInTurns(state, [&](bool ownRun) { return run(ownRun ? count : kHeldReference); }, &own, &reference);
  InterfaceInstanceReleaseCall(source, ctx);
  if (!timed) {
    state.SkipWithError("a copy failed");
    return;
  }
  ReportPerThing(state, own, reference, count);
}

// A full run (ZOR_BENCH_LARGE=1) gives every row a fixed count of
// iterations, enough that no single slow one moves its median (the time a
// row takes does not decide how often it runs); a brief run lets the
// minimum time decide.
const bool kRegistered = [] {
  const bool large = LargeRows();
  struct Row {
    const char* name;
    void (*run)(benchmark::State&);
    int64_t arg;
    int64_t iterations;  // in a full run
    bool largeOnly;
    // In a brief run too (0: the minimum time decides): a row whose
    // iteration is long and whose own timing leaves its set-up out.
    int64_t briefIterations = 0;
  };
  const Row rows[] = {
      {"Publish/file_MB", PublishOneFile, 1, 301, false},     {"Publish/file_MB", PublishOneFile, 10, 101, false},
      {"Publish/file_MB", PublishOneFile, 100, 21, true},     {"Publish/entries", PublishManyFiles, 1000, 21, false},
      {"Publish/entries", PublishManyFiles, 10000, 9, false}, {"Csv/rows", CsvRows, 10000, 101, false},
      {"Csv/rows", CsvRows, 100000, 21, false},               {"Csv/rows", CsvRows, 1000000, 9, true},
      {"AddFileEntry/late_bound", AddFileEntries, 1000, 21, false},
      {"AddFileEntry/late_bound", AddFileEntries, 10000, 9, false},
      {"Held/open_packages", OpenPackages, 10000, 21, false},
      {"Held/open_packages", OpenPackages, 100000, 9, false, 1},
      {"Held/browsed_release", BrowsedRelease, 10000, 9, false, 1},
      {"Held/browsed_release", BrowsedRelease, 100000, 5, true},
      {"Held/holder_end", HolderEnd, 1000, 21, false},
      {"Held/holder_end", HolderEnd, 10000, 21, false},
      {"Held/holder_end", HolderEnd, 100000, 9, false, 5},
      {"Held/nested_publish", NestedPublish, 1000, 21, false},
      {"Held/nested_publish", NestedPublish, 10000, 21, false},
      {"Held/nested_publish", NestedPublish, 100000, 9, false, 5},
      {"Held/copies_release", CopiesRelease, 1000, 21, false},
      {"Held/copies_release", CopiesRelease, 10000, 9, false},
      {"Held/copies_release", CopiesRelease, 100000, 5, false, 3},
  };
  for (const Row& row : rows) {
    if (row.largeOnly && !large) continue;
    auto* b = benchmark::RegisterBenchmark(row.name, row.run)->Arg(row.arg);
    if (large) {
      b->Iterations(row.iterations);
    } else if (row.briefIterations > 0) {
      b->Iterations(row.briefIterations);
    }
  }
  return true;
}();

}  // namespace
}  // namespace zor::bench

int main(int argc, char** argv) { return zor::bench::RunBenchmarks(argc, argv); }
