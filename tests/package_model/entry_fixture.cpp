#include "tests/package_model/entry_fixture.h"

#include <fstream>

namespace zor::testing {

void EntryTest::SetUp() {
  PackageTest::SetUp();
  // ASSERT_EQ returns from SetUp on failure, so a failed entry-class registration stops setup
  // before the HTML module is registered.
  ASSERT_EQ(standin::RegisterEntryClasses(host()), 0u);
  ASSERT_EQ(RegisterHtmlEntryModule(host(), &htmlClass_), 0u);
}

std::string EntryTest::MakeFile(const std::string& name, const std::string& contents) {
  std::filesystem::path path = archive_ / name;
  // Creating the parent directories lets a name hold subdirectories; for example, "a/b.txt" first
  // creates archive_/a.
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the whole file
  // exists before its path is returned. The trunc flag replaces any earlier contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  return path.string();
}

StatusCode EntryTest::AddFile(InstanceHandle* package, int64_t nameType, const std::string& name,
                              InterfaceInstance** out, bool isText, const char* description, const char* nameValues,
                              const char* mime) {
  *out = nullptr;
  // isText goes to the method as a uint8_t of 1 or 0. Because *out was cleared first, a caller
  // sees null unless the call sets it.
  return Call(package, rp::kAddFileEntry, description, nameValues, nameType, name.c_str(),
              static_cast<uint8_t>(isText ? 1 : 0), mime, out);
}

StatusCode EntryTest::AddHtml(InstanceHandle* package, ValueArray* properties, int64_t bodyType, const char* body,
                              const char* encoding, InterfaceInstance** out) {
  *out = nullptr;
  // Only properties, bodyType, body and encoding vary. The description, file names, numbers and
  // the other string arguments are the same for every call.
  return Call(package, rp::kAddHTMLEntry_2, "html", static_cast<const char*>(nullptr), properties, bodyType, body,
              "body.htm", int64_t{1}, "frame.htm", static_cast<const char*>(nullptr), int64_t{0}, "CONTENTS",
              "contents.htm", int64_t{2}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
              encoding, out);
}

StatusCode EntryTest::AddMember(InstanceHandle* package, ValueArray* properties, const char* type,
                                const char* library, const char* member, InterfaceInstance** out) {
  *out = nullptr;
  return Call(package, rp::kAddLibraryMemberEntry, "member", static_cast<const char*>(nullptr), properties, type,
              library, member, out);
}

StatusCode EntryTest::AddReference(InstanceHandle* package, const char* type, const char* reference,
                                   InterfaceInstance** out) {
  *out = nullptr;
  return Call(package, rp::kAddReferenceEntry, "reference", static_cast<const char*>(nullptr), type, reference, out);
}

StatusCode EntryTest::AddViewer(InstanceHandle* package, ValueArray* properties, bool isText, const char* encoding,
                                InterfaceInstance** out) {
  *out = nullptr;
  return Call(package, rp::kAddViewerEntry, "viewer", static_cast<const char*>(nullptr), properties, int64_t{1},
              "viewer.htm", static_cast<uint8_t>(isText ? 1 : 0), "text/html", encoding, out);
}

StatusCode EntryTest::AddCopy(InstanceHandle* package, InterfaceInstance* source, ValueArray* properties,
                              InterfaceInstance** out) {
  *out = nullptr;
  // Null properties select kAddEntry, the form that takes no properties argument. Otherwise
  // kAddEntry_2 receives the properties as well.
  if (properties == nullptr) return Call(package, rp::kAddEntry, static_cast<void*>(source), out);
  return Call(package, rp::kAddEntry_2, static_cast<void*>(source), properties, out);
}

EntryRecord* EntryTest::EntryAt(InstanceHandle* package, int index) {
  EntryRecord* entry = RecordOf(package)->firstEntry;
  // The walk stops at a null next, so an index past the list gives null. For example, index 2 with
  // one entry sets entry to null at i=0 and stops there. An index of 0 or below gives the first
  // entry.
  for (int i = 0; i < index && entry != nullptr; ++i) entry = entry->head.next;
  return entry;
}

}  // namespace zor::testing
