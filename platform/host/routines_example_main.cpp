// Example of the package routines as a host-language program calls them:
// PUBCALL and the host-language module ZORADDEN are loaded by name, a
// package is begun and filled with a text file, an HTML page and a data
// set, published to the archive and to the subscribers of a channel, read
// back in a retrieval session and ended. Every call's rc, numeric status
// and outputs are printed, then the archive tree, what the queue module
// recorded and the event message the event queue received.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "platform/host/call_routines.h"
#include "platform/host/data_sets.h"
#include "platform/host/standin_host.h"
#include "platform/modules/module_recorder.h"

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

// Calls a routine, prints rc, the caller's numeric status (the package
// routines record one) and the variables; counts an rc that is an error
// (bit 31 set), or any other rc than the one expected when one is given.
int32_t Call(StandInHost& host, zor::CallerContext* caller, const char* name, Args& args, int rcArgument,
             const std::vector<int>& outputs, int32_t expectedRc = 0, char mode = 0) {
  zor::StatusCode answer = zor::standin::CallRoutine(host, caller, mode, name, args);
  auto rc = static_cast<int32_t>(args[static_cast<size_t>(rcArgument - 1)].number);
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  int32_t numeric = environment != nullptr ? environment->status->numericStatus : 0;
  if (std::string(name).rfind("PACKAGE_", 0) == 0) {
    std::printf("%s: rc %d, NumericStatus %d\n", name, rc, numeric);
  } else {
    std::printf("%s: rc %d\n", name, rc);
  }
  for (int a : outputs) std::printf("  argument %d: %s\n", a, Show(args[static_cast<size_t>(a - 1)]).c_str());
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

// An XML document, one element or text per line, indented by depth.
void PrintXml(const std::string& xml) {
  int depth = 0;
  size_t pos = 0;
  while (pos < xml.size()) {
    size_t start = xml.find('<', pos);
    if (start != pos) {  // text between two tags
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
    if (closing) --depth;
    std::printf("    %*s%s\n", 2 * std::max(depth, 0), "", tag.c_str());
    if (!closing && !single) ++depth;
    pos = end + 1;
  }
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
  Call(host, caller, "PACKAGE_BEGIN", begin, 4, {1});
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
  Call(host, caller, "PACKAGE_PUBLISH", toArchive, 3, {5, 6});
  std::string fullPath = toArchive[5].text;
  std::printf("archive tree under %s:\n", archive.filename().c_str());
  if (fs::exists(archive)) PrintTree(archive);

  Heading("PACKAGE_PUBLISH TO_SUBSCRIBERS");
  Args toSubscribers = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                        RoutineArgument::NumberVariable(), RoutineArgument::Text("PRIORITY"),
                        RoutineArgument::Text("High"), RoutineArgument::Text("CLASSES")};
  Call(host, caller, "PACKAGE_PUBLISH", toSubscribers, 3, {});
  std::printf("the QUEUE module recorded:\n");
  for (auto& call : zor::standin::ModuleRecorder::Get().Calls("ZORPUBQ")) {
    if (call.slot == "SetOption") std::printf("  option %s=%s\n", call.texts[0].c_str(), call.texts[1].c_str());
    if (call.slot != "Publish") continue;
    for (auto& t : call.targets) std::printf("  target %s\n", t.c_str());
    for (auto& e : call.entries) {
      std::printf("  entry type %u %s\n", e.type, e.name.c_str());
      if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".csv") {
        std::printf("  CSV bytes:\n");
        PrintIndented(e.bytes);
      }
    }
  }
  std::printf("the event message the QUEUE event module received:\n");
  for (auto& call : zor::standin::ModuleRecorder::Get().Calls("ZOREPUBQ"))
    if (call.slot == "Publish") PrintXml(call.document);

  Heading("Retrieval session on ARCHIVE_FULLPATH");
  Args retrieve = {RoutineArgument::NumberVariable(), RoutineArgument::Text("ARCHIVE"),
                   RoutineArgument::NumberVariable(), RoutineArgument::Text(fullPath)};
  Call(host, caller, "ZOR_RETRIEVE", retrieve, 3, {1});
  double session = retrieve[0].number;
  auto walk = [&](const char* routine, int32_t expected) {
    Args a = {RoutineArgument::Number(session),      RoutineArgument::NumberVariable(),
              RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),
              RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),
              RoutineArgument::TextVariable("", 64), RoutineArgument::NumberVariable(),
              RoutineArgument::Text("ABSTRACT,EXPIRATION_DATETIME"), RoutineArgument::TextVariable("", 64),
              RoutineArgument::NumberVariable()};
    Call(host, caller, routine, a, 8, expected == 0 ? std::vector<int>{2, 3, 4, 5, 6, 7, 10, 11} : std::vector<int>{},
         expected);
  };
  walk("PACKAGE_FIRST", 0);
  walk("PACKAGE_NEXT", static_cast<int32_t>(0x80149811u));
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  Call(host, caller, "PACKAGE_TERM", term, 2, {});

  Heading("PACKAGE_END");
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  Call(host, caller, "PACKAGE_END", end, 2, {});
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("zor-routines-example-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    StandInHost host;
    zor::standin::ModuleRecorder::Get().Reset();
    RunProgram(host, dir);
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
