#pragma once
// Packages of the real pubobj module with the stand-in entry classes and
// pubhtml's HTML entry class registered: entries are added through the
// package's method-wrapper table and their objects come back as
// interfaces.
#include <string>

#include "frame/class_frame.h"
#include "platform/entry_classes/entry_classes.h"
#include "tests/package_model/package_fixture.h"
#include "tests/support/html_entry_module.h"

namespace zor::testing {

class EntryTest : public PackageTest {
 protected:
  void SetUp() override;

  // A new top-level package with an empty record of its own.
  InstanceHandle* OwnPackage() { return NewPackage(NewRecord("")); }
  // The same, with the creation reference kept: the test ends it (Destroy).
  InstanceHandle* HeldPackage() {
    InitRecord init{};
    init.record = NewRecord("");
    InstanceHandle* package = nullptr;
    EXPECT_EQ(ServiceCreatePackage(service_, ctx(), &init, &package), 0u);
    return package;
  }
  // A file in the test directory, and its absolute path.
  std::string MakeFile(const std::string& name, const std::string& contents = "x");

  StatusCode AddFile(InstanceHandle* package, int64_t nameType, const std::string& name, InterfaceInstance** out,
                     bool isText = false, const char* description = nullptr, const char* nameValues = nullptr,
                     const char* mime = nullptr);
  StatusCode AddHtml(InstanceHandle* package, ValueArray* properties, int64_t bodyType, const char* body,
                     const char* encoding, InterfaceInstance** out);
  StatusCode AddMember(InstanceHandle* package, ValueArray* properties, const char* type, const char* library,
                       const char* member, InterfaceInstance** out);
  StatusCode AddReference(InstanceHandle* package, const char* type, const char* reference, InterfaceInstance** out);
  StatusCode AddViewer(InstanceHandle* package, ValueArray* properties, bool isText, const char* encoding,
                       InterfaceInstance** out);
  StatusCode AddCopy(InstanceHandle* package, InterfaceInstance* source, ValueArray* properties,
                     InterfaceInstance** out);

  void Release(InterfaceInstance*& iface) {
    if (iface != nullptr) InterfaceInstanceReleaseCall(iface, ctx());
    iface = nullptr;
  }
  // The package's entry at the index (null past the end).
  EntryRecord* EntryAt(InstanceHandle* package, int index);
  static bool Implements(InterfaceInstance* iface, const ComGuid& classId) {
    return iface != nullptr && GuidEqual(iface->compRef->classObject->classId, classId);
  }

  // pubhtml's class; its reference count goes up by one per live object.
  ClassObject* htmlClass_ = nullptr;
};

}  // namespace zor::testing
