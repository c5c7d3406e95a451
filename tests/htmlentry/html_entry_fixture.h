#pragma once
// HTML entry objects over packages of the real pubobj module. Until the
// pubhtml class is built, the objects belong to a stand-in class registered
// under the HTML entry's class id: the frame's ClassNew makes the
// ComponentImpl, the instance record is the logic's, and every method runs
// through the generated method wrappers over the logic's implementation
// table, as in-process callers reach it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/method_wrapper.h"
#include "htmlentry/html_entry.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "tests/package_model/package_fixture.h"

namespace zor::testing {

namespace he = html_entry_methods;

class HtmlEntryTest : public PackageTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A package holding its own record.
  InstanceHandle* Package();
  // A new HTML entry record appended to the package's record (the package
  // frees it with its record).
  HtmlEntry* NewHtmlRecord(InstanceHandle* package, const std::string& description = "");
  // A text of the package's allocator, stored as (text, length).
  void Set(char*& text, int32_t& length, const std::string& value);
  HtmlFileRef* NewBodyItem(HtmlEntry* record, const std::string& name, uint32_t kind, const std::string& url);
  HtmlFileItem* NewCompanion(HtmlEntry* record, const std::string& name, uint32_t kind, const std::string& url);
  HostAllocator* PackageAllocator();

  // An entry object made as the package makes it: created by class id,
  // initialised through its wrapper under a temporary package reference,
  // tracked by the package under kind 2 (the table keeps the creation
  // reference) and handed to the caller with one more reference, which
  // Drop gives back. Init's status goes to *init; on failure the object is
  // destroyed and null returned.
  InstanceHandle* NewEntry(InstanceHandle* package, HtmlEntry* record, const char* encoding = nullptr,
                           int64_t index = 0, TransportEntry* source = nullptr, uint64_t readOnly = 0,
                           StatusCode* init = nullptr);
  void Drop(InstanceHandle* entry);

  template <typename... A>
  StatusCode Call(InstanceHandle* object, unsigned k, A... args) {
    return CallWrapper(object, k, ctx(), args...);
  }
  // A string result of method k ("<none>" on failure, status in *status).
  std::string EntryText(InstanceHandle* entry, unsigned k, StatusCode* status = nullptr);
  // A listing's arrays as columns; each array is destroyed.
  std::vector<std::string> Column(ValueArray* array);
  ValueArray* Integers(const std::vector<int32_t>& values);

  // A file in the test's directory; its path.
  std::string WriteFile(const std::string& name, const std::string& content);
  bool Tracked(InstanceHandle* package, InstanceHandle* entry);

  ClassObject* entryClass_ = nullptr;
  std::filesystem::path files_;
};

// The stand-in class's module main.
StatusCode HtmlEntryStandInU_MAIN(uint64_t word, void* request);

}  // namespace zor::testing
