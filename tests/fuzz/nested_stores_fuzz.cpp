// Fuzz target of stores whose nested packages lie: a COM client browses,
// through the service (BrowseResultPackage, transport ARCHIVE; PUBSVC,
// PUBOBJ and PUBHTML loaded by name), a stored package whose nested
// packages the input writes. The input is a small language read byte by
// byte from its start, so that a few bytes build what the walk bounds are
// about: packages with ids (repeated, or none), each naming others of the
// store any number of times (a diamond of any width and depth through
// shared parts), itself, one above it, or a package that is not stored;
// and a chain of new packages of any length hung below the last one. The
// archive reads the store whole, the browsed package alone with each
// nested package read whole when it is loaded, or one level per load; it
// writes each nested package's directory at +72 of its entry, or, as a
// host's own module may, one tag for every entry. The browse runs with a
// LOAD_NESTED property row (now and then a name or value near the
// keyword's); the browsed package is searched by dependency, listed and,
// when it is small, copied into a new package, published to a channel's
// subscribers (a data set converted to CSV) and closed, as is the copy.
//
// The target keeps a model of the store: each package with its place (the
// directory it is loaded from), its id and what it names. The walks take
// two entries for one package where the text at +72 they name and what
// their records say of themselves (id, entry count, description) agree;
// the archive reads the same record from a directory each time, and each
// package of the store has a description of its own, so the walks tell
// its packages by their directories, or under one tag by the packages
// themselves. From it:
// - the levels and the nested packages a walk down every path meets (a
//   shared part counted on each path through it), and the packages the
//   archive reads in one read;
// - the browse hands out the package exactly when every path ends and
//   names a stored package, the deepest path has at most 256 levels below
//   the top, every path counted makes at most 1,000,000 nested packages,
//   and each read of the archive is within its 4,096 packages; otherwise
//   it is refused (no package handed out);
// - the work it does: one load from the stand-in archive (LoadNestedPackage)
//   for each nested entry of each package it walks: a package met again
//   at a place (the directory the entry names) walked to its end is
//   loaded, agrees with it and is passed, counted as its walk was,
//   whatever its id, and a different package of an id walked before is
//   walked as any other; where nested packages are read whole when
//   loaded, only the top's entries load; every loaded record given back
//   by the end of the browse;
// - GetDependency hands out the first entry with the name in the order
//   the lists hold it (the package's own, then each nested package's own
//   before the packages nested in it), loading what the model's search
//   loads, which passes a package searched before as the browse does;
// - a small browsed package is copied into a new one unless its deepest
//   path is at the bound (the copy puts it one level deeper);
// - once the client lets go, the host's, the task's and the module
//   objects' memory hold what they held before and the host has nothing to
//   report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "package/records.h"
#include "platform/entry_classes/entry_classes.h"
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
constexpr int64_t kWalkBound = 1000000;    // nested packages one walk counts
constexpr int64_t kArchiveTree = 4096;     // packages the archive reads in one read
constexpr int64_t kLoadBudget = 4096;      // loads an input may cost
constexpr int64_t kReadBudget = 16384;     // packages the archive may read for an input
constexpr int64_t kCopiedBound = 512;      // nested packages of a browsed package that is copied
constexpr int64_t kMany = int64_t{1} << 50;  // counts saturate here
constexpr const char* kChannel = "deep";
constexpr const char* kModule = "ZORRETAR";
constexpr int kMissing = -1;

// A stored package of the model: its id (0: none), the packages its nested
// entries name, in order, by index (kMissing: a package that is not
// stored), and whether it holds a data set with the dependency "table".
struct ModelPackage {
  uint32_t id = 0;
  std::vector<int> names;
  bool dataSet = false;
  bool selfAsDot = false;  // names itself as "." rather than by its directory
};

std::string Dir(int index) { return "p" + std::to_string(index); }

int64_t Add(int64_t a, int64_t b) { return std::min(kMany, a + b); }

// ------------------------------------------------------------ the input
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool More() const { return at_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The property rows the browse may be given: the keyword, near it, or
// another word; and values. The archive defers nested packages when the
// name is LOAD_NESTED and the value NO (any case, trailing blanks aside).
constexpr const char16_t* kPropertyNames[] = {u"LOAD_NESTED", u"load_nested", u"LOAD_NESTED  ", u"LOAD_NEST",
                                              u"LOAD_NESTEDX", u"NESTED", u"Load_Nested", u"DEPTH"};
constexpr bool kNameIsKeyword[] = {true, true, true, false, false, false, true, false};
constexpr const char16_t* kPropertyValues[] = {u"YES", u"NO", u"no", u"NO  ", u"N", u"", u"yes", u"NON"};
constexpr bool kValueIsNo[] = {false, true, true, true, false, false, false, false};

struct Input {
  std::u16string property = u"LOAD_NESTED";
  std::u16string value = u"YES";
  bool defer = false;     // the browsed package read alone, nested ones loaded
  bool oneLevel = false;  // a load reads one level
  bool tagged = false;    // one tag at +72 of every nested entry
  std::vector<ModelPackage> store;
};

// The input's language, a byte at a time (0 once the input ends):
//   mode: bit 0 LOAD_NESTED NO, bit 1 one level per load, bit 2 a property
//         row from the table (two more bytes: name, value), bit 3 one tag
//         at +72 of every nested entry;
//   packages: 1 + byte % 24; each: id (0 none); flags (bit 0 a data set
//         with the dependency, bit 1 itself named as "."); names: byte % 32,
//         each a package (byte 255: one not stored, else byte % packages)
//         and how many times it is named in a row (1 + byte % 16);
//   a chain, when bytes are left: kind (0 none; bit 0 ids of their own,
//         bit 1 one id for all, bit 2 a data set at its foot), its length
//         1 + (two bytes) % 600, hung below the last package.
Input Read(const uint8_t* data, size_t size) {
  Reader r(data, size);
  Input in;
  const uint8_t mode = r.Byte();
  in.oneLevel = (mode & 2) != 0;
  in.tagged = (mode & 8) != 0;
  if ((mode & 4) != 0) {
    const size_t name = r.Byte() % std::size(kPropertyNames);
    const size_t value = r.Byte() % std::size(kPropertyValues);
    in.property = kPropertyNames[name];
    in.value = kPropertyValues[value];
    in.defer = kNameIsKeyword[name] && kValueIsNo[value];
  } else if ((mode & 1) != 0) {
    in.value = u"NO";
    in.defer = true;
  }
  const int packages = 1 + r.Byte() % 24;
  in.store.resize(static_cast<size_t>(packages));
  for (int i = 0; i < packages; ++i) {
    ModelPackage& p = in.store[static_cast<size_t>(i)];
    p.id = r.Byte();
    const uint8_t flags = r.Byte();
    p.dataSet = (flags & 1) != 0;
    p.selfAsDot = (flags & 2) != 0;
    for (int names = r.Byte() % 32; names > 0; --names) {
      const uint8_t target = r.Byte();
      const int times = 1 + r.Byte() % 16;
      for (int t = 0; t < times; ++t) p.names.push_back(target == 255 ? kMissing : target % packages);
    }
  }
  if (r.More()) {
    const uint8_t kind = r.Byte();
    const int high = r.Byte();
    const int length = 1 + ((high << 8) | r.Byte()) % 600;
    if (kind != 0) {
      int previous = packages - 1;
      for (int i = 0; i < length; ++i) {
        ModelPackage link;
        link.id = (kind & 1) != 0 ? 1000u + static_cast<uint32_t>(i) : (kind & 2) != 0 ? 7u : 0u;
        link.dataSet = (kind & 4) != 0 && i == length - 1;
        in.store.push_back(link);
        in.store[static_cast<size_t>(previous)].names.push_back(static_cast<int>(in.store.size()) - 1);
        previous = static_cast<int>(in.store.size()) - 1;
      }
    }
  }
  return in;
}

// Each package in a directory of its own beside the others, naming the
// others by a relative path; a data set's entry described by its
// package's directory, so that the entry GetDependency hands out tells
// where it was found.
void WriteStore(const std::vector<ModelPackage>& store, const fs::path& root) {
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
      if (name == kMissing) {
        field("package", "../missing");
      } else {
        field("package", name == static_cast<int>(i) && p.selfAsDot ? "." : "../" + Dir(name));
      }
    }
    if (p.dataSet) {
      field("entry", "3");
      field("description", Dir(static_cast<int>(i)));
      field("dependency", "table");
      field("library", "WORK");
      field("member", "CLASS");
      field("transformation", "1");
    }
    fs::create_directories(root / Dir(static_cast<int>(i)));
    std::ofstream(root / Dir(static_cast<int>(i)) / "package.zor", std::ios::binary) << text;
  }
}

// ------------------------------------------------------------ the model
// What the model says of the store seen from package 0.
struct Shape {
  bool cycle = false;    // a path that does not end: a package named below itself
  bool missing = false;  // a package named that is not stored
  int levels = 0;        // the deepest path's levels below the top
  int64_t nested = 0;    // the nested packages of every path, a shared part on each path through it
  std::vector<int64_t> tree;  // each package's records in a whole read of it (itself included)
};

Shape ShapeOf(const std::vector<ModelPackage>& store) {
  Shape shape;
  const size_t n = store.size();
  // Depth first from package 0 for a package named on its own path, and
  // the packages reached in the order they are finished (children first).
  std::vector<int> state(n, 0);  // 0 not met, 1 on the path, 2 finished
  std::vector<int> finished;
  std::vector<std::pair<int, size_t>> stack{{0, 0}};
  state[0] = 1;
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    const auto& names = store[static_cast<size_t>(at)].names;
    if (next == names.size()) {
      state[static_cast<size_t>(at)] = 2;
      finished.push_back(at);
      stack.pop_back();
      continue;
    }
    const int name = names[next++];
    if (name == kMissing) {
      shape.missing = true;
    } else if (state[static_cast<size_t>(name)] == 1) {
      shape.cycle = true;
    } else if (state[static_cast<size_t>(name)] == 0) {
      state[static_cast<size_t>(name)] = 1;
      stack.emplace_back(name, 0);
    }
  }
  if (shape.cycle || shape.missing) return shape;
  // Children before parents: the records and levels of each package's tree.
  shape.tree.assign(n, 0);
  std::vector<int> below(n, 0);
  for (const int at : finished) {
    int64_t records = 1;
    for (const int name : store[static_cast<size_t>(at)].names) {
      records = Add(records, shape.tree[static_cast<size_t>(name)]);
      below[static_cast<size_t>(at)] = std::max(below[static_cast<size_t>(at)], below[static_cast<size_t>(name)] + 1);
    }
    shape.tree[static_cast<size_t>(at)] = records;
  }
  shape.levels = below[0];
  shape.nested = shape.tree[0] - 1;
  return shape;
}

// The browse walk as the model has it, package by package, for its loads.
// A nested package is told by the place its entry names (its directory,
// as the archive reads it: "." names a place of its own), never by its id
// alone: every nested entry's package is loaded; one at a place walked to
// its end before is passed, counted as its walk was; any other is
// entered, and a place met again on its own path stops the walk (a
// damaged store). The top has no place of its own (it is not named by an
// entry). The walk also stops at a package that is not stored, past the
// nesting bound, or once it has cost more than the budget (`over`).
// Searching, it looks at each package's own entries before it steps in,
// and stops at the first with the dependency. The loads are those of a
// store read one level per load: each nested entry met; where nested
// packages are read whole when loaded, only those of the top's own
// entries (`topLoads`). A walk that stops for the bounds of the count
// stops earlier: the model's loads are then the most it may make.
struct Walk {
  int64_t loads = 0;
  int64_t topLoads = 0;
  bool over = false;
  bool found = false;  // searching: the dependency was found
  int foundAt = -1;
};

class ModelWalk {
 public:
  ModelWalk(const std::vector<ModelPackage>& store, bool tagged, bool search)
      : store_(store),
        tagged_(tagged),
        search_(search),
        done_(2 * store.size(), false),
        onPath_(2 * store.size(), false) {}

  Walk Run() {
    if (search_ && store_[0].dataSet) {
      walk_.found = true;
      walk_.foundAt = 0;
      return walk_;
    }
    Enter(0, 0, -1);
    return walk_;
  }

 private:
  // The place the entry of `at` naming `name` names: a package's own
  // directory, or for itself named as "." that directory with a slash;
  // under one tag, the package (its description is its own).
  int PlaceOf(int at, int name) const {
    return !tagged_ && name == at && store_[static_cast<size_t>(at)].selfAsDot ? static_cast<int>(store_.size()) + name
                                                                              : name;
  }

  // False once the walk stops.
  bool Enter(int at, int depth, int place) {
    if (place >= 0) onPath_[static_cast<size_t>(place)] = true;
    for (const int name : store_[static_cast<size_t>(at)].names) {
      const int next = name == kMissing ? -1 : PlaceOf(at, name);
      if (++walk_.loads > kLoadBudget) {
        walk_.over = true;
        return false;
      }
      if (depth == 0) ++walk_.topLoads;
      if (name == kMissing) return false;
      if (done_[static_cast<size_t>(next)]) continue;
      if (search_ && store_[static_cast<size_t>(name)].dataSet) {
        walk_.found = true;
        walk_.foundAt = name;
        return false;
      }
      if (depth + 1 > kNestingBound || onPath_[static_cast<size_t>(next)] || !Enter(name, depth + 1, next))
        return false;
    }
    if (place >= 0) {
      onPath_[static_cast<size_t>(place)] = false;
      done_[static_cast<size_t>(place)] = true;
    }
    return true;
  }

  const std::vector<ModelPackage>& store_;
  bool tagged_;
  bool search_;
  std::vector<bool> done_;    // places walked to their end
  std::vector<bool> onPath_;  // places on the walk's path
  Walk walk_;
};

// The first package, in the order GetDependency searches, holding the
// dependency; -1 for none. Passing every package searched before gives the
// same answer as a search of every path.
int DependencyAt(const std::vector<ModelPackage>& store) {
  if (store[0].dataSet) return 0;
  std::vector<bool> seen(store.size(), false);
  std::vector<std::pair<int, size_t>> stack{{0, 0}};
  seen[0] = true;
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    const auto& names = store[static_cast<size_t>(at)].names;
    if (next == names.size()) {
      stack.pop_back();
      continue;
    }
    const int name = names[next++];
    if (name == kMissing || seen[static_cast<size_t>(name)]) continue;
    seen[static_cast<size_t>(name)] = true;
    if (store[static_cast<size_t>(name)].dataSet) return name;
    stack.emplace_back(name, 0);
  }
  return -1;
}

// ------------------------------------------------------ the work counted
// The archive's records, as it hands them out and gets them back: loads
// counted, and the run stopped as soon as they pass what the model allows,
// so that a walk that no longer passes what it walked is caught at once.
struct Work {
  int64_t handed = 0;    // records handed out (RetrievePackage, LoadNestedPackage)
  int64_t returned = 0;  // records given back (FreePackage, each of a chain)
  int64_t allowed = 0;   // handed records the call under way may reach
  const char* call = "";
};
Work& Counted() {
  static Work work;
  return work;
}

void CountWork() {
  Counted() = Work{};
  standin::ModuleRecorder::Get().OnRetrieved(
      kModule,
      [](void*) {
        Work& w = Counted();
        if (++w.handed > w.allowed) {
          std::fprintf(stderr, "%s loaded more than the model's %lld records\n", w.call,
                       static_cast<long long>(w.allowed));
          std::abort();
        }
      },
      [](void*) { ++Counted().returned; });
}

void Allow(const char* call, int64_t loads) {
  Counted().call = call;
  Counted().allowed = Counted().handed + loads;
}

// ---------------------------------------------------------------- client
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

  // GetDependency's answer: the description of the entry handed out (its
  // package's directory), "" for none, or the failure.
  std::string Dependency(InterfaceInstance* package, const char16_t* name, HRESULT* hr) {
    VARIANT r;
    VariantInit(&r);
    *hr = client_.Invoke(package->compRef, 0, u"GetDependency", {standin::variant::Text(name)}, &r);
    std::string answer;
    if (*hr == kS_OK && r.vt == VT_DISPATCH && r.pdispVal != nullptr) {
      const EntryRecord* record = standin::EntryObjectRecord(static_cast<InterfaceInstance*>(r.pdispVal)->compRef);
      answer = record == nullptr ? "<not an outside entry>"
               : record->head.description == nullptr
                   ? "<no description>"
                   : std::string(record->head.description, static_cast<size_t>(record->head.descriptionLength));
    }
    client_.Settle(&r);
    return answer;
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

[[noreturn]] void Fail(const char* what, const Input& in, const Shape& shape) {
  std::fprintf(stderr, "%s (a store of %zu packages, %d levels, %lld nested packages by its paths%s%s; %s%s%s)\n", what,
               in.store.size(), shape.levels, static_cast<long long>(shape.nested), shape.cycle ? ", a cycle" : "",
               shape.missing ? ", one not stored" : "", in.defer ? "nested packages loaded" : "read whole",
               in.defer && in.oneLevel ? " one level at a time" : "", in.tagged ? ", one tag at +72" : "");
  std::abort();
}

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
  static const fuzz::ComClient::HostHoldings kept = [&] {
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
    return client.Holdings();
  }();

  const Input in = Read(data, size);
  const std::vector<ModelPackage>& store = in.store;
  const Shape shape = ShapeOf(store);
  const bool ends = !shape.cycle && !shape.missing;
  // The work of the browse and of the searches, as the model has them.
  const Walk browseWalk = ModelWalk(store, in.tagged, false).Run();
  const Walk searchWalk = ModelWalk(store, in.tagged, true).Run();
  // Where the browse reads whole trees, the records the archive reads.
  int64_t reads = 0;
  bool treeTooLarge = false;
  if (ends && !in.defer) {
    reads = std::min(shape.tree[0], kArchiveTree + 1);
    treeTooLarge = shape.tree[0] > kArchiveTree;
  } else if (ends && !in.oneLevel) {
    for (const int name : store[0].names) {
      reads = Add(reads, std::min(shape.tree[static_cast<size_t>(name)], kArchiveTree + 1));
      treeTooLarge = treeTooLarge || shape.tree[static_cast<size_t>(name)] > kArchiveTree;
    }
  }
  // An input the model cannot tell the cost of within its budget is not
  // run: a walk that goes down every path of a large store without ids
  // costs a load per path.
  if (browseWalk.over || searchWalk.over || reads > kReadBudget) return 0;
  const bool accepted =
      ends && !treeTooLarge && shape.levels <= kNestingBound && shape.nested <= kWalkBound;
  // Loads: one level at a time, the model's walk; nested packages read
  // whole when loaded, one load for each nested entry of the top (the top
  // is entered once); read whole, none.
  auto loadsOf = [&](const Walk& walk) -> int64_t {
    if (!in.defer) return 0;
    return in.oneLevel ? walk.loads : walk.topLoads;
  };
  const int64_t browseLoads = loadsOf(browseWalk);

  WriteStore(store, scratch / "store");
  subscribers();
  if (in.oneLevel) standin::ModuleRecorder::Get().LoadNestedOneLevel(kModule);
  if (in.tagged) standin::ModuleRecorder::Get().PlaceNested(kModule, [](const std::string&) { return "TAG"; });
  CountWork();

  Client c(client);
  // The top record and, when the browse runs its course, the loads of its
  // walk; a refused one stops earlier.
  Allow("the browse", 1 + browseLoads);
  InterfaceInstance* browsed = c.Browse(scratch / "store" / Dir(0), in.property, in.value);
  if (accepted && browsed == nullptr) Fail("a store within the bounds was refused", in, shape);
  if (!accepted && browsed != nullptr) {
    Fail(shape.cycle     ? "a store whose packages name themselves was browsed"
         : shape.missing ? "a store naming a package that is not stored was browsed"
                         : "a store past the bounds was browsed",
         in, shape);
  }
  if (browsed != nullptr) {
    const Work browse = Counted();
    if (browse.handed != 1 + browseLoads) {
      std::fprintf(stderr, "the browse loaded %lld records, the model %lld\n",
                   static_cast<long long>(browse.handed - 1), static_cast<long long>(browseLoads));
      Fail("the browse did other work than the model", in, shape);
    }
    if (browse.returned != browse.handed - 1) {
      std::fprintf(stderr, "the browse gave back %lld of the %lld records it loaded\n",
                   static_cast<long long>(browse.returned), static_cast<long long>(browse.handed - 1));
      Fail("the browse kept loaded records", in, shape);
    }
    // The search for the dependency, then for a name no entry has, which
    // searches the rest: loads the first search made are kept in their
    // entries.
    const int64_t searchLoads = loadsOf(searchWalk);
    const int64_t allLoads = browseLoads;
    const int at = DependencyAt(store);
    const std::string expected = at < 0 ? "" : Dir(at);
    HRESULT hr = 0;
    Allow("GetDependency", searchLoads);
    const int64_t before = Counted().handed;
    const std::string answer = c.Dependency(browsed, u"table", &hr);
    if (answer != expected || (at >= 0) != (hr == kS_OK)) {
      std::fprintf(stderr, "GetDependency answered 0x%08X with the entry of \"%s\", not \"%s\"\n",
                   static_cast<uint32_t>(hr), answer.c_str(), expected.c_str());
      Fail("GetDependency answered otherwise than the model", in, shape);
    }
    if (Counted().handed - before != searchLoads) {
      std::fprintf(stderr, "GetDependency loaded %lld records, the model %lld\n",
                   static_cast<long long>(Counted().handed - before), static_cast<long long>(searchLoads));
      Fail("GetDependency did other work than the model", in, shape);
    }
    Allow("GetDependency of a name no entry has", allLoads - searchLoads);
    if (!c.Dependency(browsed, u"nope", &hr).empty() || hr == kS_OK)
      Fail("GetDependency found a name no entry has", in, shape);
    c.List(browsed);
    // The copy and the publishes go down every path: only a small store.
    if (shape.nested <= kCopiedBound) {
      Allow("the copy", kMany);
      InterfaceInstance* copy = client.NewPackage(u"copy");
      const bool copied = c.AddEntry(copy, browsed) == kS_OK;
      if (!copied && shape.levels < kNestingBound) Fail("a browsed store was not copied", in, shape);
      c.List(copy);
      c.Call(copy, u"GetDependency", {standin::variant::Text(u"table")});
      c.PublishToSubscribers(copy);
      c.PublishToSubscribers(browsed);
      client.ClosePackage(copy);
    }
    client.ClosePackage(browsed);
  }
  standin::ModuleRecorder::Get().OnRetrieved(kModule, {}, {});
  client.CheckSettled(kept);
  std::error_code ignored;
  fs::remove_all(scratch / "store", ignored);
  return 0;
}
