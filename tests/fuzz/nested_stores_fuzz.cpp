// Fuzz target of stores whose nested packages lie: a COM client browses,
// through the service (BrowseResultPackage, transport ARCHIVE; PUBSVC,
// PUBOBJ and PUBHTML loaded by name), a stored package whose nested
// packages the input writes: a few packages with ids from a small set (so
// ids repeat, or are absent), each naming others of the store (itself, one
// that names it back, one above it), packages that are not stored, and
// chains deep past the nesting bound. The archive reads one level per load
// or a whole tree. The browse runs with LOAD_NESTED YES and NO (now and
// then a property row of the input's own words); the browsed package is
// then listed, searched by dependency, copied into a new package,
// published to a channel's subscribers (a data set among the entries
// converted to CSV) and closed, as is the copy.
//
// What must hold:
// - every call answers, each within the bounded work the test's time limit
//   stands for;
// - a store that never ends (a package named again below itself, by its
//   directory) is never browsed and copied both without a failure;
// - a store that is whole (every package named is stored), ends, repeats
//   no id along a path and nests within the bound, counted by paths and as
//   the browse counts a package met again by its id, is browsed and copied;
// - a store that names a package the archive cannot load (one that is not
//   stored), or nests past the bound, on a path the browse walks, is
//   refused with a status: the browse hands out no package (it never skips
//   the package and succeeds);
// - once the client lets go, the host's, the task's and the module
//   objects' memory hold what they held before and the host has nothing to
//   report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/data_sets.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "platform/ole/ole.h"
#include "tests/fuzz/com_client.h"
#include "tests/fuzz/scratch_directory.h"

namespace {

using namespace zor;
namespace fs = std::filesystem;

constexpr int kNestingBound = 256;
constexpr const char* kChannel = "deep";

// A stored package of the model: its id (0: none) and the packages its
// nested entries name, by index (-1: a package that is not stored).
struct ModelPackage {
  uint32_t id = 0;
  std::vector<int> names;
  bool dataSet = false;
};

std::string Dir(int index) { return index < 0 ? "missing" : "p" + std::to_string(index); }

// What the model's store is, walked from package 0 by paths.
struct StoreShape {
  bool cycle = false;        // a package named again below itself
  bool missing = false;      // a package named that is not stored
  bool repeatedId = false;   // an id met twice on one path
  int depth = 0;             // the deepest path's nesting
  bool walked = true;        // the walk by paths stayed small enough to tell
};

void Shape(const std::vector<ModelPackage>& store, int at, std::vector<int>& path, std::vector<uint32_t>& ids,
           StoreShape& shape, long& budget) {
  if (--budget < 0) {
    shape.walked = false;
    return;
  }
  shape.depth = std::max(shape.depth, static_cast<int>(path.size()) - 1);
  for (const int next : store[static_cast<size_t>(at)].names) {
    if (next < 0) {
      shape.missing = true;
      continue;
    }
    if (std::find(path.begin(), path.end(), next) != path.end()) {
      shape.cycle = true;
      continue;
    }
    const uint32_t id = store[static_cast<size_t>(next)].id;
    if (id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end()) shape.repeatedId = true;
    path.push_back(next);
    ids.push_back(id);
    Shape(store, next, path, ids, shape, budget);
    path.pop_back();
    ids.pop_back();
    if (!shape.walked) return;
  }
}

// The levels below package `at` as the browse counts them: a package of
// an id met before counts the levels below the first package of that id
// (the browse takes one id for one package, which a store giving one id to
// packages of other shapes belies); a package named below itself is not
// followed. -1 once the walk passed its budget.
int BrowseLevels(const std::vector<ModelPackage>& store, int at, std::vector<int>& path,
                 std::map<uint32_t, int>& levelsOfId, long& budget) {
  if (--budget < 0) return -1;
  int levels = 0;
  for (const int next : store[static_cast<size_t>(at)].names) {
    if (next < 0 || std::find(path.begin(), path.end(), next) != path.end()) continue;
    const uint32_t id = store[static_cast<size_t>(next)].id;
    int below = 0;
    if (auto walked = levelsOfId.find(id); id != 0 && walked != levelsOfId.end()) {
      below = walked->second;
    } else {
      path.push_back(next);
      below = BrowseLevels(store, next, path, levelsOfId, budget);
      path.pop_back();
      if (below < 0) return -1;
      if (id != 0) levelsOfId.emplace(id, below);
    }
    levels = std::max(levels, below + 1);
  }
  return levels;
}

// The input's store: packages p0..pN beside each other, each naming others
// by a relative path; now and then a chain of packages deep past the bound.
std::vector<ModelPackage> WriteStore(FuzzedDataProvider& data, const fs::path& root) {
  std::vector<ModelPackage> store(data.ConsumeIntegralInRange<size_t>(1, 8));
  for (ModelPackage& p : store) {
    p.id = data.ConsumeIntegralInRange<uint32_t>(0, 4);
    // Now and then a package that is not stored: a store naming one is
    // refused wherever it is read, so most names are of stored ones.
    for (size_t n = data.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
      const int name = data.ConsumeIntegralInRange<int>(0, static_cast<int>(store.size()) - 1);
      p.names.push_back(data.ConsumeIntegralInRange<int>(0, 7) == 0 ? -1 : name);
    }
    p.dataSet = data.ConsumeBool();
  }
  // A chain: the last package names a run of new ones, each the next.
  if (data.ConsumeIntegralInRange<int>(0, 3) == 0) {
    const int length = data.ConsumeIntegralInRange<int>(1, kNestingBound + 20);
    const bool ids = data.ConsumeBool();
    int previous = static_cast<int>(store.size()) - 1;
    for (int i = 0; i < length; ++i) {
      store.push_back(ModelPackage{ids ? 100u + static_cast<uint32_t>(i) : 0u, {}, false});
      store[static_cast<size_t>(previous)].names.push_back(static_cast<int>(store.size()) - 1);
      previous = static_cast<int>(store.size()) - 1;
    }
  }
  for (size_t i = 0; i < store.size(); ++i) {
    const ModelPackage& p = store[i];
    std::string text = "ZORPACKAGE 1\npackage 0:\n";
    auto field = [&text](const std::string& key, const std::string& value) {
      text += key + " " + std::to_string(value.size()) + ":" + value + "\n";
    };
    if (p.id != 0) field("id", std::to_string(p.id));
    field("description", Dir(static_cast<int>(i)));
    for (const int name : p.names) {
      field("entry", "1");
      // Itself as ".", the others as siblings.
      field("package", name == static_cast<int>(i) ? "." : "../" + Dir(name));
    }
    if (p.dataSet) {
      field("entry", "3");
      field("dependency", "table");
      field("library", "WORK");
      field("member", "CLASS");
      field("transformation", "1");
    }
    fs::create_directories(root / Dir(static_cast<int>(i)));
    std::ofstream(root / Dir(static_cast<int>(i)) / "package.zor", std::ios::binary) << text;
  }
  return store;
}

class Client {
 public:
  explicit Client(fuzz::ComClient& client) : client_(client) {}

  InterfaceInstance* Browse(const fs::path& top, const std::u16string& property, const std::u16string& value) {
    SAFEARRAY* array = standin::StringSafeArray({{property.c_str(), value.c_str()}});
    VARIANT made;
    VariantInit(&made);
    const HRESULT hr = client_.serviceObject().Invoke(
        0, u"BrowseResultPackage",
        {standin::variant::Text(u"ARCHIVE"), standin::variant::Text(top.u16string().c_str()),
         standin::variant::StringArray(array)},
        &made);
    if (hr != kS_OK || made.vt != VT_DISPATCH) {
      client_.Settle(&made);
      return nullptr;
    }
    return static_cast<InterfaceInstance*>(made.pdispVal);
  }

  HRESULT Call(InterfaceInstance* target, const char16_t* name, std::vector<VARIANT> arguments) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(target->compRef, 0, name, std::move(arguments), &r);
    client_.Settle(&r);
    return hr;
  }

  HRESULT AddEntry(InterfaceInstance* copy, InterfaceInstance* source) {
    VARIANT handle;
    VariantInit(&handle);
    handle.vt = VT_DISPATCH;
    handle.pdispVal = source;
    return Call(copy, u"AddEntry", {handle});
  }

  HRESULT List(InterfaceInstance* package) {
    SAFEARRAY* arrays[3] = {};
    const HRESULT hr = Call(package, u"ListEntries",
                            {standin::variant::Text(u""), standin::variant::ArrayOutput(&arrays[0], VT_I4),
                             standin::variant::ArrayOutput(&arrays[1], VT_BSTR),
                             standin::variant::ArrayOutput(&arrays[2], VT_I4)});
    for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
    return hr;
  }

  HRESULT PublishToSubscribers(InterfaceInstance* package) {
    return Call(package, u"Publish",
                {standin::variant::Text(u"TO_SUBSCRIBERS"), standin::variant::Missing(),
                 standin::variant::Texts({u"deep"})});
  }

 private:
  fuzz::ComClient& client_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  static const testing::TempDirectory* const scratchDirectory = fuzz::NewScratchDirectory("nested");
  const fs::path& scratch = scratchDirectory->path();
  fuzz::ComClient& client = fuzz::ComClient::Shared();
  // The recorder starts each input afresh: its calls, scripts and the
  // channel's subscribers.
  auto subscribers = [] {
    standin::ModuleRecorder::Get().Reset();
    standin::StoreRepository repository;
    standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "q.deep", 0, "", ""}};
    repository.channels.emplace_back(kChannel, std::move(channel));
    standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
  };
  static const fuzz::ComClient::LiveBlocks kept = [&] {
    standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}}, {}};
    table.observations = {{standin::TestValue::Text("Alfred")}};
    standin::RegisterDataSet(client.host(), table);
    subscribers();
    // A first store browsed, copied, published and let go: what the host
    // and the modules cache stays.
    fs::create_directories(scratch / "warm" / "p0");
    std::ofstream(scratch / "warm" / "p0" / "package.zor") << "ZORPACKAGE 1\npackage 0:\nentry 1:3\nlibrary 4:WORK\n"
                                                              "member 5:CLASS\ntransformation 1:1\n";
    Client warm(client);
    if (InterfaceInstance* browsed = warm.Browse(scratch / "warm" / "p0", u"LOAD_NESTED", u"YES")) {
      InterfaceInstance* copy = client.NewPackage(u"copy");
      warm.AddEntry(copy, browsed);
      warm.PublishToSubscribers(copy);
      client.ClosePackage(copy);
      client.ClosePackage(browsed);
    }
    fs::remove_all(scratch / "warm");
    return client.Blocks();
  }();

  FuzzedDataProvider input(data, size);
  const bool loadNested = input.ConsumeBool();
  // The browse's property row: LOAD_NESTED with YES or NO, now and then a
  // name or value of the input's own (the keyword in another case, cut,
  // with blanks after it, a word the archive does not know). The archive
  // reads nested packages at once or on demand as it takes the row; what
  // must hold is the same either way.
  std::u16string property = u"LOAD_NESTED";
  std::u16string value = loadNested ? u"YES" : u"NO";
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    auto text = [&input] {
      std::u16string text;
      for (const char c : input.ConsumeRandomLengthString(16)) text += static_cast<char16_t>(static_cast<uint8_t>(c));
      return text;
    };
    if (input.ConsumeBool()) property = text();
    if (input.ConsumeBool()) value = text();
  }
  const bool oneLevel = input.ConsumeBool();
  const std::vector<ModelPackage> store = WriteStore(input, scratch / "store");
  subscribers();
  if (oneLevel) standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");

  StoreShape shape;
  {
    std::vector<int> path{0};
    std::vector<uint32_t> ids{store[0].id};
    // The archive reads at most 4,096 packages of a tree in one read: a
    // store of more paths is told apart only by its own bound.
    long budget = 4000;
    Shape(store, 0, path, ids, shape, budget);
  }
  int browseLevels = 0;
  {
    std::vector<int> path{0};
    std::map<uint32_t, int> levelsOfId;
    long budget = 4000;
    browseLevels = BrowseLevels(store, 0, path, levelsOfId, budget);
  }

  Client c(client);
  InterfaceInstance* browsed = c.Browse(scratch / "store" / Dir(0), property, value);
  bool copied = false;
  if (browsed != nullptr) {
    c.List(browsed);
    c.Call(browsed, u"GetDependency", {standin::variant::Text(u"table")});
    c.Call(browsed, u"GetDependency", {standin::variant::Text(u"nope")});
    InterfaceInstance* copy = client.NewPackage(u"copy");
    copied = c.AddEntry(copy, browsed) == kS_OK;
    c.List(copy);
    c.Call(copy, u"GetDependency", {standin::variant::Text(u"table")});
    c.PublishToSubscribers(copy);
    c.PublishToSubscribers(browsed);
    client.ClosePackage(copy);
    client.ClosePackage(browsed);
  }
  if (shape.walked && shape.cycle && browsed != nullptr && copied) {
    std::fprintf(stderr, "a store whose packages name themselves was browsed and copied\n");
    std::abort();
  }
  // Below a new package the browsed one is one level deeper. The browse
  // refuses a store whose levels, as it counts them, pass the bound.
  if (shape.walked && !shape.cycle && !shape.missing && !shape.repeatedId && shape.depth < kNestingBound &&
      browseLevels >= 0 && browseLevels <= kNestingBound && (browsed == nullptr || !copied)) {
    std::fprintf(stderr, "a whole store of depth %d was %s\n", shape.depth,
                 browsed == nullptr ? "not browsed" : "not copied");
    std::abort();
  }
  // A store nesting past the bound, or naming a package that is not
  // stored, on paths that end and repeat no id (the browse walks each
  // package once per id, so a package met again by its id is not read
  // again), fails the browse.
  if (shape.walked && !shape.cycle && !shape.repeatedId && shape.depth > kNestingBound && browsed != nullptr) {
    std::fprintf(stderr, "a store of depth %d was browsed\n", shape.depth);
    std::abort();
  }
  if (shape.walked && shape.missing && !shape.cycle && !shape.repeatedId && browsed != nullptr) {
    std::fprintf(stderr, "a store naming a package that is not stored was browsed (property %s=%s)\n",
                 std::string(property.begin(), property.end()).c_str(), std::string(value.begin(), value.end()).c_str());
    std::abort();
  }
  client.CheckSettled(kept);
  std::error_code ignored;
  fs::remove_all(scratch / "store", ignored);
  return 0;
}
