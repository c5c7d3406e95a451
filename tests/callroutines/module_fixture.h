/*
 * Gives each test a host with the PUBCALL and ZORADDEN routine modules loaded by name, one caller
 * context and its own temporary directory, and wraps the routines as typed helpers. Each helper
 * builds an argument vector and goes through Rc, which checks that the host accepted the call and
 * reads the routine's status from its rc variable. Package and retrieval state is read directly
 * from named objects in the current session's registry. Module calls are read from the
 * process-wide recorder, which SetUp resets, so a test sees only its own calls.
 */
#pragma once
// The package routines as a host-language program meets them: PUBCALL and
// the host-language module ZORADDEN (which adds entries and opens
// retrieval sessions) loaded by name, their routines called by name for
// one calling program.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "platform/host/call_routines.h"
#include "platform/host/counting_pools.h"
#include "platform/modules/module_recorder.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {

using standin::RoutineArgument;
using Args = std::vector<RoutineArgument>;

// Statuses the routines answer that several of the tests compare.
inline constexpr StatusCode kNoOpenPackage = 0x80149806u;
inline constexpr StatusCode kNestedNotOpen = 0x80149843u;
// The repository a publish names when the program names none.
inline constexpr char kDefaultRepository[] = "ZOR-MDQ:///;ignore=true";

class ModuleRoutineTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The recorder is one instance for the whole process, so it is cleared before the modules
    // load, so that no calls from an earlier test remain.
    standin::ModuleRecorder::Get().Reset();
    StatusCode status = 1;
    ASSERT_NE(standin::LoadRoutineModule(host(), "PUBCALL ", &status), nullptr);
    ASSERT_NE(standin::LoadRoutineModule(host(), "ZORADDEN", &status), nullptr);
    caller_ = standin::NewCaller(host());
    temp_ = std::make_unique<TempDirectory>("zor-cr");
    dir_ = temp_->path();
    // WriteFile joins names onto dir_, so an empty path would write into the working directory.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    HostTest::TearDown();
    // The host is torn down first; the temporary directory and its files go last.
    temp_.reset();
  }

  standin::ModuleRecorder& recorder() { return standin::ModuleRecorder::Get(); }
  CallerContext* caller() { return caller_; }
  const std::filesystem::path& dir() { return dir_; }

  // Calls a routine and answers the number its rc argument (at rcArgument,
  // from 1) received; the host itself must accept the call.
  int32_t Rc(const char* name, Args& args, int32_t rcArgument, char mode = 0) {
    EXPECT_EQ(standin::CallRoutine(host(), caller_, mode, name, args), 0u) << name;
    // rcArgument counts from 1, so 3 reads args[2]. The number passes through int32_t, so a
    // failing status such as 0x80149806 comes back negative, and AsStatus restores its bits.
    return static_cast<int32_t>(args[static_cast<size_t>(rcArgument - 1)].number);
  }
  static StatusCode AsStatus(int32_t rc) { return static_cast<StatusCode>(rc); }

  // PACKAGE_BEGIN with a description; the new id.
  uint32_t Begin(const std::string& description = "A package", char mode = 0) {
    // The rc variable is the fourth argument, after an empty name/value text; the new id is read
    // back from the first.
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(description),
                 RoutineArgument::Text(""), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Rc("PACKAGE_BEGIN", args, 4, mode), 0);
    return static_cast<uint32_t>(args[0].number);
  }
  StatusCode End(double id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    return AsStatus(Rc("PACKAGE_END", args, 2));
  }
  StatusCode AddFile(double id, const std::string& path, double kind = 1, const std::string& description = "a file") {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(path), RoutineArgument::Number(kind),
                 RoutineArgument::Text(description), RoutineArgument::NumberVariable()};
    return AsStatus(Rc("ZOR_ADD_FILE", args, 5));
  }
  StatusCode AddHtml(double id, const std::string& path, const std::string& description = "a page") {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(path), RoutineArgument::Text(description),
                 RoutineArgument::NumberVariable()};
    return AsStatus(Rc("ZOR_ADD_HTML", args, 4));
  }
  StatusCode AddDataSet(double id, const std::string& library, const std::string& member,
                        const std::string& description = "a table") {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(library), RoutineArgument::Text(member),
                 RoutineArgument::Text(description), RoutineArgument::NumberVariable()};
    return AsStatus(Rc("ZOR_ADD_DATASET", args, 5));
  }
  StatusCode AddNested(double id, double nested) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Number(nested), RoutineArgument::NumberVariable()};
    return AsStatus(Rc("ZOR_ADD_NESTED", args, 3));
  }
  // ZOR_RETRIEVE: a session over the transport with one package per
  // information text; *session receives its id.
  StatusCode Retrieve(const std::string& transport, const std::vector<std::string>& infos, double* session,
                      char mode = 0) {
    // The rc variable stays third however many information texts follow, so Rc always reads index
    // 3.
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(transport),
                 RoutineArgument::NumberVariable()};
    for (const std::string& info : infos) args.push_back(RoutineArgument::Text(info));
    StatusCode status = AsStatus(Rc("ZOR_RETRIEVE", args, 3, mode));
    // The session id is copied even when the status is a failure.
    if (session != nullptr) *session = args[0].number;
    return status;
  }

  NamedObjectRegistry* Registry() { return SessionRegistry(CurrentTaskContext()->session); }
  OpenPackageBlock* PackageBlock() {
    return static_cast<OpenPackageBlock*>(host().NamedObject(Registry(), kOpenPackageBlockName));
  }
  RetrievalBlock* SessionBlock() {
    return static_cast<RetrievalBlock*>(host().NamedObject(Registry(), kRetrievalBlockName));
  }
  PackageRecord* OpenPackage(uint32_t id) {
    OpenPackageBlock* block = PackageBlock();
    // Walks the open packages' linked list; the result is null when no block exists yet or no open
    // package has the id.
    for (PackageRecord* p = block != nullptr ? block->first : nullptr; p != nullptr; p = p->next)
      if (p->packageId == id) return p;
    return nullptr;
  }
  // Needs an existing package block, which comes from an earlier Begin, because PackageBlock() is
  // dereferenced without a check.
  int64_t PoolBlocks() { return standin::CountingPoolBlocks(host(), PackageBlock()->pool); }

  // Module names loaded now, besides PUBCALL and ZORADDEN.
  std::vector<std::string> TransportModulesLoaded() {
    std::vector<std::string> out;
    for (standin::LoadedModule* m : host().LoadedModules()) {
      std::string name = m->name;
      // Upper-casing makes the comparison ignore case, so a module recorded as "pubcall" is still
      // left out.
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name != "PUBCALL" && name != "ZORADDEN") out.push_back(name);
    }
    return out;
  }
  int Count(const std::string& module, const std::string& slot) {
    int n = 0;
    // Counts only the recorded calls of that module whose slot matches exactly.
    for (auto& c : recorder().Calls(module)) n += c.slot == slot ? 1 : 0;
    return n;
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    std::filesystem::path path = dir_ / name;
    // The temporary stream is flushed and closed at the end of the statement. Binary mode writes
    // "\n" as the single byte given, and an existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

 private:
  // Set once in SetUp and shared by every routine call of the test.
  CallerContext* caller_ = nullptr;
  std::unique_ptr<TempDirectory> temp_;
  std::filesystem::path dir_;
};

}  // namespace zor::testing
