#pragma once
// A host test with a counting pool, data sets registered on the stand-in
// host and the writer's output captured in memory.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/data_set.h"
#include "package/records.h"
#include "platform/host/data_sets.h"
#include "publish/csv_conversion.h"
#include "tests/support/host_test.h"

namespace zor::testing {

// Bit patterns of missing numeric values: the kind is the complement of
// bits 40 to 47.
constexpr uint64_t MissingBits(uint8_t kind) {
  return 0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(~kind)) << 40);
}

standin::TestVariable CharVariable(std::string name, std::string label, int32_t length);
standin::TestVariable NumVariable(std::string name, std::string label);
standin::TestValue Num(double value);
standin::TestValue Text(std::string text);

// What the writer handed its callbacks.
struct Capture {
  std::string bytes;
  int opens = 0;
  int closes = 0;
  int writes = 0;
  StatusCode openStatus = 0;
  int failWrite = 0;  // the n-th write answers writeStatus
  StatusCode writeStatus = 0;
};

class CsvTest : public HostTest {
 protected:
  void SetUp() override;

  HostAllocator* pool() { return pool_->get(); }
  standin::CountingAllocator& counting() { return *pool_; }
  void* scope();

  // Registers WORK.<member> with the given variables and observations.
  void Register(const std::string& member, std::vector<standin::TestVariable> variables,
                std::vector<std::vector<standin::TestValue>> observations);
  // NAME (character, 8, "Name") and AGE (numeric, "Age"), one observation Al, 42.
  void RegisterClass();

  // Writes WORK.<member> through capturing callbacks.
  StatusCode Write(const std::string& member, uint32_t flags, char separator, const char* options,
                   Capture& capture);

  // A data-set entry of WORK.<member> made from the pool, as the call
  // routines make one; free with EntryRecordRelease.
  DataSetEntry* NewDataSetEntry(const std::string& member, uint32_t flags = 0, const char* options = nullptr,
                                const std::string& description = {}, const std::string& nameValue = {});
  // A package record (kept by the test) and a nested-package entry.
  PackageRecord* NewPackage(std::vector<EntryRecord*> entries);
  EntryRecord* NewNestedEntry(PackageRecord* nested);
  // Releases every entry of a package made by NewPackage, nested ones too.
  void ReleasePackage(PackageRecord* package);

  // The bytes of the temporary file behind a converted entry.
  std::string TempFileBytes(const EntryRecord* entry);

 private:
  standin::CountingAllocator* pool_ = nullptr;
  std::vector<std::unique_ptr<PackageRecord>> packages_;
};

// Checks CSV bytes through Python's csv module (default dialect): the rows
// it reads must be `rows`. Returns an empty text when they are, else what
// differed.
std::string PythonCsvMismatch(const std::string& bytes, const std::vector<std::vector<std::string>>& rows);

}  // namespace zor::testing
