// What one call costs per item when a package, a store or a directory holds
// many, each row's cost per item a ratio to the same call on 1,000 items
// in the same run (the /1000 rows show the reference against itself):
//   Items/channels/<N>     Publish TO_SUBSCRIBERS to N channels of one
//                          subscriber each, per channel;
//   Items/subscribers/<N>  Publish TO_SUBSCRIBERS to one channel of N
//                          subscribers, per subscriber;
//   Items/pages/<N>        AddHTMLEntry whose body pattern names a series
//                          of N pages, per page;
//   Items/companions/<N>   AddHTMLEntry_2 of one page with a companion
//                          directory of N files, and its ListCompanions,
//                          per companion;
//   Items/html_publish/<N> Publish TO_QUEUE of a package holding an HTML
//                          entry of N pages and N companions, per page;
//   Items/html_copy/<N>    AddEntry of such an entry into another package,
//                          per page;
//   Items/stored_html/<N>  BrowseResultPackage of such a package stored in
//                          the stand-in archive, its entry's ListBodyItems
//                          and Close, per page;
//   Items/listed/<N>       ListEntries with a filter that selects every one
//                          of N entries, per entry;
//   Items/fetched/<N>      GetEntry of every position of a package of N
//                          entries, in order, per entry;
//   Items/archived/<N>     N publishes TO_ARCHIVE of one package into one
//                          directory (1,000 and 10,000 only), per publish.
// Every call goes through the modules loaded by name, late-bound as a COM
// client makes it, on the stand-in host with its recording off; its
// subscribers are the stand-in queue transport's. Each row times the call
// alone in the CPU time of its thread, its own and the reference's in
// turns, and checks once, untimed, that the call did its work on every
// item (the companions row checks every call).
//
// The 10,000 and 100,000 rows run only when the environment sets
// ZOR_BENCH_LARGE=1, which also gives every row a fixed count of
// iterations: a brief run makes the /1000 rows alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "tests/benchmarks/bench_support.h"
#include "tests/benchmarks/held_support.h"
#include "tests/support/temp_directory.h"

namespace zor::bench {
namespace {

namespace fs = std::filesystem;
using namespace standin::variant;

bool LargeRows() {
  const char* large = std::getenv("ZOR_BENCH_LARGE");
  return large != nullptr && std::strcmp(large, "1") == 0;
}

std::u16string Wide(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

InterfaceInstance* Returned(const VARIANT& v) {
  return v.vt == VT_DISPATCH ? static_cast<InterfaceInstance*>(v.pdispVal) : nullptr;
}

// A package of the service, made late-bound; closed and released with the
// object, so that what it held goes with it (the service would keep it
// until its own end).
class ClientPackage {
 public:
  ClientPackage(HostWithClasses& started, const char16_t* description) : ctx_(started.classes.context()) {
    standin::LateBoundObject service(started.classes.service());
    VARIANT made;
    VariantInit(&made);
    if (service.Invoke(0, u"CreateResultPackage", {Text(description), Text(u""), Missing()}, &made) == kS_OK)
      held_ = Returned(made);
    if (held_ != nullptr) com_ = std::make_unique<standin::LateBoundObject>(held_->compRef);
  }
  ~ClientPackage() {
    if (com_ != nullptr) {
      VARIANT none;
      VariantInit(&none);
      com_->Invoke(0, u"Close", {}, &none);
    }
    com_.reset();
    if (held_ != nullptr) InterfaceInstanceReleaseCall(held_, ctx_);
  }
  ClientPackage(const ClientPackage&) = delete;
  ClientPackage& operator=(const ClientPackage&) = delete;
  bool made() const { return com_ != nullptr; }
  standin::LateBoundObject& com() { return *com_; }

 private:
  CallContext* ctx_;
  InterfaceInstance* held_ = nullptr;
  std::unique_ptr<standin::LateBoundObject> com_;
};

// A row whose own work and reference each have their set-up made once
// before the iterations: `prepare(n)` makes what the call on n items needs
// and answers a call, which answers its seconds or -1 when it failed.
using Call = std::function<double()>;

// The row's own call, kept out of line so that callgrind can count its
// instructions alone (--toggle-collect='*OwnCall*').
[[gnu::noinline]] double OwnCall(const Call& call) { return call(); }

void ItemsRow(benchmark::State& state, const std::function<Call(int64_t)>& prepare, const char* what) {
  const int64_t count = state.range(0);
  const Call own = prepare(count);
  const Call reference = prepare(kHeldReference);
  if (!own || !reference) {
    state.SkipWithError("the row could not be set up, or its check failed");
    return;
  }
  std::vector<double> ownTimes, referenceTimes;
  if (!TimeInTurns(state, [&](bool ownRun) { return ownRun ? OwnCall(own) : reference(); }, &ownTimes, &referenceTimes)) {
    state.SkipWithError("a call failed");
    return;
  }
  ReportPerThing(state, ownTimes, referenceTimes, count, what);
}

// Seconds of one call in the thread's CPU time, or -1 when it failed.
double Timed(const std::function<bool()>& call) {
  const double t0 = ThreadSeconds();
  const bool done = call();
  const double seconds = ThreadSeconds() - t0;
  return done ? seconds : -1.0;
}

// ---------------------------------------------------------------- publishing to subscribers

// A subscriber of the stand-in queue transport.
standin::StoreSubscriber QueueSubscriber(int64_t i) { return {"QUEUE", "q-" + std::to_string(i), 0, "", ""}; }

// Publishes a package of one file TO_SUBSCRIBERS of the channels a
// repository of its own holds (`channels` of `subscribers` each). The
// check publishes once with the host recording: the queue's module gets
// every subscriber as a target.
class SubscriberPublish {
 public:
  SubscriberPublish(HostWithClasses& started, const fs::path& file, int64_t channels, int64_t subscribers)
      : started_(started), package_(started, u"subscribed") {
    address_ = u"zor-mdq://bench/" + Wide(std::to_string(channels) + "x" + std::to_string(subscribers));
    standin::StoreRepository repository;
    for (int64_t c = 0; c < channels; ++c) {
      const std::string name = "channel-" + std::to_string(c);
      standin::StoreChannel channel;
      for (int64_t s = 0; s < subscribers; ++s) channel.subscribers.push_back(QueueSubscriber(c * subscribers + s));
      repository.channels.emplace_back(name, std::move(channel));
      names_.push_back(Wide(name));
    }
    standin::ModuleRecorder::Get().SetRepository(std::string(address_.begin(), address_.end()),
                                                 std::move(repository));
    expected_ = channels * subscribers;
    if (!package_.made()) return;
    VARIANT entry;
    VariantInit(&entry);
    const std::u16string path = Wide(file.string());
    if (package_.com().Invoke(0, u"AddFileEntry",
                              {Text(u"a file"), Text(u""), Integer(1), Text(path.c_str()), Boolean(true),
                               Text(u"text/plain")},
                              &entry) != kS_OK ||
        Returned(entry) == nullptr)
      return;
    InterfaceInstanceReleaseCall(Returned(entry), started.classes.context());
    ready_ = true;
  }

  // The publish, with the targets of the queue module's publish counted
  // (the last one the recorder kept: it keeps every call of the publish,
  // the events sent after it included).
  bool Check() {
    standin::StandInHost& host = started_.host.get();
    host.SetRecordLimit(static_cast<size_t>(expected_) * 8 + 1000);
    host.SetRecording(true);
    const bool published = Publish();
    host.SetRecording(false);
    host.SetRecordLimit(standin::StandInHost::kDefaultRecordLimit);
    const std::vector<standin::ModuleCall> calls = standin::ModuleRecorder::Get().Calls();
    int64_t targets = -1;
    for (auto call = calls.rbegin(); call != calls.rend() && targets < 0; ++call)
      if (call->module == "ZORPUBQ" && call->slot == "Publish") targets = static_cast<int64_t>(call->targets.size());
    if (published && targets == expected_) return true;
    std::fprintf(stderr, "publish: %s, %lld targets of %lld\n", published ? "done" : "failed",
                 static_cast<long long>(targets), static_cast<long long>(expected_));
    return false;
  }

  bool Publish() {
    if (!ready_) return false;
    VARIANT none;
    VariantInit(&none);
    return package_.com().Invoke(0, u"Publish",
                                 {Text(u"TO_SUBSCRIBERS"),
                                  StringArray(standin::StringSafeArray({{u"CHANNEL_STORE", address_.c_str()}})),
                                  Texts(names_)},
                                 &none) == kS_OK;
  }

 private:
  HostWithClasses& started_;
  ClientPackage package_;
  std::u16string address_;
  std::vector<std::u16string> names_;
  int64_t expected_ = 0;
  bool ready_ = false;
};

void PublishRow(benchmark::State& state, bool manyChannels, const char* what) {
  testing::TempDirectory temp("zor-bench-items");
  const fs::path file = temp.path() / "entry.txt";
  std::ofstream(file) << "an entry\n";
  HostWithClasses started;
  if (!started.Ready(state)) return;
  std::vector<std::unique_ptr<SubscriberPublish>> publishes;
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        publishes.push_back(std::make_unique<SubscriberPublish>(started, file, manyChannels ? n : 1,
                                                                manyChannels ? 1 : n));
        SubscriberPublish* publish = publishes.back().get();
        if (!publish->Check()) return nullptr;
        return [publish] { return Timed([publish] { return publish->Publish(); }); };
      },
      what);
}

void Channels(benchmark::State& state) { PublishRow(state, true, "channel"); }
void Subscribers(benchmark::State& state) { PublishRow(state, false, "subscriber"); }

// ---------------------------------------------------------------- HTML entries of many pages or companions

// The package of an HTML row and the files its entries name: a series of
// pages (page.html, page1.html, ...) and a companion directory, each of n
// files in a directory of their own.
class HtmlRow {
 public:
  explicit HtmlRow(benchmark::State& state) : temp_("zor-bench-html") {
    if (temp_.path().empty()) {
      state.SkipWithError("no temporary directory");
      return;
    }
    if (!started_.Ready(state)) return;
    package_ = std::make_unique<ClientPackage>(started_, u"pages");
    if (!package_->made()) state.SkipWithError("no package could be made");
  }
  bool ready() const { return package_ != nullptr && package_->made(); }
  HostWithClasses& started() { return started_; }
  ClientPackage& package() { return *package_; }
  CallContext* ctx() { return started_.classes.context(); }

  // The body pattern of a series of n pages.
  std::u16string Pages(int64_t n) {
    const fs::path dir = Dir("pages", n);
    for (int64_t i = 0; i < n; ++i)
      std::ofstream(dir / (i == 0 ? std::string("page.html") : "page" + std::to_string(i) + ".html"))
          << "<p>" << i << "</p>\n";
    return Wide((dir / "page*.html").string());
  }
  // An empty archive directory.
  fs::path Archive(int64_t n) { return Dir("archive", n); }
  // A companion directory of n files.
  std::u16string Companions(int64_t n) {
    const fs::path dir = Dir("companions", n);
    for (int64_t i = 0; i < n; ++i) std::ofstream(dir / ("image" + std::to_string(i) + ".gif")) << "GIF89a";
    return Wide(dir.string());
  }

  // AddHTMLEntry_2 of a body (a pattern or a page) and, when given, a
  // companion directory, into the package: the entry's object, or null
  // when the call failed.
  static InterfaceInstance* Add(ClientPackage& package, const std::u16string& body,
                                const std::u16string& companions = {}) {
    VARIANT properties = companions.empty()
                             ? Missing()
                             : StringArray(standin::StringSafeArray({{u"GPATH", companions.c_str()}}));
    VARIANT entry;
    VariantInit(&entry);
    if (package.com().Invoke(1, u"AddHTMLEntry_2",
                             {Text(u"pages"), Text(u""), properties, Integer(1), Text(body.c_str()), Text(u"page*.html"),
                              Integer(1), Text(u""), Text(u""), Integer(1), Text(u""), Text(u""), Integer(1), Text(u""),
                              Text(u""), Text(u"")},
                             &entry) != kS_OK)
      return nullptr;
    return Returned(entry);
  }
  // The rows a listing member of the entry (ListBodyItems, ListCompanions)
  // hands back, or -1 when it failed.
  static int64_t Listed(InterfaceInstance* entry, const char16_t* member) {
    SAFEARRAY* found = nullptr;
    SAFEARRAY* encodings = nullptr;
    VARIANT none;
    VariantInit(&none);
    standin::LateBoundObject entryCom(entry->compRef);
    const bool listed = entryCom.Invoke(0, member, {ArrayOutput(&found), ArrayOutput(&encodings)}, &none) == kS_OK &&
                        found != nullptr;
    const int64_t rows = listed ? SafeArrayRows(found) : -1;
    for (SAFEARRAY* array : {found, encodings})
      if (array != nullptr) SafeArrayDestroy(array);
    return rows;
  }
  void Release(InterfaceInstance* object) {
    if (object != nullptr) InterfaceInstanceReleaseCall(object, ctx());
  }

 private:
  fs::path Dir(const char* what, int64_t n) {
    const fs::path dir = temp_.path() / (what + std::to_string(n));
    fs::create_directories(dir);
    return dir;
  }
  testing::TempDirectory temp_;
  HostWithClasses started_;
  std::unique_ptr<ClientPackage> package_;
};

// AddHTMLEntry of a body pattern naming a series of n pages, into a package
// of its own made and closed around the call. The check lists the entry's
// body items once.
void Pages(benchmark::State& state) {
  HtmlRow html(state);
  if (!html.ready()) return;
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        const std::u16string pattern = html.Pages(n);
        InterfaceInstance* checked = HtmlRow::Add(html.package(), pattern);
        const bool listed = checked != nullptr && HtmlRow::Listed(checked, u"ListBodyItems") == n;
        html.Release(checked);
        if (!listed) return nullptr;
        return [&html, pattern] {
          ClientPackage package(html.started(), u"pages");
          InterfaceInstance* entry = nullptr;
          const double seconds = Timed([&] { return (entry = HtmlRow::Add(package, pattern)) != nullptr; });
          html.Release(entry);
          return seconds;
        };
      },
      "page");
}

// An HTML entry of one page whose companion directory holds n files,
// added and listed (ListCompanions, which lists the directory), into a
// package of its own made and closed around the call.
void Companions(benchmark::State& state) {
  HtmlRow html(state);
  if (!html.ready()) return;
  const std::u16string page = html.Pages(1);
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        const std::u16string companions = html.Companions(n);
        return [&html, &page, companions, n] {
          ClientPackage package(html.started(), u"companions");
          InterfaceInstance* entry = nullptr;
          const double seconds = Timed([&] {
            entry = HtmlRow::Add(package, page, companions);
            return entry != nullptr && HtmlRow::Listed(entry, u"ListCompanions") == n;
          });
          html.Release(entry);
          return seconds;
        };
      },
      "companion");
}

// A package holding an HTML entry of n pages and n companions: the package
// of the row's own n, or null when it could not be made.
ClientPackage* HtmlPackage(HtmlRow& html, std::vector<std::unique_ptr<ClientPackage>>& packages, int64_t n) {
  packages.push_back(std::make_unique<ClientPackage>(html.started(), u"pages and companions"));
  ClientPackage* package = packages.back().get();
  if (!package->made()) return nullptr;
  InterfaceInstance* entry = HtmlRow::Add(*package, html.Pages(n), html.Companions(n));
  html.Release(entry);
  return entry != nullptr ? package : nullptr;
}

// Such a package published TO_QUEUE.
void HtmlPublish(benchmark::State& state) {
  HtmlRow html(state);
  if (!html.ready()) return;
  std::vector<std::unique_ptr<ClientPackage>> packages;
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        ClientPackage* package = HtmlPackage(html, packages, n);
        if (package == nullptr) return nullptr;
        auto publish = [package] {
          VARIANT none;
          VariantInit(&none);
          return package->com().Invoke(0, u"Publish", {Text(u"TO_QUEUE"), Missing(), Texts({u"destination"})},
                                       &none) == kS_OK;
        };
        if (!publish()) return nullptr;
        return [publish] { return Timed(publish); };
      },
      "page");
}

// AddEntry of an HTML entry of n pages and n companions into a package of
// its own made and closed around the call. The check lists the copy's body
// items and companions once.
void HtmlCopy(benchmark::State& state) {
  HtmlRow html(state);
  if (!html.ready()) return;
  std::vector<InterfaceInstance*> sources;
  // The copy's object, or null when the call failed.
  auto copy = [](ClientPackage& target, InterfaceInstance* source) -> InterfaceInstance* {
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    object.pdispVal = source;
    VARIANT copied;
    VariantInit(&copied);
    if (target.com().Invoke(0, u"AddEntry", {object}, &copied) != kS_OK) return nullptr;
    return Returned(copied);
  };
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        InterfaceInstance* source = HtmlRow::Add(html.package(), html.Pages(n), html.Companions(n));
        if (source == nullptr) return nullptr;
        sources.push_back(source);
        if (HtmlRow::Listed(source, u"ListCompanions") != n) return nullptr;
        ClientPackage target(html.started(), u"copies");
        InterfaceInstance* checked = copy(target, source);
        const bool copied = checked != nullptr && HtmlRow::Listed(checked, u"ListBodyItems") == n &&
                            HtmlRow::Listed(checked, u"ListCompanions") == n;
        html.Release(checked);
        if (!copied) return nullptr;
        return [&html, &copy, source] {
          ClientPackage target(html.started(), u"copies");
          InterfaceInstance* made = nullptr;
          const double seconds = Timed([&] { return (made = copy(target, source)) != nullptr; });
          html.Release(made);
          return seconds;
        };
      },
      "page");
  for (InterfaceInstance* source : sources) html.Release(source);
}

// Such a package stored in the stand-in archive (published TO_ARCHIVE
// once), browsed, its entry's body items listed, and closed: the archive's
// retrieve module reads the entry's items back.
void StoredHtml(benchmark::State& state) {
  HtmlRow html(state);
  if (!html.ready()) return;
  CallContext* ctx = html.ctx();
  standin::LateBoundObject service(html.started().classes.service());
  std::vector<std::unique_ptr<ClientPackage>> packages;
  // The count of the browsed entry's body items, or -1 when a call failed.
  auto browse = [&](const std::u16string& stored) -> int64_t {
    VARIANT made;
    VariantInit(&made);
    if (service.Invoke(0, u"BrowseResultPackage", {Text(u"ARCHIVE"), Text(stored.c_str()), Missing()}, &made) !=
            kS_OK ||
        Returned(made) == nullptr)
      return -1;
    InterfaceInstance* browsed = Returned(made);
    int64_t pages = -1;
    {
      standin::LateBoundObject packageCom(browsed->compRef);
      VARIANT entry;
      VariantInit(&entry);
      if (packageCom.Invoke(0, u"GetEntry", {Integer(0)}, &entry) == kS_OK && Returned(entry) != nullptr) {
        pages = HtmlRow::Listed(Returned(entry), u"ListBodyItems");
        InterfaceInstanceReleaseCall(Returned(entry), ctx);
      }
      VARIANT none;
      VariantInit(&none);
      if (packageCom.Invoke(0, u"Close", {}, &none) != kS_OK) pages = -1;
    }
    InterfaceInstanceReleaseCall(browsed, ctx);
    return pages;
  };
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        ClientPackage* package = HtmlPackage(html, packages, n);
        if (package == nullptr) return nullptr;
        const fs::path archive = html.Archive(n);
        VARIANT none;
        VariantInit(&none);
        if (package->com().Invoke(0, u"Publish", {Text(u"TO_ARCHIVE"), Missing(), Texts({Wide(archive.string())})},
                                  &none) != kS_OK)
          return nullptr;
        // The archive holds the one package stored.
        std::u16string stored;
        for (const auto& member : fs::directory_iterator(archive)) stored = Wide(member.path().string());
        if (browse(stored) != n) return nullptr;
        return [&browse, stored] { return Timed([&] { return browse(stored) >= 0; }); };
      },
      "page");
}

// ---------------------------------------------------------------- a listing of many entries

// ListEntries of a package of n file entries with a filter every entry
// meets; the check counts the descriptions listed.
void Listed(benchmark::State& state) {
  testing::TempDirectory temp("zor-bench-listed");
  const fs::path file = temp.path() / "entry.txt";
  std::ofstream(file) << "an entry\n";
  const std::u16string path = Wide(file.string());
  HostWithClasses started;
  if (!started.Ready(state)) return;
  CallContext* ctx = started.classes.context();
  std::vector<std::unique_ptr<ClientPackage>> packages;
  // The count of entries listed, or -1 when the call failed.
  auto list = [](ClientPackage& package) -> int64_t {
    SAFEARRAY* kinds = nullptr;
    SAFEARRAY* found = nullptr;
    SAFEARRAY* positions = nullptr;
    VARIANT none;
    VariantInit(&none);
    const HRESULT hr =
        package.com().Invoke(0, u"ListEntries",
                             {Text(u"_MIMETYPE_ = text/plain"), ArrayOutput(&kinds, VT_I4), ArrayOutput(&found),
                              ArrayOutput(&positions, VT_I4)},
                             &none);
    const int64_t listed = hr == kS_OK && found != nullptr ? SafeArrayRows(found) : -1;
    for (SAFEARRAY* array : {kinds, found, positions})
      if (array != nullptr) SafeArrayDestroy(array);
    return listed;
  };
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        packages.push_back(std::make_unique<ClientPackage>(started, u"listed"));
        ClientPackage* package = packages.back().get();
        if (!package->made()) return nullptr;
        for (int64_t i = 0; i < n; ++i) {
          VARIANT entry;
          VariantInit(&entry);
          if (package->com().Invoke(0, u"AddFileEntry",
                                    {Text(u"a file"), Text(u""), Integer(1), Text(path.c_str()), Boolean(true),
                                     Text(u"text/plain")},
                                    &entry) != kS_OK ||
              Returned(entry) == nullptr)
            return nullptr;
          InterfaceInstanceReleaseCall(Returned(entry), ctx);
        }
        if (list(*package) != n) return nullptr;
        return [&list, package] { return Timed([&] { return list(*package) >= 0; }); };
      },
      "entry");
}

// ---------------------------------------------------------------- entries read by position

// GetEntry of every position of a package of n reference entries, in
// order, as a client reads a package entry by entry; each object handed
// out is given back. The check reads every position once and finds the
// position past the last refused.
void Fetched(benchmark::State& state) {
  HostWithClasses started;
  if (!started.Ready(state)) return;
  CallContext* ctx = started.classes.context();
  std::vector<std::unique_ptr<ClientPackage>> packages;
  // The count of entries read, or -1 when a call failed.
  auto read = [ctx](ClientPackage& package, int64_t n) -> int64_t {
    for (int64_t i = 0; i < n; ++i) {
      VARIANT entry;
      VariantInit(&entry);
      if (package.com().Invoke(0, u"GetEntry", {Integer(static_cast<int32_t>(i))}, &entry) != kS_OK ||
          Returned(entry) == nullptr)
        return -1;
      InterfaceInstanceReleaseCall(Returned(entry), ctx);
    }
    return n;
  };
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        packages.push_back(std::make_unique<ClientPackage>(started, u"read by position"));
        ClientPackage* package = packages.back().get();
        if (!package->made()) return nullptr;
        for (int64_t i = 0; i < n; ++i) {
          VARIANT entry;
          VariantInit(&entry);
          if (package->com().Invoke(0, u"AddReferenceEntry",
                                    {Text(u"a reference"), Text(u""), Text(u"URL"), Text(u"http://example")},
                                    &entry) != kS_OK ||
              Returned(entry) == nullptr)
            return nullptr;
          InterfaceInstanceReleaseCall(Returned(entry), ctx);
        }
        VARIANT past;
        VariantInit(&past);
        if (read(*package, n) != n ||
            package->com().Invoke(0, u"GetEntry", {Integer(static_cast<int32_t>(n))}, &past) == kS_OK)
          return nullptr;
        return [&read, package, n] { return Timed([&] { return read(*package, n) == n; }); };
      },
      "entry");
}

// ---------------------------------------------------------------- one package archived many times

// n publishes TO_ARCHIVE of one package into one directory of the stand-in
// archive, a new directory each time (made and removed outside the
// timing): each copy takes the next name there. The check publishes n
// times and finds n stored copies.
void Archived(benchmark::State& state) {
  testing::TempDirectory temp("zor-bench-archived");
  if (temp.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  HostWithClasses started;
  if (!started.Ready(state)) return;
  ClientPackage package(started, u"archived");
  if (!package.made()) {
    state.SkipWithError("no package could be made");
    return;
  }
  int64_t directories = 0;
  // The directory of n publishes, or an empty path when one failed.
  auto publish = [&](int64_t n, double* seconds) -> fs::path {
    const fs::path dir = temp.path() / ("archive" + std::to_string(++directories));
    const std::u16string destination = Wide(dir.string());
    bool done = true;
    const double t0 = ThreadSeconds();
    for (int64_t i = 0; i < n && done; ++i) {
      VARIANT none;
      VariantInit(&none);
      done = package.com().Invoke(0, u"Publish", {Text(u"TO_ARCHIVE"), Missing(), Texts({destination})}, &none) ==
             kS_OK;
    }
    *seconds = ThreadSeconds() - t0;
    return done ? dir : fs::path();
  };
  auto remove = [](const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  ItemsRow(
      state,
      [&](int64_t n) -> Call {
        double seconds = 0;
        const fs::path checked = publish(n, &seconds);
        if (checked.empty()) return nullptr;
        int64_t stored = 0;
        for (const auto& member : fs::directory_iterator(checked)) stored += member.is_directory() ? 1 : 0;
        remove(checked);
        if (stored != n) return nullptr;
        return [&publish, &remove, n] {
          double seconds = 0;
          const fs::path dir = publish(n, &seconds);
          if (dir.empty()) return -1.0;
          remove(dir);
          return seconds;
        };
      },
      "publish");
}

// A full run (ZOR_BENCH_LARGE=1) runs every row at 1,000, 10,000 and
// 100,000 items with a fixed count of iterations; a brief run (as CI makes
// it) runs each row at 1,000 only, its reference against itself, and lets
// the minimum time decide.
const bool kRegistered = [] {
  const bool large = LargeRows();
  struct Row {
    const char* name;
    void (*run)(benchmark::State&);
  };
  const Row rows[] = {
      {"Items/channels", Channels},
      {"Items/subscribers", Subscribers},
      {"Items/pages", Pages},
      {"Items/companions", Companions},
      {"Items/html_publish", HtmlPublish},
      {"Items/html_copy", HtmlCopy},
      {"Items/stored_html", StoredHtml},
      {"Items/listed", Listed},
      {"Items/fetched", Fetched},
  };
  for (const Row& row : rows) {
    for (int64_t n : {int64_t{1000}, int64_t{10000}, int64_t{100000}}) {
      if (n > kHeldReference && !large) continue;
      auto* b = benchmark::RegisterBenchmark(row.name, row.run)->Arg(n);
      if (large) b->Iterations(n == 100000 ? 5 : 21);
    }
  }
  // Every publish writes a stored copy to disk: 1,000 and 10,000 only,
  // with fewer iterations.
  for (int64_t n : {int64_t{1000}, int64_t{10000}}) {
    if (n > kHeldReference && !large) continue;
    auto* b = benchmark::RegisterBenchmark("Items/archived", Archived)->Arg(n);
    if (large) b->Iterations(n == 10000 ? 3 : 7);
  }
  return true;
}();

}  // namespace
}  // namespace zor::bench

int main(int argc, char** argv) { return zor::bench::RunBenchmarks(argc, argv); }
