/*
 * Implements the test model behind the ResultPackage wrappers. FillTestImplementations puts one
 * TestImplementation per method into a slot array. Each one turns its arguments into 64-bit words
 * and passes them to Record, which counts overlapping calls, runs the test's behaviour and appends
 * the call under the model's mutex. ResultPackageImplementations binds only the Publish and
 * GetEntry slots of the table to these functions. PackageStateFree counts its calls and answers
 * the status the test set.
 */
#include "tests/wrapper/test_model.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "frame/method_table.h"
#include "src/CDOKrpkgci/result_package_model.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;

// Created during static initialization, so Model() works before any ResetModel; ResetModel swaps
// in a fresh model, dropping earlier calls, counters and behaviour.
std::unique_ptr<TestModel> g_model = std::make_unique<TestModel>();

StatusCode Record(unsigned method, std::vector<uint64_t> words, CallContext* context) {
  TestModel& model = Model();
  // now is this call's nesting depth; the compare-exchange loop raises mostInside to it unless a
  // larger value is already stored, and a failed exchange reloads most and retries, so three
  // overlapping calls leave mostInside at 3.
  int now = ++model.inside;
  int most = model.mostInside.load();
  while (now > most && !model.mostInside.compare_exchange_weak(most, now)) {
  }
  // The behaviour runs outside the mutex so that concurrent calls really overlap and can be
  // counted; the call is recorded only after the behaviour returns.
  StatusCode status = model.behaviour ? model.behaviour(method, words, context) : 0;
  {
    std::lock_guard<std::mutex> lock(model.mutex);
    model.calls.push_back(ImplementationCall{method, std::move(words)});
  }
  --model.inside;
  return status;
}

template <unsigned K, typename List>
struct TestImplementation;
template <unsigned K, typename... A>
struct TestImplementation<K, TypeList<A...>> {
  static StatusCode Fn(ComponentImpl*, CallContext* context, A... args) {
    return Record(K, std::vector<uint64_t>{ToWord(args)...}, context);
  }
};

template <std::size_t... K>
void Fill(void** slots, std::index_sequence<K...>) {
  ((slots[K] = reinterpret_cast<void*>(
        &TestImplementation<static_cast<unsigned>(K), typename rp::Method<static_cast<unsigned>(K)>::Arguments>::Fn)),
   ...);
}

}  // namespace

TestModel& Model() { return *g_model; }
void ResetModel() { g_model = std::make_unique<TestModel>(); }

void FillTestImplementations(void** slots) { Fill(slots, std::make_index_sequence<rp::kMethodCount>{}); }

}  // namespace zor::testing

namespace zor {

// The class data of the tests binds two of the test implementations by
// name, so that the implementation table can be checked slot by slot.
const result_package_methods::Implementations& ResultPackageImplementations() {
  // Built once, on the first call; the other members of the table stay value-initialized.
  static const result_package_methods::Implementations table = [] {
    void* slots[result_package_methods::kMethodCount] = {};
    testing::FillTestImplementations(slots);
    result_package_methods::Implementations t{};
    t.Publish = reinterpret_cast<ImplementationOf<result_package_methods::Method<result_package_methods::kPublish>>>(
        slots[result_package_methods::kPublish]);
    t.GetEntry =
        reinterpret_cast<ImplementationOf<result_package_methods::Method<result_package_methods::kGetEntry>>>(
            slots[result_package_methods::kGetEntry]);
    return t;
  }();
  return table;
}

StatusCode PackageStateNew(ComponentImpl*, CallContext*) { return 0; }

StatusCode PackageStateFree(ComponentImpl*, CallContext*) {
  testing::Model().stateFrees++;
  return testing::Model().stateFreeStatus;
}

}  // namespace zor
