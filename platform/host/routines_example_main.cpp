// Example of the package routines as a host-language program calls them:
// PUBCALL and the host-language module ZORADDEN are loaded by name, a
// package is begun and filled with a text file, an HTML page and a data
// set, published to the archive and to the subscribers of a channel, read
// back in a retrieval session and ended. Every call's rc, numeric status
// and outputs are printed, then the archive tree, what the queue module
// recorded and the event message the event queue received. Then the same
// round trip as a COM client makes it, late-bound by name through
// ResultPackageService (PUBSVC), ResultPackage (PUBOBJ) and
// ResultPackageHTMLEntry (PUBHTML): a package with a file and an HTML
// entry, published to the archive and to the subscribers of the channel,
// browsed back from the archive.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "frame/class_frame.h"
#include "frame/host_access.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/call_routines.h"
#include "platform/host/data_sets.h"
#include "platform/host/entry_type_names.h"
#include "platform/host/standin_host.h"
#include "platform/host/status_names.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "random/rng_stream.h"

namespace fs = std::filesystem;
using zor::standin::RoutineArgument;
using zor::standin::StandInHost;
using Args = std::vector<RoutineArgument>;

namespace {

int g_failures = 0;

void Heading(const char* text) { std::printf("\n== %s\n", text); }

std::string Show(const RoutineArgument& a) {
  if (a.numeric) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", a.number);
    return buffer;
  }
  return "\"" + a.text + "\"";
}

// An output of a routine: its argument number (from 1) and what it holds.
struct Output {
  int argument;
  const char* name;
};

// Calls a routine, prints rc with the status it stands for, the caller's
// numeric status (the package routines record one) and the outputs by
// name; counts an rc that is an error (bit 31 set), or any other rc than
// the one expected when one is given.
int32_t Call(StandInHost& host, zor::CallerContext* caller, const char* name, Args& args, int rcArgument,
             const std::vector<Output>& outputs, int32_t expectedRc = 0, char mode = 0) {
  zor::StatusCode answer = zor::standin::CallRoutine(host, caller, mode, name, args);
  auto rc = static_cast<int32_t>(args[static_cast<size_t>(rcArgument - 1)].number);
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  int32_t numeric = environment != nullptr ? environment->status->numericStatus : 0;
  if (std::string(name).rfind("PACKAGE_", 0) == 0) {
    std::printf("%s: rc %d, NumericStatus %d\n", name, rc, numeric);
  } else {
    std::printf("%s: rc %d\n", name, rc);
  }
  if (rc != 0) std::printf("  rc is status %s\n", zor::standin::DescribeStatus(static_cast<zor::StatusCode>(rc)).c_str());
  for (const Output& o : outputs)
    std::printf("  %s (argument %d): %s\n", o.name, o.argument, Show(args[static_cast<size_t>(o.argument - 1)]).c_str());
  if (answer != 0 || (expectedRc != 0 ? rc != expectedRc : rc < 0)) {
    std::printf("  UNEXPECTED (host answer 0x%08X, rc expected %d)\n", answer, expectedRc);
    ++g_failures;
  }
  return rc;
}

void RegisterClass(StandInHost& host) {
  zor::standin::TestDataSet set;
  set.library = "WORK";
  set.member = "CLASS";
  set.variables = {zor::standin::TestVariable{"NAME", "Name"}, zor::standin::TestVariable{"AGE", "Age", true}};
  set.observations = {{zor::standin::TestValue::Text("Al      "), zor::standin::TestValue::Number(42)},
                      {zor::standin::TestValue::Text("Bea     "), zor::standin::TestValue::Number(7)}};
  zor::standin::RegisterDataSet(host, std::move(set));
}

// The channel's package and event subscribers are both on the queue.
void SetSubscribers() {
  zor::standin::StoreRepository repository;
  zor::standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "class.updates", 0, "", ""}};
  repository.channels.emplace_back("CLASSES", std::move(channel));
  zor::standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
}

std::string Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

void PrintTree(const fs::path& root) {
  std::vector<fs::path> paths;
  for (auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    fs::path relative = fs::relative(p, root);
    if (fs::is_directory(p)) {
      std::printf("  %s/\n", relative.c_str());
    } else {
      std::printf("  %s (%ju bytes)\n", relative.c_str(), static_cast<uintmax_t>(fs::file_size(p)));
    }
  }
}

// The event message, indented.
void PrintIndented(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      std::printf("    %s\n", line.c_str());
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) std::printf("    %s\n", line.c_str());
}

// An XML document, one tag per line, indented by depth; an element that
// holds only text is printed on one line with its text, as it stands
// between the tags.
void PrintXml(const std::string& xml) {
  int depth = 0;
  size_t pos = 0;
  while (pos < xml.size()) {
    size_t start = xml.find('<', pos);
    if (start != pos) {  // text beside child elements
      std::string text = xml.substr(pos, start == std::string::npos ? std::string::npos : start - pos);
      if (text.find_first_not_of(" \r\n\t") != std::string::npos)
        std::printf("    %*s%s\n", 2 * depth, "", text.c_str());
      if (start == std::string::npos) break;
    }
    size_t end = xml.find('>', start);
    if (end == std::string::npos) end = xml.size() - 1;
    std::string tag = xml.substr(start, end - start + 1);
    bool closing = tag.rfind("</", 0) == 0;
    bool single = tag.size() >= 2 && (tag[tag.size() - 2] == '/' || tag[1] == '?');
    if (!closing && !single) {
      // Text up to this element's end tag, with no element inside it.
      const size_t next = xml.find('<', end + 1);
      if (next != std::string::npos && xml.compare(next, 2, "</") == 0 && next > end + 1) {
        const size_t close = xml.find('>', next);
        if (close != std::string::npos) {
          std::printf("    %*s%s\n", 2 * std::max(depth, 0), "", xml.substr(start, close - start + 1).c_str());
          pos = close + 1;
          continue;
        }
      }
    }
    if (closing) --depth;
    std::printf("    %*s%s\n", 2 * std::max(depth, 0), "", tag.c_str());
    if (!closing && !single) ++depth;
    pos = end + 1;
  }
}

// What the queue module recorded from its `calls`-th call on, and the event
// messages the queue event module received from its `events`-th call on.
void PrintQueued(size_t calls, size_t events) {
  std::printf("the QUEUE module recorded:\n");
  const auto recorded = zor::standin::ModuleRecorder::Get().Calls("ZORPUBQ");
  for (size_t i = calls; i < recorded.size(); ++i) {
    const auto& call = recorded[i];
    if (call.slot == "SetOption") std::printf("  option %s=%s\n", call.texts[0].c_str(), call.texts[1].c_str());
    if (call.slot != "Publish") continue;
    for (auto& t : call.targets) std::printf("  target %s\n", t.c_str());
    for (auto& e : call.entries) {
      std::printf("  %s entry %s\n", zor::standin::EntryTypeName(e.type).c_str(), e.name.c_str());
      if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".csv") {
        std::printf("  CSV bytes:\n");
        PrintIndented(e.bytes);
      }
    }
  }
  std::printf("the event message the QUEUE event module received:\n");
  const auto sent = zor::standin::ModuleRecorder::Get().Calls("ZOREPUBQ");
  for (size_t i = events; i < sent.size(); ++i)
    if (sent[i].slot == "Publish") PrintXml(sent[i].document);
}

void RunProgram(StandInHost& host, const fs::path& dir) {
  zor::StatusCode status = 0;
  if (zor::standin::LoadRoutineModule(host, "PUBCALL ", &status) == nullptr ||
      zor::standin::LoadRoutineModule(host, "ZORADDEN", &status) == nullptr) {
    std::printf("cannot load the routine modules: 0x%08X\n", status);
    ++g_failures;
    return;
  }
  RegisterClass(host);
  SetSubscribers();
  zor::CallerContext* caller = zor::standin::NewCaller(host);

  Heading("PACKAGE_BEGIN");
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Quarterly class list"),
                RoutineArgument::Text("term=autumn"), RoutineArgument::NumberVariable(),
                RoutineArgument::Text("ABSTRACT, EXPIRATION_DATETIME"),
                RoutineArgument::Text("Who is in the class,\nand how old they are"),
                RoutineArgument::Number(2000000000.0)};
  Call(host, caller, "PACKAGE_BEGIN", begin, 4, {{1, "package id"}});
  double id = begin[0].number;

  Heading("Entries added by ZORADDEN");
  Args file = {RoutineArgument::Number(id), RoutineArgument::Text(Write(dir / "notes.txt", "Two pupils this term.\n")),
               RoutineArgument::Number(1), RoutineArgument::Text("Notes"), RoutineArgument::NumberVariable()};
  Call(host, caller, "ZOR_ADD_FILE", file, 5, {});
  Args html = {RoutineArgument::Number(id),
               RoutineArgument::Text(Write(dir / "page.html", "<html><head></head><body>class</body></html>")),
               RoutineArgument::Text("The class page"), RoutineArgument::NumberVariable()};
  Call(host, caller, "ZOR_ADD_HTML", html, 4, {});
  Args data = {RoutineArgument::Number(id), RoutineArgument::Text("WORK"), RoutineArgument::Text("CLASS"),
               RoutineArgument::Text("The class"), RoutineArgument::NumberVariable()};
  Call(host, caller, "ZOR_ADD_DATASET", data, 5, {});

  Heading("PACKAGE_PUBLISH TO_ARCHIVE");
  fs::path archive = dir / "archive";
  Args toArchive = {RoutineArgument::Number(id),         RoutineArgument::Text("TO_ARCHIVE"),
                    RoutineArgument::NumberVariable(),   RoutineArgument::Text("GENERATED_NAME,ARCHIVE_FULLPATH"),
                    RoutineArgument::TextVariable("", 64), RoutineArgument::TextVariable("", 512),
                    RoutineArgument::Text(archive.string())};
  Call(host, caller, "PACKAGE_PUBLISH", toArchive, 3, {{5, "GENERATED_NAME"}, {6, "ARCHIVE_FULLPATH"}});
  std::string fullPath = toArchive[5].text;
  std::printf("archive tree under %s:\n", archive.filename().c_str());
  if (fs::exists(archive)) PrintTree(archive);
  std::printf("(no file for the data set: only a publish to subscribers, the requester or e-mail makes it CSV)\n");

  Heading("PACKAGE_PUBLISH TO_SUBSCRIBERS");
  Args toSubscribers = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                        RoutineArgument::NumberVariable(), RoutineArgument::Text("PRIORITY"),
                        RoutineArgument::Text("High"), RoutineArgument::Text("CLASSES")};
  Call(host, caller, "PACKAGE_PUBLISH", toSubscribers, 3, {});
  PrintQueued(0, 0);

  Heading("Retrieval session on ARCHIVE_FULLPATH");
  Args retrieve = {RoutineArgument::NumberVariable(), RoutineArgument::Text("ARCHIVE"),
                   RoutineArgument::NumberVariable(), RoutineArgument::Text(fullPath)};
  Call(host, caller, "ZOR_RETRIEVE", retrieve, 3, {{1, "session id"}});
  double session = retrieve[0].number;
  auto walk = [&](const char* routine, int32_t expected) {
    Args a = {RoutineArgument::Number(session),      RoutineArgument::NumberVariable(),
              RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),
              RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),
              RoutineArgument::TextVariable("", 64), RoutineArgument::NumberVariable(),
              RoutineArgument::Text("ABSTRACT,EXPIRATION_DATETIME"), RoutineArgument::TextVariable("", 64),
              RoutineArgument::NumberVariable()};
    const std::vector<Output> outputs = {{2, "package id"},  {3, "entry count"}, {4, "description"},
                                         {5, "created"},     {6, "name/value"},  {7, "channel"},
                                         {10, "ABSTRACT"},   {11, "EXPIRATION_DATETIME"}};
    Call(host, caller, routine, a, 8, expected == 0 ? outputs : std::vector<Output>{}, expected);
    if (expected == 0 && a[4].number == 0)
      std::printf("  (created 0: PACKAGE_BEGIN gives a package no creation date-time, and the stand-in archive\n"
                  "   keeps the record's field as it was published)\n");
  };
  walk("PACKAGE_FIRST", 0);
  walk("PACKAGE_NEXT", static_cast<int32_t>(0x80149811u));
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  Call(host, caller, "PACKAGE_TERM", term, 2, {});

  Heading("PACKAGE_END");
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  Call(host, caller, "PACKAGE_END", end, 2, {});

  // The caller's environment record (slot 37), made by its first package
  // routine call, holds its random-number stream, seeded from the start-up
  // option RNGSEED (without it the generator picks a seed of its own, so
  // the draws differ from run to run).
  Heading("The caller's random-number stream");
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  zor::RngStream* stream = environment != nullptr ? environment->stream : nullptr;
  if (stream == nullptr) {
    std::printf("  UNEXPECTED: no stream\n");
    ++g_failures;
  } else {
    std::printf("seed %llu, three uniform draws:", static_cast<unsigned long long>(stream->seed));
    for (int i = 0; i < 3; ++i) std::printf(" %.6f", stream->uniform(stream->state));
    std::printf("\n");
  }
}

// ---------------------------------------------------------------- the COM client
namespace variant = zor::standin::variant;
using zor::HRESULT;
using zor::VARIANT;
using zor::standin::LateBoundObject;

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Prints a member's HRESULT; counts a failure.
bool Answered(const char* what, HRESULT hr) {
  std::printf("%s: HRESULT 0x%08X\n", what, static_cast<uint32_t>(hr));
  if (hr != zor::kS_OK) {
    std::printf("  UNEXPECTED\n");
    ++g_failures;
  }
  return hr == zor::kS_OK;
}

std::string ShowVariant(const VARIANT& v) {
  switch (v.vt) {
    case zor::VT_BSTR: return "\"" + Narrow(v.bstrVal) + "\"";
    case zor::VT_I4: return std::to_string(v.lVal);
    case zor::VT_BOOL: return v.boolVal != 0 ? "True" : "False";
    case zor::VT_DISPATCH: return "an object";
    case zor::VT_EMPTY: return "(nothing)";
    default: return "(type " + std::to_string(v.vt) + ")";
  }
}

// A property of an object, printed.
void PrintProperty(LateBoundObject& object, size_t iface, const char16_t* name) {
  VARIANT v;
  zor::VariantInit(&v);
  HRESULT hr = object.Get(iface, name, &v);
  std::printf("  %s: %s\n", Narrow(name).c_str(), hr == zor::kS_OK ? ShowVariant(v).c_str() : "FAILED");
  if (hr != zor::kS_OK) ++g_failures;
  zor::VariantClear(&v);
}

// The element of a one-dimensional array, as text.
std::string Element(zor::SAFEARRAY* array, uint32_t i) {
  void* cell = zor::SafeArrayElement(array, i, 0);
  if (array->vt == zor::VT_BSTR) return "\"" + Narrow(*static_cast<zor::BSTR*>(cell)) + "\"";
  return std::to_string(*static_cast<int32_t*>(cell));
}

// The object a member handed back, and the client's reference on it.
struct Handed {
  zor::InterfaceInstance* instance = nullptr;
  zor::CallContext* context = nullptr;
  Handed() = default;
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;
  ~Handed() {
    if (instance != nullptr) zor::InterfaceInstanceReleaseCall(instance, context);
  }
  bool Take(VARIANT& v, zor::CallContext* ctx) {
    if (v.vt != zor::VT_DISPATCH || v.pdispVal == nullptr) return false;
    instance = static_cast<zor::InterfaceInstance*>(v.pdispVal);
    context = ctx;
    return true;
  }
};

// Member `name` handing back an object: true when it did.
bool InvokeForObject(LateBoundObject& object, size_t iface, const char16_t* name, std::vector<VARIANT> arguments,
                     zor::CallContext* context, Handed* out) {
  VARIANT v;
  zor::VariantInit(&v);
  if (!Answered(Narrow(name).c_str(), object.Invoke(iface, name, std::move(arguments), &v))) return false;
  if (!out->Take(v, context)) {
    std::printf("  UNEXPECTED: no object came back\n");
    ++g_failures;
    return false;
  }
  return true;
}

// The client's round trip on a service: every object it is handed goes
// back when the step ends, also when a step fails.
void ComRoundTrip(zor::InstanceHandle* service, const fs::path& dir, zor::CallContext* ctx) {
  LateBoundObject serviceCom(service);
  Handed package;
  if (!InvokeForObject(serviceCom, 0, u"CreateResultPackage",
                       {variant::Text(u"Class photos"), variant::Text(u"term=autumn kind=(photo page)"),
                        variant::Missing()},
                       ctx, &package))
    return;
  LateBoundObject packageCom(package.instance->compRef);
  PrintProperty(packageCom, 0, u"Description");
  PrintProperty(packageCom, 0, u"NameValues");

  Heading("COM client: AddFileEntry and AddHTMLEntry");
  const std::u16string notes = Wide(Write(dir / "photos.txt", "Taken on the first day of term.\n"));
  const std::u16string page = Wide(Write(
      dir / "photos.html",
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head>"
      "<body>photos</body></html>"));
  Handed file;
  if (InvokeForObject(packageCom, 0, u"AddFileEntry",
                      {variant::Text(u"Notes on the photos"), variant::Text(u""), variant::Integer(1),
                       variant::Text(notes.c_str()), variant::Boolean(true), variant::Text(u"text/plain")},
                      ctx, &file))
    std::printf("  a file entry object\n");
  Handed html;
  if (InvokeForObject(packageCom, 0, u"AddHTMLEntry",
                      {variant::Text(u"The photo page"), variant::Text(u""), variant::Integer(1),
                       variant::Text(page.c_str()), variant::Text(u"photos.html"), variant::Integer(1),
                       variant::Text(u""), variant::Text(u""), variant::Integer(1), variant::Text(u""),
                       variant::Text(u""), variant::Integer(1), variant::Text(u""), variant::Text(u""),
                       variant::Text(u"")},
                      ctx, &html)) {
    LateBoundObject htmlCom(html.instance->compRef);
    PrintProperty(htmlCom, 0, u"Description");
    PrintProperty(htmlCom, 1, u"Index");
  }
  PrintProperty(packageCom, 0, u"EntryCount");

  Heading("COM client: Publish TO_ARCHIVE (the service's SendIt)");
  const std::u16string archive = Wide((dir / "com-archive").string());
  fs::create_directories(dir / "com-archive");
  VARIANT v;
  zor::VariantInit(&v);
  zor::SAFEARRAY* properties = zor::standin::StringSafeArray({{u"ARCHIVE_PATH", archive.c_str()}});
  if (!Answered("Publish", packageCom.Invoke(0, u"Publish",
                                            {variant::Text(u"TO_ARCHIVE"), variant::StringArray(properties),
                                             variant::Missing()},
                                            &v)))
    return;
  zor::VariantClear(&v);
  std::printf("the archive tree under %s:\n", (dir / "com-archive").filename().c_str());
  PrintTree(dir / "com-archive");
  // The package went into a directory of its own under ARCHIVE_PATH.
  std::u16string stored;
  for (auto& e : fs::directory_iterator(dir / "com-archive"))
    if (e.is_directory()) stored = Wide(e.path().string());

  Heading("COM client: Publish TO_SUBSCRIBERS of CLASSES");
  const size_t queued = zor::standin::ModuleRecorder::Get().Calls("ZORPUBQ").size();
  const size_t events = zor::standin::ModuleRecorder::Get().Calls("ZOREPUBQ").size();
  zor::VariantInit(&v);
  if (!Answered("Publish", packageCom.Invoke(0, u"Publish",
                                            {variant::Text(u"TO_SUBSCRIBERS"), variant::Missing(),
                                             variant::Texts({u"CLASSES"})},
                                            &v)))
    return;
  zor::VariantClear(&v);
  PrintQueued(queued, events);
  if (zor::standin::ModuleRecorder::Get().Calls("ZORPUBQ").size() == queued) {
    std::printf("  UNEXPECTED: the channel's subscriber received nothing\n");
    ++g_failures;
  }

  Heading("COM client: BrowseResultPackage FROM_ARCHIVE");
  Handed browsed;
  if (!InvokeForObject(serviceCom, 0, u"BrowseResultPackage",
                       {variant::Text(u"FROM_ARCHIVE"), variant::Text(stored.c_str()), variant::Missing()}, ctx,
                       &browsed))
    return;
  LateBoundObject browsedCom(browsed.instance->compRef);
  PrintProperty(browsedCom, 0, u"Description");
  PrintProperty(browsedCom, 0, u"EntryCount");
  PrintProperty(browsedCom, 1, u"BrowseOnly");

  zor::SAFEARRAY* kinds = nullptr;
  zor::SAFEARRAY* descriptions = nullptr;
  zor::SAFEARRAY* positions = nullptr;
  zor::VariantInit(&v);
  if (!Answered("ListEntries", browsedCom.Invoke(0, u"ListEntries",
                                                {variant::Text(u""), variant::ArrayOutput(&kinds, zor::VT_I4),
                                                 variant::ArrayOutput(&descriptions),
                                                 variant::ArrayOutput(&positions, zor::VT_I4)},
                                                &v)))
    return;
  zor::VariantClear(&v);
  int32_t htmlPosition = -1;
  const uint32_t rows = descriptions != nullptr ? zor::SafeArrayRows(descriptions) : 0;
  for (uint32_t i = 0; i < rows; ++i) {
    std::printf("  %s entry %s, index %s\n",
                zor::standin::EntryKindName(*static_cast<int32_t*>(zor::SafeArrayElement(kinds, i, 0))).c_str(),
                Element(descriptions, i).c_str(), Element(positions, i).c_str());
    if (Element(descriptions, i) == "\"The photo page\"")
      htmlPosition = *static_cast<int32_t*>(zor::SafeArrayElement(positions, i, 0));
  }
  for (zor::SAFEARRAY* array : {kinds, descriptions, positions})
    if (array != nullptr) zor::SafeArrayDestroy(array);
  if (htmlPosition < 0) {
    std::printf("  UNEXPECTED: the HTML entry is not listed\n");
    ++g_failures;
    return;
  }

  Heading("COM client: the HTML entry's ListBodyItems");
  Handed entry;
  if (!InvokeForObject(browsedCom, 0, u"GetEntry", {variant::Integer(htmlPosition)}, ctx, &entry)) return;
  LateBoundObject entryCom(entry.instance->compRef);
  PrintProperty(entryCom, 0, u"Description");
  zor::SAFEARRAY* urls = nullptr;
  zor::SAFEARRAY* encodings = nullptr;
  zor::VariantInit(&v);
  if (Answered("ListBodyItems",
               entryCom.Invoke(0, u"ListBodyItems", {variant::ArrayOutput(&urls), variant::ArrayOutput(&encodings)},
                               &v))) {
    const uint32_t items = urls != nullptr ? zor::SafeArrayRows(urls) : 0;
    for (uint32_t i = 0; i < items; ++i)
      std::printf("  body item %s, encoding %s\n", Element(urls, i).c_str(), Element(encodings, i).c_str());
  }
  zor::VariantClear(&v);
  for (zor::SAFEARRAY* array : {urls, encodings})
    if (array != nullptr) zor::SafeArrayDestroy(array);
}

void RunComClient(StandInHost& host, const fs::path& dir) {
  Heading("COM client: a ResultPackageService");
  // The three classes, the entry classes, the type library and the call
  // service, and a service made by class id and initialised with its
  // parent, as the host's class factory hands one to a client.
  zor::standin::ComponentClasses classes(host);
  std::printf("ResultPackageService created: status %s\n", zor::standin::DescribeStatus(classes.status()).c_str());
  if (classes.status() != 0) {
    std::printf("  failed: %s\n", classes.failedStep());
    ++g_failures;
    return;
  }
  ComRoundTrip(classes.service(), dir, classes.context());
  // The classes end the service, and with it every package it still holds.
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("zor-routines-example-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    StandInHost host;
    zor::standin::ModuleRecorder::Get().Reset();
    // The recorder keeps the bytes of published files only when asked: the
    // CSV the queue subscriber receives is printed.
    zor::standin::ModuleRecorder::Get().KeepPublishedBytes(true);
    RunProgram(host, dir);
    RunComClient(host, dir);
    for (auto& line : host.Finish()) {
      std::printf("host report: %s\n", line.c_str());
      ++g_failures;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("\n%s\n", g_failures == 0 ? "example finished" : "example FAILED");
  return g_failures == 0 ? 0 : 1;
}
