// What a publish costs per name/value pair. A package of pubobj (made by
// pubsvc, both loaded by name) is published through its Publish method
// wrapper, as a COM client calls it, to the subscribers of one channel (one
// queue subscriber): the publish writes the package description, with
// every pair of the lists, into the channel's event.
//   Pairs/package/<N>  the package's own name/value list holds N pairs;
//   Pairs/entry/<N>    the package holds one reference entry whose list
//                      holds N pairs;
//   Pairs/values/<N>   the package's list holds one pair of N values;
// each per pair (per value) against the same publish of 1,000 (the
// reference), the two taking turns at going first in every iteration.
// Only the publish is timed, in the CPU time of the calling thread (the
// time other processes take the processor is not the row's); making and
// releasing the packages is not. Each figure is the median of the
// iterations; the /1000 rows show the reference against itself.
//
// The pairs' names are distinct but for every tenth pair, which repeats
// the name of the pair before it: the description keeps one pair of a
// name and issues a message for each value it drops.
//
// The own publish runs in PublishOwn, the reference's in PublishReference,
// so that callgrind can count the instructions of either alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*PublishOwn*'
//     build/tests/benchmarks/pairs_benchmark --benchmark_filter='Pairs/package/10000$'
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "frame/host_access.h"
#include "frame/value_array.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/result_package_service_methods.h"
#include "tests/benchmarks/bench_support.h"
#include "tests/benchmarks/held_support.h"

namespace zor::bench {
namespace {

namespace rp = result_package_methods;
namespace ps = result_package_service_methods;

// Where the n pairs or values of a row are.
enum class Where { kPackage, kEntry, kValues };

// A name/value text of n pairs, or of one pair of n values.
std::string PairsText(int64_t n, Where where) {
  std::string text = where == Where::kValues ? "name=(" : "";
  text.reserve(static_cast<size_t>(n) * 16);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t name = i % 10 == 9 ? i - 1 : i;
    if (where != Where::kValues) text += "name" + std::to_string(name) + "=";
    text += "value" + std::to_string(i) + " ";
  }
  return where == Where::kValues ? text + ")" : text;
}

// The stand-in host with the classes started on it, one channel C1 with one
// queue subscriber in the default subscriber store; the classes end before
// the host reports what is left.
class Session {
 public:
  Session() {
    standin::StoreRepository repository;
    standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "q.pairs", 0, "", ""}};
    repository.channels.emplace_back("C1", std::move(channel));
    standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
    classes_ = std::make_unique<standin::ComponentClasses>(host_.get());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return classes_->status() == 0; }
  CallContext* context() { return classes_->context(); }

  // A package whose own list, or whose one reference entry's list, is the
  // text; null when it could not be made.
  InterfaceInstance* Package(const std::string& packagePairs, const std::string& entryPairs) {
    using Create = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t, uint64_t, uint64_t);
    InstanceHandle* service = classes_->service();
    void* made = nullptr;
    if (reinterpret_cast<Create>(service->classObject->wrappers[ps::kCreateResultPackage])(
            service, context(), Word("pairs"), Word(packagePairs.c_str()), 0, Word(&made)) != 0)
      return nullptr;
    auto* package = static_cast<InterfaceInstance*>(made);
    using AddReference = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t);
    void* entry = nullptr;
    const StatusCode added = reinterpret_cast<AddReference>(Wrapper(package, rp::kAddReferenceEntry))(
        package->compRef, context(), Word("a reference"), Word(entryPairs.c_str()), Word("URL"),
        Word("http://example.com/r"), Word(&entry));
    if (entry != nullptr) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(entry), context());
    if (added != 0) {
      Close(package);
      return nullptr;
    }
    return package;
  }
  // The publish to C1's subscribers.
  StatusCode Publish(InterfaceInstance* package) {
    ValueArray* destinations = nullptr;
    {
      ValueServiceScope scope(context());
      char* text = nullptr;
      if (kqArrayCreate(context(), 0, kValueTypeString, 0, 1, &destinations) != 0 ||
          kqStringCreate(context(), 0, 2, &text) != 0)
        return 1;
      std::memcpy(text, "C1", 3);
      destinations->elements[0] = text;
    }
    using Publish = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t, uint64_t);
    const StatusCode status = reinterpret_cast<Publish>(Wrapper(package, rp::kPublish))(
        package->compRef, context(), Word("TO_SUBSCRIBERS"), 0, Word(destinations));
    ValueServiceScope scope(context());
    kqArrayDestroy(context(), 0, 1, kValueTypeString, 0, destinations);
    return status;
  }
  void Close(InterfaceInstance* package) {
    using Close = StatusCode (*)(InstanceHandle*, CallContext*);
    reinterpret_cast<Close>(Wrapper(package, rp::kClose))(package->compRef, context());
    InterfaceInstanceReleaseCall(package, context());
  }

 private:
  template <typename T>
  static uint64_t Word(T* pointer) {
    return reinterpret_cast<uint64_t>(pointer);
  }
  static void* Wrapper(InterfaceInstance* package, unsigned k) {
    return reinterpret_cast<void*>(package->compRef->classObject->wrappers[k]);
  }

  Host host_;
  std::unique_ptr<standin::ComponentClasses> classes_;
};

// The publishes of the two sides, apart for callgrind's sake.
[[gnu::noinline]] StatusCode PublishOwn(Session& session, InterfaceInstance* package) {
  return session.Publish(package);
}
[[gnu::noinline]] StatusCode PublishReference(Session& session, InterfaceInstance* package) {
  return session.Publish(package);
}

// Seconds of one publish of a package made with n pairs or values where
// `where` says, or -1 when a step failed.
double TimedPublish(Session& session, int64_t n, Where where, bool own) {
  const std::string pairs = PairsText(n, where);
  const bool onEntry = where == Where::kEntry;
  InterfaceInstance* package = session.Package(onEntry ? "" : pairs, onEntry ? pairs : "");
  if (package == nullptr) return -1.0;
  const double t0 = ThreadSeconds();
  const StatusCode status = own ? PublishOwn(session, package) : PublishReference(session, package);
  const double seconds = ThreadSeconds() - t0;
  session.Close(package);
  return status == 0 ? seconds : -1.0;
}

void Pairs(benchmark::State& state, Where where) {
  const int64_t count = state.range(0);
  Session session;
  if (!session.ready()) {
    state.SkipWithError("the classes could not be started");
    return;
  }
  std::vector<double> own, reference;
  if (!TimeInTurns(
          state, [&](bool ownRun) { return TimedPublish(session, ownRun ? count : kHeldReference, where, ownRun); },
          &own, &reference)) {
    state.SkipWithError("a publish failed");
    return;
  }
  ReportPerThing(state, own, reference, count, "pair");
}

// With ZOR_BENCH_LARGE=1 every row runs a fixed count of iterations; a
// brief run lets the minimum time decide, but for one iteration of the
// largest rows.
const bool kRegistered = [] {
  const char* large = std::getenv("ZOR_BENCH_LARGE");
  const bool full = large != nullptr && std::strcmp(large, "1") == 0;
  for (const int64_t n : {int64_t{1000}, int64_t{10000}, int64_t{100000}}) {
    const int64_t iterations = full ? (n >= 100000 ? 5 : 21) : (n >= 100000 ? 1 : 0);
    const std::pair<const char*, Where> rows[] = {
        {"Pairs/package", Where::kPackage}, {"Pairs/entry", Where::kEntry}, {"Pairs/values", Where::kValues}};
    for (const auto& [name, where] : rows) {
      auto* b = benchmark::RegisterBenchmark(name, [where = where](benchmark::State& s) { Pairs(s, where); });
      b->Arg(n)->Unit(benchmark::kMillisecond);
      if (iterations > 0) b->Iterations(iterations);
    }
  }
  return true;
}();

}  // namespace
}  // namespace zor::bench

int main(int argc, char** argv) { return zor::bench::RunBenchmarks(argc, argv); }
