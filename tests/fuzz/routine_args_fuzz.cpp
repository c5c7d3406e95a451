// Fuzz target of the package call routines' argument blocks: a calling
// program calls the routines by name, in any mode, with argument lists of
// any count, types, text lengths, variable capacities and numbers (ids
// among them, often the id a PACKAGE_BEGIN of the same input gave). The
// host-language module ZORADDEN (loaded by name) fills the packages with
// file, HTML, data-set and nested entries, and PACKAGE_PUBLISH publishes
// them with argument blocks of any shape: targets, property names, values,
// output variables for the generated name and the archive path, and
// destinations. The host checks each call as it would; a routine the host
// calls answers 0.
//
// What must hold: no text variable grew past its capacity; a routine of
// the module whose status (its rc, decoded in mode 8 from the host's
// mapping) is a failure changed no variable but its rc; PACKAGE_PUBLISH
// changed no variable but its rc and its two outputs, and gave each output
// the harness's expectation: GENERATED_NAME the name the package was given
// (once named it keeps its name; a first archive publish names it after
// the directory it stored it in, which the harness finds on disk),
// ARCHIVE_FULLPATH that directory, each cut to its variable with its
// warning (a cut name leaves the path unfilled), the output going to the
// last value of a name given twice; a publish
// leaves no transport module loaded and nothing of its own in the open
// packages' pool but the name it gave the package (and the charsets it
// sniffed, which the HTML entries keep); a publish to the
// archive that answers 0 with the archive path asked for stored the package
// there; nothing the program or the host allocated and no file reference
// the host assigned is left once the program destroys the packages it
// began and ends, and the host has nothing to report.
//
// The texts of PACKAGE_PUBLISH (but target and property names) and the
// files the entries name are names in a scratch directory, so that what the
// archive stores stays there.
//
// Each input runs in one session encoding (UTF-8, Latin-1, ASCII, CP037,
// CP1047): the keywords, property names, channel names and data-set names
// a program hands over are in the session's characters (file paths stay
// the host's bytes). The default repository holds a channel whose
// subscribers are of every transport kind and both event kinds, so a
// publish to the subscribers goes through the package description and the
// event writers and the event module; keywords come from the targets' and
// properties' tables, and from the modules' own (a list generated from
// their sources at build time).
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "callroutines/routine_main.h"
#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "frame/status.h"
#include "package/records.h"
#include "platform/host/call_routines.h"
#include "platform/host/counting_pools.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "platform/host/standin_host.h"
#include "publish/csv_conversion.h"
#include "tests/fuzz/fuzz_modules.h"
#include "tests/fuzz/package_document.h"
#include "tests/fuzz/scratch_directory.h"
#include "tests/fuzz/subscriber_channels.h"

namespace {

using namespace zor;
using standin::RoutineArgument;

// What the host keeps once a first program has begun, destroyed a package
// and ended (the registered routines and what the routines cache): its
// live blocks and the file references it has assigned.
size_t kept = 0;
std::vector<std::string> keptReferences;

// Names in the scratch directory: no path separator, no dot (a name of two
// dots is the parent directory).
constexpr std::string_view kPlainAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-=, ";

// The scratch directory, made once.
const std::string& Scratch() {
  static const testing::TempDirectory* const directory = fuzz::NewScratchDirectory("routines");
  static const std::string scratch = directory->path().string();
  return scratch;
}

// The session encodings an input runs in.
constexpr const char* kSessions[] = {"UTF-8", "ISO-8859-1", "ASCII", "CP037", "CP1047"};
const char* g_session = kSessions[0];

// A text of ASCII characters in the session's characters.
std::string InSession(const std::string& ascii) { return fuzz::AsciiInSession(ascii, g_session); }

// The data set the entries name, under its names in every session's
// characters (the EBCDIC sets share the letters' bytes).
void RegisterSessionDataSets(standin::StandInHost& host) {
  for (const char* charset : {"UTF-8", "CP037"}) {
    g_session = charset;
    standin::TestDataSet table{InSession("WORK"), InSession("CLASS"),
                               {{InSession("Name"), "", false, 8}, {InSession("Age"), "", true, 8}}, {}};
    table.observations = {{standin::TestValue::Text(InSession("Alfred")), standin::TestValue::Number(14)}};
    standin::RegisterDataSet(host, table);
  }
  g_session = kSessions[0];
}

standin::StandInHost& Host() {
  // Made once; libFuzzer ends the process without unwinding it.
  static standin::StandInHost* host = [] {
    std::ofstream(Scratch() + "/notes.txt") << "some notes\n";
    std::ofstream(Scratch() + "/page.htm") << "<html><head><meta charset=\"utf-8\"></head><body>page</body></html>";
    fuzz::UseInstrumentedModules();
    xmlInitParser();
    auto* h = new standin::StandInHost();
    SetModuleHost(h->host());
    fuzz::KeepTransportModulesMapped(*h);
    h->SetRecording(false);  // nothing is read back; a long run would hoard the calls
    if (standin::RegisterRoutines(*h, &PackageRoutineMain) != 0) std::abort();
    StatusCode loaded = 0;
    if (standin::LoadRoutineModule(*h, "ZORADDEN", &loaded) == nullptr) std::abort();
    RegisterSessionDataSets(*h);
    fuzz::SetUpSubscriberChannels(Scratch());
    CallerContext* caller = standin::NewCaller(*h);
    std::vector<RoutineArgument> begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("warm"),
                                          RoutineArgument::Text(""), RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(*h, caller, 0, "PACKAGE_BEGIN", begin) != 0 || begin[3].number != 0) std::abort();
    std::vector<RoutineArgument> destroy = {RoutineArgument::Number(begin[0].number),
                                            RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(*h, caller, 0, "PACKAGE_DESTROY", destroy) != 0) std::abort();
    standin::EndCaller(*h, caller);
    kept = h->hostAllocator().liveBlocks();
    keptReferences = standin::AssignedFileRefs(*h);
    return h;
  }();
  return *host;
}

constexpr const char* kRoutines[] = {"PACKAGE_BEGIN",   "PACKAGE_END",    "PACKAGE_FIRST", "PACKAGE_NEXT",
                                     "PACKAGE_TERM",    "PACKAGE_DESTROY", "PACKAGE_BEGINX", "PACKAGE_PUBLISH",
                                     "ZOR_ADD_FILE",    "ZOR_ADD_HTML",    "ZOR_ADD_DATASET", "ZOR_ADD_NESTED"};
constexpr char kModes[] = {0, 'x', '8', 'h'};
// The TO_ keywords, then their short forms in the same order (so that the
// byte choosing one picks the same target in either form).
constexpr const char* kTargets[] = {"TO_QUEUE",  "TO_ARCHIVE", "to_archive", "TO_EMAIL",   "TO_WEBDAV",
                                    "TO_SHAREPOINT", "TO_REQUESTER", "TO_SUBSCRIBERS", "QUEUE", "ARCHIVE",
                                    "archive",   "EMAIL",      "WEBDAV",     "SharePoint", "REQUESTER",
                                    "SUBSCRIBERS"};
// Every target a publish knows, in its TO_ form and its short form (the
// transport table's and the subscribers'); a text the input draws from the
// modules' keywords that is one of them (case-blind) is held to it as a
// target of kTargets is.
constexpr const char* kListedTargets[] = {"TO_QUEUE",     "QUEUE",      "TO_EMAIL",    "EMAIL",     "TO_ARCHIVE",
                                          "ARCHIVE",      "TO_REQUESTER", "REQUESTER", "TO_WEBDAV", "WEBDAV",
                                          "TO_SHAREPOINT", "SHAREPOINT", "TO_SUBSCRIBERS", "SUBSCRIBERS"};
constexpr const char* kPropertyNames[] = {"ARCHIVE_PATH", "GENERATED_NAME", "ARCHIVE_FULLPATH", "PRIORITY",
                                          "archive_path", "Label"};
// The keywords and property names the call routines and the publishing
// code compare, from their sources.
constexpr const char* kModuleKeywords[] = {
#include "routine_args_fuzz_keywords.inc"
};

std::string Plain(FuzzedDataProvider& input, size_t most) {
  std::string text;
  for (char c : input.ConsumeRandomLengthString(most)) text += kPlainAlphabet[static_cast<uint8_t>(c) % kPlainAlphabet.size()];
  return text;
}

// A name in the scratch directory.
// (In the session's characters, as the host reads every path.)
std::string ScratchName(FuzzedDataProvider& input) { return InSession(Scratch() + "/" + Plain(input, 16)); }

// Any argument; a name in the scratch directory for a text where `plain` says so.
RoutineArgument Argument(FuzzedDataProvider& input, double lastId, bool plain = false) {
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return RoutineArgument::Number(lastId);
    case 1: return RoutineArgument::NumberVariable(lastId);
    case 2: return RoutineArgument::Number(input.ConsumeIntegralInRange<int32_t>(-3, 40));
    case 3: return RoutineArgument::Number(input.ConsumeFloatingPoint<double>());
    case 4: return RoutineArgument::NumberVariable(input.ConsumeIntegralInRange<int32_t>(-3, 40));
    case 5: return RoutineArgument::Text(plain ? ScratchName(input) : input.ConsumeRandomLengthString(300));
    default: {
      std::string text = plain ? ScratchName(input) : input.ConsumeRandomLengthString(300);
      const int64_t capacity = input.ConsumeIntegralInRange<int64_t>(static_cast<int64_t>(text.size()), 400);
      return RoutineArgument::TextVariable(std::move(text), capacity);
    }
  }
}

double Id(FuzzedDataProvider& input, double lastId) {
  return input.ConsumeIntegralInRange<int>(0, 5) != 0 ? lastId : input.ConsumeIntegralInRange<int32_t>(-1, 6);
}

// The target of the table the last declared publish was given, in UTF-8
// (empty: another target, or no declared publish).
std::string g_tabledTarget;

// Upper-cased (ASCII letters).
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A text of the session as ASCII (the EBCDIC sessions' bytes recoded).
std::string AsciiOf(const std::string& text) {
  if (std::string_view(g_session).rfind("CP", 0) != 0) return text;
  return fuzz::RecodeBytes(text, g_session, "ISO-8859-1");
}

bool ListedTarget(const std::string& text) {
  for (const char* listed : kListedTargets)
    if (Upper(text) == listed) return true;
  return false;
}

// Whether an (upper-cased) target names the transport by either of its
// keywords, e.g. "ARCHIVE" for TO_ARCHIVE and ARCHIVE.
bool TargetIs(const std::string& target, const std::string& keyword) {
  return target == keyword || target == "TO_" + keyword;
}

// A publish given a target of the table in the session's characters knows
// it, in every session: it never answers "no transport of that keyword".
void CheckTargetKnown(const std::vector<RoutineArgument>& args) {
  constexpr StatusCode kUnknownTarget = 0x80149808u;
  if (g_tabledTarget.empty() || args.size() < 3 || !args[2].numeric) return;
  if (static_cast<StatusCode>(static_cast<int32_t>(args[2].number)) == kUnknownTarget) {
    std::fprintf(stderr, "PACKAGE_PUBLISH in a %s session took the target %s for an unknown one\n", g_session,
                 g_tabledTarget.c_str());
    std::abort();
  }
}

// A plain text, or (when the input's text starts with '#') a keyword of
// the modules: the input's bytes are taken as by Plain either way.
std::string PlainOrKeyword(FuzzedDataProvider& input, size_t most) {
  const std::string text = input.ConsumeRandomLengthString(most);
  if (!text.empty() && text[0] == '#')
    return kModuleKeywords[(text.size() > 1 ? static_cast<uint8_t>(text[1]) : 0u) % std::size(kModuleKeywords)];
  std::string plain;
  for (char c : text) plain += kPlainAlphabet[static_cast<uint8_t>(c) % kPlainAlphabet.size()];
  return plain;
}

// A channel of the default repository (or one it does not have), in the
// session's characters.
std::string Channel(FuzzedDataProvider& input) {
  // (One the repository does not have, now and then.)
  const size_t at = input.ConsumeIntegralInRange<size_t>(0, std::size(fuzz::kChannelNames));
  return InSession(at < std::size(fuzz::kChannelNames) ? fuzz::kChannelNames[at] : "NONE");
}

// An argument block the routine declares, of any content.
std::vector<RoutineArgument> Declared(FuzzedDataProvider& input, std::string_view name, double lastId,
                                      const std::vector<double>& begun) {
  using A = RoutineArgument;
  if (name == "ZOR_ADD_FILE")
    return {A::Number(Id(input, lastId)), A::Text(input.ConsumeBool() ? InSession(Scratch() + "/notes.txt") : ScratchName(input)),
            A::Number(input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange<int32_t>(0, 5)),
            A::Text(input.ConsumeRandomLengthString(40)), A::NumberVariable()};
  if (name == "ZOR_ADD_HTML")
    return {A::Number(Id(input, lastId)), A::Text(input.ConsumeBool() ? InSession(Scratch() + "/page.htm") : ScratchName(input)),
            A::Text(input.ConsumeRandomLengthString(40)), A::NumberVariable()};
  if (name == "ZOR_ADD_DATASET")
    return {A::Number(Id(input, lastId)), A::Text(input.ConsumeBool() ? InSession("WORK") : Plain(input, 8)),
            A::Text(input.ConsumeBool() ? InSession("CLASS") : Plain(input, 8)),
            A::Text(input.ConsumeRandomLengthString(40)), A::NumberVariable()};
  if (name == "ZOR_ADD_NESTED")
    return {A::Number(Id(input, lastId)),
            A::Number(begun.empty() ? 0 : begun[input.ConsumeIntegralInRange<size_t>(0, begun.size() - 1)]),
            A::NumberVariable()};
  // PACKAGE_PUBLISH(id, target, rc, names, values..., destinations...).
  const bool tabled = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  const std::string chosenTarget =
      tabled ? kTargets[input.ConsumeIntegralInRange<size_t>(0, std::size(kTargets) - 1)] : PlainOrKeyword(input, 16);
  g_tabledTarget = tabled || ListedTarget(chosenTarget) ? chosenTarget : std::string();
  std::vector<RoutineArgument> args = {A::Number(Id(input, lastId)), A::Text(InSession(chosenTarget)),
                                       A::NumberVariable(7)};
  // Often an archive publish with the path it stores under (the scratch
  // directory) and a variable for the path it answers, which is checked.
  std::string target = chosenTarget;
  for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (TargetIs(target, "ARCHIVE") && input.ConsumeBool()) {
    // Now and then the generated name too, into a variable of any capacity.
    const bool named = input.ConsumeBool();
    args.push_back(A::Text(InSession(named ? "ARCHIVE_PATH, ARCHIVE_FULLPATH, GENERATED_NAME" : "ARCHIVE_PATH, ARCHIVE_FULLPATH")));
    args.push_back(A::Text(InSession(Scratch())));
    args.push_back(A::TextVariable("", input.ConsumeIntegralInRange<int64_t>(0, 400)));
    if (named) args.push_back(A::TextVariable("", 40 - input.ConsumeIntegralInRange<int64_t>(0, 40)));
    return args;
  }
  std::string names;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t n = 0; n < count; ++n) {
    if (n > 0) names += input.ConsumeBool() ? "," : " , ";
    names += input.ConsumeIntegralInRange<int>(0, 5) != 0
                 ? kPropertyNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kPropertyNames) - 1)]
                 : PlainOrKeyword(input, 12);
  }
  args.push_back(A::Text(InSession(names)));
  const size_t values = input.ConsumeIntegralInRange<size_t>(0, count + 1);
  for (size_t n = 0; n < values; ++n) {
    if (input.ConsumeBool())
      args.push_back(A::Text(ScratchName(input)));
    else
      args.push_back(A::TextVariable("", input.ConsumeIntegralInRange<int64_t>(0, 400)));
  }
  const bool subscribers = TargetIs(target, "SUBSCRIBERS");
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n)
    args.push_back(A::Text(subscribers && input.ConsumeIntegralInRange<int>(0, 3) != 0 ? Channel(input)
                                                                                      : ScratchName(input)));
  // A publish to the subscribers names a channel.
  if (subscribers && args.size() == 4 + values) args.push_back(A::Text(Channel(input)));
  return args;
}

// An input that starts with 0xFB (after the prefixes above) gives, now
// and then, one text argument of a declared call a zero byte, inside it
// or as its last byte: every routine takes its texts as the host hands
// them, and one that holds a zero byte anywhere is refused (a text handed
// on as a C string would end there).
bool g_zeroBytes = false;

void SpoilWithZeroByte(FuzzedDataProvider& input, std::vector<RoutineArgument>& args) {
  if (!g_zeroBytes || input.ConsumeIntegralInRange<int>(0, 2) != 0) return;
  std::vector<size_t> texts;
  for (size_t a = 0; a < args.size(); ++a)
    if (!args[a].numeric && !args[a].variable) texts.push_back(a);
  if (texts.empty()) return;
  std::string& text = args[texts[input.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)]].text;
  if (input.ConsumeBool() || text.empty())
    text += '\0';
  else
    text.insert(input.ConsumeIntegralInRange<size_t>(0, text.size() - 1), 1, '\0');
}

// Whether a text argument of the call holds a zero byte (variables too,
// when `variables`).
bool HoldsZeroByte(const std::vector<RoutineArgument>& args, bool variables) {
  for (const RoutineArgument& a : args)
    if (!a.numeric && (variables || !a.variable) && a.text.find('\0') != std::string::npos) return true;
  return false;
}

// The open packages' pool, when a program has begun one.
HostAllocator* OpenPackagePool(standin::StandInHost& host) {
  auto* block = static_cast<OpenPackageBlock*>(
      host.NamedObject(SessionRegistry(CurrentTaskContext()->session), kOpenPackageBlockName));
  return block != nullptr ? block->pool : nullptr;
}

// The charsets recorded on the HTML files of the open packages' entries:
// a publish sniffs a file that has none and keeps what it found on the
// entry, in the pool, until the entry goes.
int64_t SniffedCharsets(standin::StandInHost& host) {
  auto* block = static_cast<OpenPackageBlock*>(
      host.NamedObject(SessionRegistry(CurrentTaskContext()->session), kOpenPackageBlockName));
  int64_t count = 0;
  const auto counted = [&count](const HtmlFileRef* file) {
    if (file != nullptr && file->charset != nullptr) ++count;
  };
  for (PackageRecord* p = block != nullptr ? block->first : nullptr; p != nullptr; p = p->next)
    for (EntryRecord* e = p->firstEntry; e != nullptr; e = reinterpret_cast<EntryHead*>(e)->next) {
      if (reinterpret_cast<EntryHead*>(e)->entryType != kEntryHtml) continue;
      const auto* html = reinterpret_cast<HtmlEntry*>(e);
      for (const HtmlFileRef* file : {&html->frame, &html->contents, &html->page}) counted(file);
      for (int32_t i = 0; html->bodyItems != nullptr && i < html->bodyCount; ++i) counted(html->bodyItems[i]);
      for (int32_t i = 0; html->companions != nullptr && i < html->companionCount; ++i)
        if (html->companions[i] != nullptr) counted(&html->companions[i]->file);
    }
  return count;
}

// A publish that answered 0 to the archive with the archive path asked for
// stored the package at the path it gave back (unless the variable cut it).
void CheckArchived(const std::vector<RoutineArgument>& args) {
  if (args.size() < 5 || !args[2].numeric || args[2].number != 0 || args[1].numeric) return;
  std::string target = AsciiOf(args[1].text);
  for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!TargetIs(target, "ARCHIVE") || args[3].numeric) return;
  // The property names as the routine splits them: commas, blanks around.
  std::vector<std::string> names;
  std::string name;
  for (char c : AsciiOf(args[3].text) + ",") {
    if (c != ',') {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      continue;
    }
    const size_t first = name.find_first_not_of(' ');
    names.push_back(first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(' ') - first + 1));
    name.clear();
  }
  for (size_t n = 0; n < names.size() && 4 + n < args.size(); ++n) {
    const RoutineArgument& value = args[4 + n];
    if (names[n] != "ARCHIVE_FULLPATH" || value.numeric || !value.variable || value.text.empty()) continue;
    if (static_cast<int64_t>(value.text.size()) >= value.capacity) continue;  // perhaps cut
    if (!std::filesystem::exists(std::filesystem::path(AsciiOf(value.text)) / "package.zor")) {
      std::fprintf(stderr, "PACKAGE_PUBLISH answered 0 with the archive path %s, which holds no package\n",
                   value.text.c_str());
      std::abort();
    }
  }
}

// The rc argument of each routine of the module (0-based), whose status
// says whether the call failed.
const std::map<std::string_view, size_t> kRcArgument = {
    {"PACKAGE_BEGIN", 3}, {"PACKAGE_END", 1},  {"PACKAGE_FIRST", 7},   {"PACKAGE_NEXT", 7},
    {"PACKAGE_TERM", 1},  {"PACKAGE_DESTROY", 1}, {"PACKAGE_PUBLISH", 2}};

// The status an rc variable holds: 0, the status itself, or in mode 8 the
// host's mapping of it (its bits inverted).
uint32_t StatusOfRc(double rc, char mode) {
  const auto value = static_cast<int32_t>(rc);
  return mode == '8' && value != 0 ? ~static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}
bool Failed(uint32_t status) { return (status & 0x80000000u) != 0; }

// Whether a call left an argument as it was: a character variable the
// routine did not store comes back blank-padded to its capacity.
bool SameArgument(const RoutineArgument& before, const RoutineArgument& after) {
  // The host pads a character variable with the session's blank.
  const std::string blank = InSession(" ");
  std::string text = before.text;
  if (!before.numeric && before.variable && static_cast<int64_t>(text.size()) < before.capacity)
    text.resize(static_cast<size_t>(before.capacity), blank[0]);
  return before.numeric == after.numeric && before.variable == after.variable && after.text == text &&
         (before.number == after.number || (before.number != before.number && after.number != after.number));
}

// The property names of a publish as the routine reads them: split at
// commas, blanks around each dropped, upper-cased.
std::vector<std::string> PropertyNames(const std::string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::string name;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
      continue;
    }
    const size_t first = name.find_first_not_of(' ');
    names.push_back(first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(' ') - first + 1));
    name.clear();
    if (i + 1 == text.size()) break;  // a trailing comma adds no name
  }
  return names;
}

// The stored packages under the scratch directory: every directory that
// holds a package's manifest.
std::set<std::string> StoredPackages() {
  std::set<std::string> stored;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(Scratch(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && std::filesystem::is_regular_file(it->path() / "package.zor", ec))
      stored.insert(it->path().lexically_normal().string());
  }
  return stored;
}

// What the harness knows of the generated name of a package begun in this
// input: none yet, the name, or not sure (after a publish that failed).
struct PackageName {
  enum { kNone, kKnown, kUnsure } state = kNone;
  std::string name;
};

void Fail(const char* format, const std::string& a, const std::string& b) {
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::abort();
}

// The outputs of one PACKAGE_PUBLISH against the harness's expectation.
void CheckPublishOutputs(const std::vector<RoutineArgument>& before, const std::vector<RoutineArgument>& after,
                         char mode, const std::set<std::string>& storedBefore, std::map<double, PackageName>& names) {
  if (after.size() < 4 || !after[2].numeric || !after[2].variable || !after[0].numeric) return;
  const uint32_t status = StatusOfRc(after[2].number, mode);
  auto found = names.find(after[0].number);
  PackageName* package = found != names.end() ? &found->second : nullptr;
  if (Failed(status)) {
    if (package != nullptr && package->state == PackageName::kNone) package->state = PackageName::kUnsure;
    return;  // the failure rule of every routine applies
  }
  // The output arguments: the last value of each output name.
  size_t nameAt = 0, pathAt = 0;
  if (!after[3].numeric) {
    const std::vector<std::string> listed = PropertyNames(AsciiOf(after[3].text));
    for (size_t n = 0; n < listed.size() && 4 + n < after.size(); ++n) {
      if (listed[n] == "GENERATED_NAME") nameAt = 4 + n;
      if (listed[n] == "ARCHIVE_FULLPATH") pathAt = 4 + n;
    }
  }
  for (size_t a = 0; a < after.size(); ++a)
    if (a != 2 && a != nameAt && a != pathAt && !SameArgument(before[a], after[a]))
      Fail("PACKAGE_PUBLISH changed argument %s (\"%s\")\n", std::to_string(a + 1), after[a].text);

  // A publish to the archive stored one package more.
  std::string target = after[1].numeric ? std::string() : AsciiOf(after[1].text);
  for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!target.empty() && target.back() == ' ') target.pop_back();
  std::string storedDir;
  if (TargetIs(target, "ARCHIVE")) {
    std::vector<std::string> added;
    for (const std::string& dir : StoredPackages())
      if (storedBefore.count(dir) == 0) added.push_back(dir);
    // Nested packages are stored inside their package's directory.
    for (const std::string& dir : added)
      if (storedDir.empty() || dir.size() < storedDir.size()) storedDir = dir;
    if (storedDir.empty()) Fail("PACKAGE_PUBLISH to %s answered %s and stored no package\n", after[1].text, std::to_string(status));
  }
  std::string name;
  bool nameKnown = false;
  if (package != nullptr && package->state == PackageName::kKnown) {
    name = package->name, nameKnown = true;
  } else if (package != nullptr && package->state == PackageName::kNone && !storedDir.empty()) {
    // (Handed back in the session's characters, as every text.)
    name = InSession(std::filesystem::path(storedDir).filename().string()), nameKnown = true;
  }

  uint32_t expected = 0;
  if (nameAt != 0 && after[nameAt].variable && !after[nameAt].numeric) {
    const RoutineArgument& out = after[nameAt];
    bool cut = false;
    if (!nameKnown) {
      // Named by a transport whose naming the harness does not know: a
      // name it keeps from now on; one that fills its variable may have
      // been cut, which the status then says.
      name = out.text;
      const bool full = static_cast<int64_t>(name.size()) >= out.capacity;
      nameKnown = !full && !name.empty();
      cut = full && status == 0x00149979u;
    }
    const std::string stored = name.substr(0, static_cast<size_t>(std::max<int64_t>(out.capacity, 0)));
    if (out.text != stored) Fail("GENERATED_NAME is \"%s\", not \"%s\"\n", out.text, stored);
    if (cut || stored.size() < name.size()) expected = 0x00149979u;
  }
  if (expected == 0 && pathAt != 0 && !storedDir.empty() && after[pathAt].variable && !after[pathAt].numeric) {
    const RoutineArgument& out = after[pathAt];
    const std::string stored = storedDir.substr(0, static_cast<size_t>(std::max<int64_t>(out.capacity, 0)));
    // (The path in the session's characters; the directory's are the file
    // system's.)
    const std::string answered = AsciiOf(out.text);
    if (std::filesystem::path(answered).lexically_normal().string() != stored && answered != stored)
      Fail("ARCHIVE_FULLPATH is \"%s\", not \"%s\"\n", out.text, storedDir);
    if (stored.size() < storedDir.size()) expected = 0x0014996Eu;
  } else if (expected != 0 && pathAt != 0 && !SameArgument(before[pathAt], after[pathAt])) {
    Fail("ARCHIVE_FULLPATH was filled (\"%s\") after GENERATED_NAME was cut%s\n", after[pathAt].text, "");
  }
  if (!storedDir.empty() && status != expected)
    Fail("PACKAGE_PUBLISH to the archive answered %s, not %s\n", std::to_string(status), std::to_string(expected));
  // A publish that succeeded may have named the package by a transport
  // whose naming the harness does not know.
  if (package != nullptr && nameKnown) *package = PackageName{PackageName::kKnown, name};
  if (package != nullptr && !nameKnown && package->state == PackageName::kNone) package->state = PackageName::kUnsure;
}

// ---------------------------------------------------------------- what a subscriber receives
// The event a subscriber publish sends holds the package description in
// its Body: read back (libxml2) and compared, element for element and
// attribute for attribute, with the package the program built, as the
// harness reads it from the open packages' block after the publish: the
// description, abstract and option list PACKAGE_BEGIN took, the entries
// ZORADDEN added (a data set as the CSV file the publish converts it to,
// named after its member with ".csv"), nested packages inside their
// entries. Texts are the session's bytes as the writer gives them back in
// UTF-8 (a byte XML cannot carry as '?'). What depends on the publish
// rather than on the package (the channel, the package URL and transport
// of an archive copy) may be there with any value; the event's name is the
// prefix and the channel the Package element names.

const fuzz::SessionCase& SessionCaseOf(const char* session) {
  static constexpr const fuzz::SessionCase* kCases[] = {&fuzz::kUtf8Session, &fuzz::kLatin1Session,
                                                        &fuzz::kAsciiSession, &fuzz::kCp037Session,
                                                        &fuzz::kCp1047Session};
  for (size_t i = 0; i < std::size(kSessions); ++i)
    if (std::string_view(kSessions[i]) == session) return *kCases[i];
  std::abort();
}

// An open package of the session by its id, or null.
PackageRecord* OpenPackage(standin::StandInHost& host, double id) {
  auto* block = static_cast<OpenPackageBlock*>(
      host.NamedObject(SessionRegistry(CurrentTaskContext()->session), kOpenPackageBlockName));
  for (PackageRecord* p = block != nullptr ? block->first : nullptr; p != nullptr; p = p->next)
    if (static_cast<double>(p->packageId) == id) return p;
  return nullptr;
}

class ExpectedDocument {
 public:
  ExpectedDocument(standin::StandInHost& host, const fuzz::SessionCase& session)
      : host_(host), session_(session) {}

  // False when the package nests past the walk's bound or in itself (the
  // writer then refuses the document).
  bool Package(const PackageRecord* p, bool nested, fuzz::PackageElement* element) {
    if (path_.size() >= 8 || std::find(path_.begin(), path_.end(), p) != path_.end()) return false;
    path_.push_back(p);
    element->name = "Package";
    element->attributes.emplace_back("version", "1.0");
    Text(element, "description", p->description, p->descriptionLength);
    Text(element, "abstract", p->abstractText, p->abstractLength);
    if (!nested) element->loose = {"channel", "packageUrl", "transport"};
    bool sound = Options(p->nameValue, p->nameValueLength, element);
    fuzz::PackageElement entries{"Entries", {}, {}, {}, {}};
    for (const EntryRecord* e = p->firstEntry; sound && e != nullptr; e = e->head.next) {
      entries.children.emplace_back();
      sound = Entry(e, &entries.children.back());
    }
    element->children.push_back(std::move(entries));
    path_.pop_back();
    return sound;
  }

 private:
  std::string Mended(const char* text, int64_t length) const {
    return fuzz::MendedUtf8(std::string(text, static_cast<size_t>(length)), session_);
  }
  void Text(fuzz::PackageElement* element, const char* name, const char* text, int64_t length) const {
    if (text != nullptr && length != 0) element->attributes.emplace_back(name, Mended(text, length));
  }
  bool Options(const char* text, int32_t length, fuzz::PackageElement* element) {
    bool leftOut = false;
    if (text == nullptr || length == 0) return true;
    return fuzz::PackageOptions(std::string(text, static_cast<size_t>(length)), session_,
                                host_.hostAllocator().get(), element, &leftOut);
  }
  // A child naming a file: its type, the name, the MIME type.
  static fuzz::PackageElement Child(const char* element, const char* type, std::string name) {
    return fuzz::PackageElement{element, {{"type", type}, {"name", std::move(name)}}, {}, {}, {}};
  }

  bool Entry(const EntryRecord* e, fuzz::PackageElement* entry) {
    entry->name = "Entry";
    uint32_t type = e->head.entryType;
    const auto* dataSet = type == kEntryDataSet ? EntryAs<DataSetEntry>(e) : nullptr;
    const bool converted = dataSet != nullptr && dataSet->transformation == 1;
    static constexpr std::pair<uint32_t, const char*> kWords[] = {
        {kEntryNestedPackage, "nestedpackage"}, {kEntryHtml, "html"}, {kEntryDataSet, "dataset"},
        {kEntryTextFile, "file"}, {kEntryBinaryFile, "file"}};
    const char* word = converted ? "file" : nullptr;
    for (const auto& [code, text] : kWords)
      if (word == nullptr && code == type) word = text;
    if (word == nullptr) std::abort();  // ZORADDEN adds no other kind
    entry->attributes.emplace_back("type", word);
    Text(entry, "description", e->head.description, e->head.descriptionLength);
    if (!Options(e->head.nameValue, e->head.nameValueLength, entry)) return false;
    if (converted) {
      const std::string csv = fuzz::AsciiInSession(".csv", session_.singleByte == nullptr ? "UTF-8" : session_.singleByte);
      const std::string member(dataSet->member, std::min<size_t>(dataSet->memberLength, sizeof dataSet->member));
      entry->children.push_back(Child("File", "binary", fuzz::MendedUtf8(member + csv, session_)));
      entry->children.back().attributes.emplace_back("mimetype", kCsvMimeType);
      return true;
    }
    switch (type) {
      case kEntryNestedPackage: {
        const PackageRecord* nested = EntryAs<NestedPackageEntry>(e)->package;
        if (nested == nullptr) return true;
        entry->children.emplace_back();
        return Package(nested, true, &entry->children.back());
      }
      case kEntryHtml: {
        const auto* h = EntryAs<HtmlEntry>(e);
        // Only a file with a name is described: a name empty or of only the
        // session's blanks names none (the first body item's too).
        const char blank = InSession(" ")[0];
        auto named = [blank](const HtmlFileRef* file) {
          if (file == nullptr || file->name == nullptr || file->nameLength <= 0) return false;
          const std::string_view name(file->name, static_cast<size_t>(file->nameLength));
          return name.find_first_not_of(blank) != std::string_view::npos;
        };
        const std::pair<const char*, const HtmlFileRef*> parts[] = {
            {"body", h->bodyItems != nullptr && h->bodyCount >= 1 ? h->bodyItems[0] : nullptr},
            {"frame", &h->frame},
            {"contents", &h->contents},
            {"page", &h->page}};
        for (const auto& [part, file] : parts) {
          if (!named(file)) continue;
          entry->children.push_back(Child("HTML", part, Mended(file->name, file->nameLength)));
          Text(&entry->children.back(), "url", file->url, file->urlLength);
        }
        return true;
      }
      case kEntryDataSet: {
        entry->children.push_back(fuzz::PackageElement{
            "Dataset", {{"name", Mended(dataSet->member, std::min<int64_t>(dataSet->memberLength, 32))}}, {}, {}, {}});
        return true;
      }
      default: {
        const auto* f = EntryAs<FileEntry>(e);
        entry->children.push_back(
            Child("File", type == kEntryTextFile ? "text" : "binary", Mended(f->fileName, f->fileNameLength)));
        Text(&entry->children.back(), "mimetype", e->head.mimeType, e->head.mimeTypeLength);
        return true;
      }
    }
  }

  standin::StandInHost& host_;
  const fuzz::SessionCase& session_;
  std::vector<const PackageRecord*> path_;
};

// The first element child of a node named `name`, or null.
xmlNodePtr ChildNamed(xmlNodePtr node, const char* name) {
  for (xmlNodePtr child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE && fuzz::Utf8Of(child->name) == name) return child;
  return nullptr;
}

// Each event document the event modules received in this publish against
// the package the program publishes.
void CheckSubscriberDocuments(standin::StandInHost& host, const std::vector<standin::ModuleCall>& calls,
                              const PackageRecord* package) {
  const fuzz::SessionCase& session = SessionCaseOf(g_session);
  fuzz::PackageElement expected;
  ExpectedDocument expectation(host, session);
  const bool sound = package != nullptr && expectation.Package(package, false, &expected);
  for (const standin::ModuleCall& call : calls) {
    if (call.slot != "Publish" || call.module.rfind("ZOREPUB", 0) != 0 || call.document.empty()) continue;
    const std::string& written = call.document;
    if (!sound) Fail("an event went out for a package the writer cannot describe:\n%s%s\n", written, "");
    xmlDocPtr doc = xmlReadMemory(written.data(), static_cast<int>(written.size()), "event.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) Fail("the event %s does not parse%s\n", written, "");
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr body = ChildNamed(root, "Body");
    xmlNodePtr described = ChildNamed(body, "Package");
    if (fuzz::Utf8Of(root->name) != "Event" || described == nullptr || described->next != nullptr)
      Fail("the event holds no package description alone in its Body:\n%s%s\n", written, "");
    const std::string where = std::string(g_session) + " subscriber event (" + call.module + ")";
    fuzz::ComparePackageElement(described, expected, where, written);
    // The event is named after the channel the description names: its own
    // attribute, in the description's namespace, not an option-list
    // attribute of that name (which has none).
    xmlChar* channel = nullptr;
    for (xmlAttrPtr a = described->properties; a != nullptr && channel == nullptr; a = a->next)
      if (a->ns != nullptr && fuzz::Utf8Of(a->name) == "channel") channel = xmlNodeListGetString(doc, a->children, 1);
    xmlChar* name = xmlGetProp(root, reinterpret_cast<const xmlChar*>("name"));
    const std::string channelText = fuzz::Utf8Of(channel);
    const std::string expectedName = channelText.empty() ? "ZORPackage" : "ZORPackage." + channelText;
    const std::string nameText = fuzz::Utf8Of(name);
    xmlFree(channel);
    xmlFree(name);
    xmlFreeDoc(doc);
    if (nameText != expectedName) fuzz::DocumentMismatch(where + " name", nameText, expectedName, written);
  }
}

// ---------------------------------------------------------------- what the rows answered
// An input may script the answers of the subscribers' rows: each publish
// module's and each event module's Publish (and PublishReturning) answers
// as it would, a warning of its own, or an error of its own, without doing
// its work. The publish's answer must then say whether anything went out:
// a row or an event module that answered 0 or a warning delivered, so the
// publish is no hard error; rows that failed with nothing delivered make
// it one; something delivered beside a publish module's row that did not
// plainly succeed makes it the partial-publish warning, or the routine's
// own warning that the generated name was cut to its variable, which
// replaces it (an event module's answer alone makes it a warning that the
// event failed).
constexpr std::string_view kRowModules[] = {"ZORPUBQ ", "ZORPUBEM", "ZORPUBAR", "ZORPUBR ",
                                            "ZORPUBWD", "ZORPUBSP", "ZOREPUBQ", "ZOREPUBH"};
constexpr StatusCode kRowWarning = 0x0014FFF1u;  // a warning of the transport's own
constexpr StatusCode kRowError = 0x8014FFF2u;    // an error of the transport's own

// The answer each row module is scripted to give (0: as it would), from
// two bytes of the input's prefix: two bits a module.
std::vector<StatusCode> g_rowAnswers;

void ScriptRows(standin::ModuleRecorder& recorder) {
  for (size_t m = 0; m < g_rowAnswers.size(); ++m) {
    if (g_rowAnswers[m] == 0) continue;
    std::string module(kRowModules[m]);
    while (module.back() == ' ') module.pop_back();
    recorder.Fail(module, "Publish", g_rowAnswers[m]);
    recorder.Fail(module, "PublishReturning", g_rowAnswers[m]);
  }
}

// The publish's status against what its rows answered (each publish
// module's call that carried subscribers' targets, each event module's).
void CheckWentOut(const std::vector<standin::ModuleCall>& calls, uint32_t status) {
  bool wentOut = false, rowFailed = false, rowNotPlain = false;
  std::string answers;
  for (const standin::ModuleCall& call : calls) {
    const bool publishModule = call.module.rfind("ZORPUB", 0) == 0, eventModule = call.module.rfind("ZOREPUB", 0) == 0;
    if ((!publishModule && !eventModule) || (call.slot != "Publish" && call.slot != "PublishReturning")) continue;
    // (A copy to the archive or WebDAV carries no targets; a module that
    // takes no information request hands the row on to Publish.)
    if (call.targets.empty() || (call.slot == "PublishReturning" && StatusEquals(call.result, kStatusNotThisModulesOption)))
      continue;
    char answer[48];
    std::snprintf(answer, sizeof answer, " %s.%s=%08X", call.module.c_str(), call.slot.c_str(), call.result);
    answers += answer;
    if (!Failed(call.result)) wentOut = true;
    if (publishModule && Failed(call.result)) rowFailed = true;
    if (publishModule && call.result != 0) rowNotPlain = true;
  }
  const char* why = nullptr;
  if (wentOut && Failed(status)) why = "a hard error, though a row or the event went out";
  else if (!wentOut && rowFailed && !Failed(status)) why = "no error, though every row failed and nothing went out";
  // (The routine's warning that the generated name was cut to its
  // variable replaces the partial-publish warning.)
  else if (wentOut && rowNotPlain && status != kStatusPartialFailure && status != kStatusGeneratedNameCut)
    why = "not the partial-publish warning";
  if (why == nullptr) return;
  std::fprintf(stderr, "PACKAGE_PUBLISH to the subscribers answered %08X, %s:%s\n", status, why, answers.c_str());
  std::abort();
}

bool CapacitiesKept(const std::vector<RoutineArgument>& arguments) {
  for (const RoutineArgument& a : arguments)
    if (!a.numeric && a.variable && static_cast<int64_t>(a.text.size()) > a.capacity) return false;
  return true;
}

// ---------------------------------------------------------------- chains of holders
// A nested entry (ZOR_ADD_NESTED) holds another open package and joins that
// package's chain of holders at its head; it leaves the chain, from
// wherever it is on it, when its own package ends, and every entry that
// holds a package loses it when that package ends. An input that starts
// with 0xFC (after the prefixes above) is a program over a few packages,
// read a byte at a time (0 once the input ends), so that chains of several
// holders are built and taken apart from the middle, from either end and
// all at once. Each operation is a byte `op` and the bytes it names:
//   op % 4 == 0  PACKAGE_BEGIN;
//   op % 4 == 1  ZOR_ADD_NESTED(a, b): an entry of package a holding b;
//   op % 4 == 2  PACKAGE_END(a);
//   op % 4 == 3  PACKAGE_PUBLISH(a) to a queue;
// in the mode (op / 4) % 4 of kModes (the nests in mode 0), a package
// named by a byte (its index among those begun, ended ones too) and
// passed by its id: once the last one ended, the ids begin again, and an
// old package's id names the new one. What is left open ends at the end,
// in the order begun.
//
// The harness keeps its own model of the packages and their entries, and
// after every call holds the block to it: each routine answers what the
// model says (an end or a nest succeeds exactly when its packages are
// open; a publish of an open package answers "nested package not open"
// exactly when a nested package below it has ended, else "nested in
// itself" exactly when one is met again below itself, else 0); the open
// packages are the model's, each with its nested entries in order, each
// entry holding its package while that package is open and, once it
// ended, nothing and no place on a chain; and each open package's chain
// is the entries of open packages that hold it, newest first, each back
// link naming the entry before it.
class HolderProgram {
 public:
  HolderProgram(standin::StandInHost& host, CallerContext* caller, const uint8_t* data, size_t size)
      : host_(host), caller_(caller), data_(data), size_(size), others_(Listed()) {}

  void Run() {
    for (; operation_ < kMostOperations && at_ < size_; ++operation_) {
      const uint8_t code = Byte();
      const char mode = kModes[code / 4 % std::size(kModes)];
      if (code % 4 == 0) {
        Begin(mode);
      } else if (code % 4 == 1) {
        const size_t holder = Chosen(), held = Chosen();
        Nest(holder, held);
      } else if (code % 4 == 2) {
        End(Chosen(), mode);
      } else {
        Publish(Chosen(), mode);
      }
      Check();
    }
    for (size_t p = 0; p < packages_.size(); ++p) {
      if (!packages_[p].open) continue;
      End(p, 0);
      Check();
    }
  }

 private:
  static constexpr int kMostOperations = 64;
  static constexpr size_t kMostPackages = 8;
  struct Package {
    double id = 0;
    bool open = false;
    std::vector<size_t> entries;  // its nested entries (indexes into entries_), in order
  };
  struct Nested {
    size_t holder;  // the packages, by index into packages_
    size_t held;
  };

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The packages on the block's list (counted up to a bound: a list that
  // no longer ends is longer than any the program makes).
  size_t Listed() const {
    auto* block = static_cast<OpenPackageBlock*>(
        host_.NamedObject(SessionRegistry(CurrentTaskContext()->session), kOpenPackageBlockName));
    size_t listed = 0;
    for (const PackageRecord* r = block != nullptr ? block->first : nullptr; r != nullptr && listed <= 64; r = r->next)
      ++listed;
    return listed;
  }
  // A package begun, by its index (0 while none is: the operation then
  // calls nothing).
  size_t Chosen() {
    const uint8_t b = Byte();
    return packages_.empty() ? 0 : b % packages_.size();
  }
  // The open package of an id, or packages_.size().
  size_t OpenOf(double id) const {
    for (size_t p = 0; p < packages_.size(); ++p)
      if (packages_[p].open && packages_[p].id == id) return p;
    return packages_.size();
  }
  bool Open(size_t p) const { return p < packages_.size() && packages_[p].open; }

  [[noreturn]] void Mismatch(const std::string& what) const {
    std::fprintf(stderr, "%s session, chains of holders, operation %d: %s\n", g_session, operation_, what.c_str());
    std::abort();
  }
  static std::string Hex(uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", status);
    return text;
  }
  uint32_t Call(const char* routine, char mode, std::vector<RoutineArgument>& args, size_t rc) {
    if (standin::CallRoutine(host_, caller_, mode, routine, args) != 0) Mismatch(std::string(routine) + " was refused");
    return StatusOfRc(args[rc].number, mode);
  }

  void Begin(char mode) {
    if (packages_.size() >= kMostPackages) return;
    std::vector<RoutineArgument> args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(InSession("held")),
                                         RoutineArgument::Text(""), RoutineArgument::NumberVariable()};
    const uint32_t status = Call("PACKAGE_BEGIN", mode, args, 3);
    if (Failed(status) || OpenOf(args[0].number) != packages_.size())
      Mismatch("PACKAGE_BEGIN answered " + Hex(status) + " with the id of an open package or none");
    packages_.push_back(Package{args[0].number, true, {}});
  }

  void Nest(size_t holder, size_t held) {
    if (packages_.empty()) return;
    const size_t a = OpenOf(packages_[holder].id), b = OpenOf(packages_[held].id);
    std::vector<RoutineArgument> args = {RoutineArgument::Number(packages_[holder].id),
                                         RoutineArgument::Number(packages_[held].id), RoutineArgument::NumberVariable()};
    const uint32_t status = Call("ZOR_ADD_NESTED", 0, args, 2);
    if ((status == 0) != (Open(a) && Open(b)))
      Mismatch("ZOR_ADD_NESTED(" + std::to_string(holder) + ", " + std::to_string(held) + ") answered " + Hex(status));
    if (status != 0) return;
    packages_[a].entries.push_back(entries_.size());
    entries_.push_back(Nested{a, b});
  }

  void End(size_t which, char mode) {
    if (packages_.empty()) return;
    const size_t p = OpenOf(packages_[which].id);
    std::vector<RoutineArgument> args = {RoutineArgument::Number(packages_[which].id),
                                         RoutineArgument::NumberVariable()};
    const uint32_t status = Call("PACKAGE_END", mode, args, 1);
    if (Open(p) ? Failed(status) : status != kStatusNoOpenPackage)
      Mismatch("PACKAGE_END of package " + std::to_string(which) + " answered " + Hex(status));
    if (Open(p)) packages_[p].open = false;
  }

  // Whether a nested package below `p` has ended; *cycle is set when a
  // package below it is met again on its path (the publish's walks pass
  // over such a package).
  bool ReachesEnded(size_t p, std::vector<size_t>& path, bool* cycle) const {
    path.push_back(p);
    bool ended = false;
    for (size_t e : packages_[p].entries) {
      const size_t held = entries_[e].held;
      if (!packages_[held].open) ended = true;
      else if (std::find(path.begin(), path.end(), held) != path.end()) *cycle = true;
      else ended = ReachesEnded(held, path, cycle);
      if (ended) break;
    }
    path.pop_back();
    return ended;
  }
  // What a publish of an open package answers: "nested package not open"
  // when a nested package below it has ended, else "nested in itself" when
  // one is met again below itself, else 0.
  uint32_t PublishAnswer(size_t p) const {
    std::vector<size_t> path;
    bool cycle = false;
    if (ReachesEnded(p, path, &cycle)) return kStatusNestedNotOpen;
    return cycle ? kStatusNestedInItself : 0;
  }

  void Publish(size_t which, char mode) {
    if (packages_.empty()) return;
    const size_t p = OpenOf(packages_[which].id);
    std::vector<RoutineArgument> args = {RoutineArgument::Number(packages_[which].id),
                                         RoutineArgument::Text(InSession("TO_QUEUE")), RoutineArgument::NumberVariable(7),
                                         RoutineArgument::Text(""), RoutineArgument::Text(InSession(Scratch() + "/queue"))};
    const uint32_t status = Call("PACKAGE_PUBLISH", mode, args, 2);
    const uint32_t expected = Open(p) ? PublishAnswer(p) : kStatusNoOpenPackage;
    if (status != expected)
      Mismatch("PACKAGE_PUBLISH of package " + std::to_string(which) + " answered " + Hex(status) + ", not " +
               Hex(expected));
  }

  void Check() {
    std::vector<const PackageRecord*> records(packages_.size(), nullptr);
    size_t open = 0;
    for (size_t p = 0; p < packages_.size(); ++p) {
      if (!packages_[p].open) continue;
      ++open;
      records[p] = OpenPackage(host_, packages_[p].id);
      if (records[p] == nullptr) Mismatch("package " + std::to_string(p) + " is not open");
    }
    if (const size_t listed = Listed(); listed != others_ + open)
      Mismatch(std::to_string(listed) + " packages open, not " + std::to_string(others_ + open));
    // Each open package's entries, as the model gave them.
    std::vector<const EntryRecord*> entryRecords(entries_.size(), nullptr);
    for (size_t p = 0; p < packages_.size(); ++p) {
      if (records[p] == nullptr) continue;
      const EntryRecord* e = records[p]->firstEntry;
      for (size_t k = 0; k <= packages_[p].entries.size(); ++k, e = e->head.next) {
        const std::string where = "entry " + std::to_string(k) + " of package " + std::to_string(p);
        if (k == packages_[p].entries.size()) {
          if (e != nullptr) Mismatch(where + " is one the program did not add");
          break;
        }
        if (e == nullptr || e->head.entryType != kEntryNestedPackage) Mismatch(where + " is not its nested entry");
        const size_t held = entries_[packages_[p].entries[k]].held;
        const PackageRecord* holds = EntryAs<NestedPackageEntry>(e)->package;
        if (holds != records[held])
          Mismatch(where + (records[held] != nullptr ? " does not hold package " : " holds package ") +
                   std::to_string(held) + (records[held] != nullptr ? "" : ", which ended"));
        if (holds == nullptr && (e->head.holderNext != nullptr || e->head.holderPrevious != nullptr))
          Mismatch(where + " holds nothing and is still on a chain");
        entryRecords[packages_[p].entries[k]] = e;
      }
    }
    // Each open package's chain: the entries that hold it, newest first.
    for (size_t n = 0; n < packages_.size(); ++n) {
      if (records[n] == nullptr) continue;
      std::vector<const EntryRecord*> chain;
      for (size_t e = entries_.size(); e-- > 0;)
        if (entries_[e].held == n && entryRecords[e] != nullptr) chain.push_back(entryRecords[e]);
      const EntryRecord* previous = nullptr;
      const EntryRecord* at = records[n]->holders;
      for (size_t k = 0;; ++k) {
        const EntryRecord* expected = k < chain.size() ? chain[k] : nullptr;
        if (at != expected)
          Mismatch("place " + std::to_string(k) + " of the chain of package " + std::to_string(n) + " (" +
                   std::to_string(chain.size()) + " holders) holds another entry");
        if (at == nullptr) break;
        if (at->head.holderPrevious != previous)
          Mismatch("the back link at place " + std::to_string(k) + " of the chain of package " + std::to_string(n) +
                   " names another entry");
        previous = at;
        at = at->head.holderNext;
      }
    }
  }

  standin::StandInHost& host_;
  CallerContext* caller_;
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  size_t others_;  // packages open before the program (the host's first program leaves one)
  int operation_ = 0;  // counted from 0; the ends after the program have the last count
  std::vector<Package> packages_;
  std::vector<Nested> entries_;  // in the order the program added them
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  standin::StandInHost& host = Host();
  // An input that starts with 0xFE names its session encoding in its
  // second byte; any other runs in UTF-8, so that the seeds made before the
  // target ran in other sessions keep their meaning.
  // An input that starts with 0xFD scripts the rows' answers in its next
  // two bytes (two bits a module of kRowModules: 1 a warning, 2 an error,
  // else as the module would); the others leave every row as it would.
  g_rowAnswers.clear();
  if (size >= 3 && data[0] == 0xFD) {
    const unsigned bits = data[1] | data[2] << 8;
    for (size_t m = 0; m < std::size(kRowModules); ++m) {
      const unsigned choice = bits >> (2 * m) & 3u;
      g_rowAnswers.push_back(choice == 1 ? kRowWarning : choice == 2 ? kRowError : 0);
    }
    data += 3;
    size -= 3;
  }
  g_session = kSessions[0];
  if (size >= 2 && data[0] == 0xFE) {
    g_session = kSessions[data[1] % std::size(kSessions)];
    data += 2;
    size -= 2;
  }
  standin::SetSessionCharset(host, g_session);
  g_zeroBytes = size >= 1 && data[0] == 0xFB;
  if (g_zeroBytes) {
    ++data;
    --size;
  }
  // An input that then starts with 0xFC is a program over chains of
  // holders (HolderProgram).
  const bool holders = size >= 1 && data[0] == 0xFC;
  FuzzedDataProvider input(data, size);
  CallerContext* caller = standin::NewCaller(host);
  if (holders) HolderProgram(host, caller, data + 1, size - 1).Run();
  double lastId = 0;
  std::vector<double> begun;
  std::map<double, PackageName> names;
  for (int call = 0; call < 16 && !holders && input.remaining_bytes() > 0; ++call) {
    const char* name = kRoutines[input.ConsumeIntegralInRange<size_t>(0, std::size(kRoutines) - 1)];
    const char mode = kModes[input.ConsumeIntegralInRange<size_t>(0, std::size(kModes) - 1)];
    const std::string_view routine = name;
    const bool publish = routine == "PACKAGE_PUBLISH";
    const bool declared = (publish || routine.rfind("ZOR_ADD_", 0) == 0) && input.ConsumeIntegralInRange<int>(0, 3) != 0;
    std::vector<RoutineArgument> arguments;
    g_tabledTarget.clear();
    if (declared) {
      arguments = Declared(input, routine, lastId, begun);
      SpoilWithZeroByte(input, arguments);
    } else {
      arguments.resize(input.ConsumeIntegralInRange<size_t>(0, 12));
      for (RoutineArgument& a : arguments) a = Argument(input, lastId, publish);
    }
    HostAllocator* pool = publish ? OpenPackagePool(host) : nullptr;
    const int64_t poolBlocks = pool != nullptr ? standin::CountingPoolBlocks(host, pool) : 0;
    const int64_t charsets = pool != nullptr ? SniffedCharsets(host) : 0;
    const std::vector<RoutineArgument> before = arguments;
    const std::set<std::string> storedBefore = publish ? StoredPackages() : std::set<std::string>();
    // A publish to the subscribers is recorded by the stand-in modules, and
    // what the event modules received is read back.
    const bool subscriberPublish = publish && arguments.size() >= 2 && !arguments[1].numeric &&
                                   TargetIs(Upper(AsciiOf(arguments[1].text)), "SUBSCRIBERS");
    auto& recorder = standin::ModuleRecorder::Get();
    if (subscriberPublish) {
      recorder.Reset();
      fuzz::SetUpSubscriberChannels(Scratch());
      ScriptRows(recorder);
      host.SetRecording(true);
    }
    StatusCode status = standin::CallRoutine(host, caller, mode, name, arguments);
    if (subscriberPublish) {
      host.SetRecording(false);
      const std::vector<standin::ModuleCall> calls = recorder.Calls();
      recorder.Reset();
      fuzz::SetUpSubscriberChannels(Scratch());
      if (status == 0 && arguments[0].numeric)
        CheckSubscriberDocuments(host, calls, OpenPackage(host, arguments[0].number));
      if (status == 0 && arguments.size() >= 3 && arguments[2].numeric && arguments[2].variable)
        CheckWentOut(calls, StatusOfRc(arguments[2].number, mode));
    }
    if (status == standin::kStatusRoutineUnknown || status == standin::kStatusRoutineArgumentCount ||
        status == standin::kStatusRoutineRefused)
      continue;
    if (status != 0) std::abort();
    if (!CapacitiesKept(arguments)) std::abort();
    if (declared && !arguments.empty() && arguments.back().numeric && arguments.back().variable &&
        routine.rfind("ZOR_ADD_", 0) == 0) {
      // ZORADDEN refuses a zero byte in any character argument, and only
      // that (its rc holds the status itself, in every mode).
      const auto rc = static_cast<uint32_t>(static_cast<int32_t>(arguments.back().number));
      if ((rc == kStatusTextHoldsZeroByte) != HoldsZeroByte(before, true))
        Fail("%s answered %s to its texts\n", std::string(routine), std::to_string(rc));
    }
    if (declared && publish && arguments.size() > 2 && arguments[2].numeric && arguments[2].variable &&
        HoldsZeroByte(before, false) && !Failed(StatusOfRc(arguments[2].number, mode)))
      Fail("PACKAGE_PUBLISH answered %s to a text holding a zero byte%s\n",
           std::to_string(StatusOfRc(arguments[2].number, mode)), "");
    // A failed call of the module changes no variable but its rc.
    if (const auto rc = kRcArgument.find(routine); rc != kRcArgument.end() && rc->second < arguments.size() &&
                                                   arguments[rc->second].numeric && arguments[rc->second].variable &&
                                                   Failed(StatusOfRc(arguments[rc->second].number, mode))) {
      for (size_t a = 0; a < arguments.size(); ++a)
        if (a != rc->second && !SameArgument(before[a], arguments[a]))
          Fail("%s failed and changed argument %s\n", std::string(routine) + " (status " + std::to_string(StatusOfRc(arguments[rc->second].number, mode)) + ", \"" + before[a].text + "\" to \"" + arguments[a].text + "\")", std::to_string(a + 1));
    }
    if (publish) CheckPublishOutputs(before, arguments, mode, storedBefore, names);
    if (publish) {
      for (standin::LoadedModule* m : host.LoadedModules()) {
        // (The host keeps a module's name as the loader found its file, in
        // lower case.)
        std::string module = m->name;
        for (char& c : module) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (module.rfind("ZORPUB", 0) == 0 || module.rfind("ZOREPUB", 0) == 0 || module.rfind("ZORPSTOR", 0) == 0) {
          std::fprintf(stderr, "PACKAGE_PUBLISH left the module %s loaded\n", module.c_str());
          std::abort();
        }
      }
      if (pool != nullptr) {
        // Beside the package's new name, only the charsets it sniffed.
        const int64_t after = standin::CountingPoolBlocks(host, pool) - (SniffedCharsets(host) - charsets);
        if (after != poolBlocks && after != poolBlocks + 1) {
          std::fprintf(stderr, "PACKAGE_PUBLISH left %lld blocks in the pool, %lld before\n",
                       static_cast<long long>(after), static_cast<long long>(poolBlocks));
          std::abort();
        }
      }
      CheckArchived(arguments);
      CheckTargetKnown(arguments);
    }
    if (std::string(name) == "PACKAGE_BEGIN" && arguments[0].numeric && arguments[0].variable)
    {
      lastId = arguments[0].number;
      begun.push_back(lastId);
      if (!Failed(StatusOfRc(arguments[3].number, mode))) names[lastId] = PackageName{};
    }
  }
  for (double id : begun) {
    std::vector<RoutineArgument> destroy = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(host, caller, 0, "PACKAGE_DESTROY", destroy) != 0) std::abort();
  }
  // Open packages stay open in the session until a program ends them, so a
  // program run for each input ends what it began by any other way too;
  // otherwise the session's list grows for the whole run and every begin
  // and end walks it.
  auto* registry = SessionRegistry(CurrentTaskContext()->session);
  for (int left = 64; left > 0; --left) {
    auto* block = static_cast<OpenPackageBlock*>(host.NamedObject(registry, kOpenPackageBlockName));
    if (block == nullptr || block->first == nullptr) break;
    std::vector<RoutineArgument> end = {RoutineArgument::Number(block->first->packageId),
                                        RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(host, caller, 0, "PACKAGE_END", end) != 0) std::abort();
    if (left == 1) std::abort();  // a package that cannot be ended
  }
  standin::EndCaller(host, caller);
  if (host.hostAllocator().liveBlocks() != kept || host.taskAllocator().liveBlocks() != 0) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu\n", host.hostAllocator().liveBlocks(), kept,
                 host.taskAllocator().liveBlocks());
    std::abort();
  }
  fuzz::CheckFileReferences(host, keptReferences);
  if (!host.TakeReports().empty()) std::abort();
  host.ClearMessages();
  // What the archive stored goes; the scratch files stay.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Scratch(), ignored)) {
    const std::string file = entry.path().filename().string();
    if (file != "notes.txt" && file != "page.htm") std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
