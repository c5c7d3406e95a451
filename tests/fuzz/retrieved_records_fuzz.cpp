// Fuzz target of the records a retrieve module hands back to PACKAGE_FIRST
// and PACKAGE_NEXT. A calling program opens a retrieval session over the
// QUEUE stand-in module (PUBCALL and ZORADDEN loaded by name); the input
// then makes each retrieved record's description, name/value text,
// channel and abstract what a careless module could leave there: a text
// of any bytes and length, a null text that claims a length, a length
// below zero or past the text; and its id, entry count and creation time
// any values. The program walks the session with text variables of any
// capacity, asks for the abstract as a property, and now and then starts
// the walk again with PACKAGE_FIRST.
//
// Every routine answers 0, a cut warning or "no more": "no more" exactly
// once the walk is past the last record, the abstract's warning exactly
// when the abstract was cut, else the outputs' warning exactly when one of
// them was cut. Each call gives the record the walk is at (the first one
// after PACKAGE_FIRST, the next one after PACKAGE_NEXT: none skipped or
// repeated), each field in its own variable: the id, the count and the
// creation time as the record holds them, each text the record's text cut
// to the capacity, or empty for a null text or a length of 0 or below; no
// variable grows past its capacity. Once the records are given back as
// the module made them and the session is ended, nothing is left
// allocated, no file reference is left assigned and the host has nothing
// to report.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "package/records.h"
#include "platform/host/call_routines.h"
#include "platform/host/standin_host.h"
#include "tests/fuzz/fuzz_modules.h"

namespace {

using namespace zor;
using standin::RoutineArgument;
using Args = std::vector<RoutineArgument>;

constexpr StatusCode kNoRetrieved = 0x80149811u;
constexpr StatusCode kOutputCut = 0x0014982Du;
constexpr StatusCode kPropertyCut = 0x0014986Fu;

struct Fixture {
  fuzz::InstrumentedModules modules;  // before the host, which reads the module directory
  standin::StandInHost host;
  CallerContext* caller = nullptr;
  size_t kept = 0;
  size_t keptTask = 0;  // the calling program's own
  std::vector<std::string> keptReferences;  // the file references the host has assigned
  Fixture() {
    SetModuleHost(host.host());
    host.SetRecording(false);
    StatusCode status = 1;
    if (standin::LoadRoutineModule(host, "PUBCALL ", &status) == nullptr) std::abort();
    if (standin::LoadRoutineModule(host, "ZORADDEN", &status) == nullptr) std::abort();
    caller = standin::NewCaller(host);
    // Every retrieval loads the queue's retrieve module by name and unloads
    // it again. Holding one more reference to its image keeps the loader
    // from mapping and relocating it afresh for each input (the host still
    // enters it on every load), which otherwise costs most of a run.
    const std::string retrieve =
        host.moduleDir() + "/" + standin::StandInHost::ModuleFileName("ZORRETQ ");
    if (dlopen(retrieve.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) std::abort();
    // A first session, walked and ended, so that what the routines and the
    // host keep from then on counts as the baseline.
    double session = 0;
    if (Retrieve({"warm"}, &session) != 0) std::abort();
    if (Simple("PACKAGE_TERM", session) != 0) std::abort();
    kept = host.hostAllocator().liveBlocks();
    keptTask = host.taskAllocator().liveBlocks();
    keptReferences = standin::AssignedFileRefs(host);
  }

  StatusCode Call(const char* name, Args& args, size_t rc) {
    if (standin::CallRoutine(host, caller, 0, name, args) != 0) std::abort();
    return static_cast<StatusCode>(static_cast<int32_t>(args[rc].number));
  }
  StatusCode Retrieve(const std::vector<std::string>& infos, double* session) {
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text("QUEUE"),
                 RoutineArgument::NumberVariable()};
    for (const std::string& info : infos) args.push_back(RoutineArgument::Text(info));
    StatusCode status = Call("ZOR_RETRIEVE", args, 2);
    *session = args[0].number;
    return status;
  }
  StatusCode Simple(const char* name, double id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    return Call(name, args, 1);
  }
  RetrievalBlock* Block() {
    return static_cast<RetrievalBlock*>(
        host.NamedObject(SessionRegistry(CurrentTaskContext()->session), kRetrievalBlockName));
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// One text of a record: what the module put there, kept to give back.
struct Text {
  char** text;
  int32_t* length;
  char* original;
  int32_t originalLength;
  std::string expected;  // before the cut to the capacity
};

// The numbers of a record the routines hand out, as the input left them.
struct Numbers {
  PackageRecord* record;
  uint32_t packageId;
  int32_t entryCount;
  double creation;
};

// Sets the record's id, count and creation time to any values (finite
// times); answers what the module had put there, to give back.
Numbers SpoilNumbers(FuzzedDataProvider& input, PackageRecord* p) {
  const Numbers original{p, p->packageId, p->entryCount, p->creation};
  p->packageId = input.ConsumeIntegral<uint32_t>();
  p->entryCount = input.ConsumeIntegral<int32_t>();
  p->creation = static_cast<double>(input.ConsumeIntegral<int64_t>()) / 1024.0;
  return original;
}

// Makes the text one a careless module could leave; `store` keeps the bytes.
void Spoil(FuzzedDataProvider& input, Text& t, std::deque<std::string>& store) {
  t.original = *t.text;
  t.originalLength = *t.length;
  t.expected = t.original != nullptr && t.originalLength > 0 ? std::string(t.original, t.originalLength) : "";
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // as the module made it
      return;
    case 1: {  // a null text with any length
      *t.text = nullptr;
      *t.length = input.ConsumeIntegral<int32_t>();
      t.expected.clear();
      return;
    }
    case 2: {  // a text with a length of 0 or below
      store.push_back(input.ConsumeRandomLengthString(64));
      *t.text = store.back().data();
      *t.length = -input.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
      t.expected.clear();
      return;
    }
    default: {  // any bytes, the length within them
      store.push_back(input.ConsumeRandomLengthString(300));
      *t.text = store.back().data();
      *t.length = static_cast<int32_t>(store.back().size());
      t.expected = store.back();
      return;
    }
  }
}

void ExpectNumber(const RoutineArgument& out, double expected, const char* what, size_t at) {
  if (out.number != expected) {
    std::fprintf(stderr, "record %zu: %s %.17g, not %.17g\n", at, what, out.number, expected);
    std::abort();
  }
}

void Expect(const RoutineArgument& out, const std::string& expected, const char* what) {
  if (static_cast<int64_t>(out.text.size()) > out.capacity) {
    std::fprintf(stderr, "%s: %zu bytes in a variable of %lld\n", what, out.text.size(),
                 static_cast<long long>(out.capacity));
    std::abort();
  }
  const std::string cut = expected.substr(0, static_cast<size_t>(out.capacity));
  if (out.text != cut) {
    std::fprintf(stderr, "%s: \"%s\", not \"%s\"\n", what, out.text.c_str(), cut.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  std::vector<std::string> infos(input.ConsumeIntegralInRange<size_t>(1, 3));
  for (std::string& info : infos) info = "p" + std::to_string(&info - infos.data());
  double session = 0;
  if (f.Retrieve(infos, &session) != 0) std::abort();
  RetrievalBlock* block = f.Block();
  if (block == nullptr || block->first == nullptr) std::abort();
  RetrievalSession* s = block->first;
  while (s != nullptr && s->id != static_cast<int32_t>(session)) s = s->next;
  if (s == nullptr) std::abort();

  std::deque<std::string> store;  // texts stay put while the records point at them
  std::vector<std::vector<Text>> records;
  std::vector<Numbers> numbers;  // what the module put there
  for (PackageRecord* p = s->first; p != nullptr; p = p->next) {
    numbers.push_back(SpoilNumbers(input, p));
    std::vector<Text> texts = {{&p->description, &p->descriptionLength, nullptr, 0, {}},
                               {&p->nameValue, &p->nameValueLength, nullptr, 0, {}},
                               {&p->channel, &p->channelLength, nullptr, 0, {}},
                               {&p->abstractText, &p->abstractLength, nullptr, 0, {}}};
    for (Text& t : texts) Spoil(input, t, store);
    records.push_back(std::move(texts));
  }

  // The walk: PACKAGE_FIRST, then PACKAGE_NEXT until "no more", now and
  // then (at most three times) PACKAGE_FIRST again from wherever it is.
  std::vector<PackageRecord*> handed;
  for (PackageRecord* p = s->first; p != nullptr; p = p->next) handed.push_back(p);
  size_t at = 0;
  int restarts = 0;
  for (bool first = true;; first = false) {
    if (!first && restarts < 3 && input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      first = true;
      ++restarts;
    }
    if (first) at = 0;
    const int64_t capacity = input.ConsumeIntegralInRange<int64_t>(0, 320);
    const int64_t abstractCapacity = input.ConsumeIntegralInRange<int64_t>(0, 320);
    Args out = {RoutineArgument::Number(session),
                RoutineArgument::NumberVariable(-1),
                RoutineArgument::NumberVariable(-1),
                RoutineArgument::TextVariable("old", capacity < 3 ? 3 : capacity),
                RoutineArgument::NumberVariable(-1),
                RoutineArgument::TextVariable("old", capacity < 3 ? 3 : capacity),
                RoutineArgument::TextVariable("old", capacity < 3 ? 3 : capacity),
                RoutineArgument::NumberVariable(),
                RoutineArgument::Text("abstract"),
                RoutineArgument::TextVariable("", abstractCapacity)};
    const StatusCode status = f.Call(first ? "PACKAGE_FIRST" : "PACKAGE_NEXT", out, 7);
    if (at == records.size()) {
      if (status != kNoRetrieved) {
        std::fprintf(stderr, "past the last of %zu records: status %08x, not \"no more\"\n", records.size(), status);
        std::abort();
      }
      break;
    }
    // The warning the record earns: the abstract's before the outputs'.
    const std::vector<Text>& texts = records[at];
    const int64_t outputCapacity = capacity < 3 ? 3 : capacity;
    bool outputCut = false;
    for (size_t t = 0; t < 3; ++t) outputCut |= static_cast<int64_t>(texts[t].expected.size()) > outputCapacity;
    const bool abstractCut = static_cast<int64_t>(texts[3].expected.size()) > abstractCapacity;
    const StatusCode earned = abstractCut ? kPropertyCut : outputCut ? kOutputCut : 0;
    if (status != earned) {
      std::fprintf(stderr, "record %zu of %zu: status %08x, not %08x\n", at, records.size(), status, earned);
      std::abort();
    }
    const PackageRecord* p = handed[at];
    ExpectNumber(out[1], static_cast<double>(p->packageId), "package id", at);
    ExpectNumber(out[2], static_cast<double>(p->entryCount), "entry count", at);
    ExpectNumber(out[4], p->creation, "creation", at);
    Expect(out[3], texts[0].expected, "description");
    Expect(out[5], texts[1].expected, "name/value text");
    Expect(out[6], texts[2].expected, "channel");
    Expect(out[9], texts[3].expected, "abstract");
    ++at;
  }

  // The records go back to the module as it made them.
  for (const Numbers& n : numbers) {
    n.record->packageId = n.packageId;
    n.record->entryCount = n.entryCount;
    n.record->creation = n.creation;
  }
  for (std::vector<Text>& texts : records) {
    for (Text& t : texts) {
      *t.text = t.original;
      *t.length = t.originalLength;
    }
  }
  if (f.Simple("PACKAGE_TERM", session) != 0) std::abort();
  if (f.host.hostAllocator().liveBlocks() != f.kept || f.host.taskAllocator().liveBlocks() != f.keptTask) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu (kept %zu)\n", f.host.hostAllocator().liveBlocks(),
                 f.kept, f.host.taskAllocator().liveBlocks(), f.keptTask);
    std::abort();
  }
  fuzz::CheckFileReferences(f.host, f.keptReferences);
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
