/*
 * Builds the fixture's objects through the same late-bound calls a COM client makes. NewPackage
 * asks the service for a package, and AddHtmlEntry calls that package's AddHTMLEntry. Both keep
 * the interface instance they receive through Hold. TearDown releases these in reverse order, so
 * an entry goes before the package it was added to. WriteFile places companion files under
 * archive_.
 */
#include "tests/htmlentry/module_fixture.h"

#include <fstream>

#include "src/CDOKrpkgci/result_package_methods.h"

namespace zor::testing {

namespace rp = result_package_methods;

// Widens each byte to one code unit, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void HtmlModuleTest::TearDown() {
  // Entries before packages, as a client lets go of them.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) Release(*it);
  held_.clear();
  ServiceModuleTest::TearDown();
}

InstanceHandle* HtmlModuleTest::NewPackage(const std::string& description) {
  void* package = nullptr;
  EXPECT_EQ(Service(ps::kCreateResultPackage, description.c_str(), "", static_cast<ValueArray*>(nullptr), &package),
            0u);
  // On failure nothing is held and the caller gets null; the EXPECT above has already marked the
  // test failed.
  if (package == nullptr) return nullptr;
  Hold(package);
  return PackageOf(package);
}

HRESULT HtmlModuleTest::TryAddHtmlEntry(InstanceHandle* package, const HtmlEntryArguments& a, void** entry) {
  *entry = nullptr;
  LateBoundObject com(package);
  VARIANT v;
  VariantInit(&v);
  // Fifteen values in AddHTMLEntry's declared order; the name kinds go as integers, everything
  // else as text.
  const HRESULT hr = com.Invoke(
      0, u"AddHTMLEntry",
      {testing::Text(a.description.c_str()), testing::Text(a.nameValues.c_str()), Integer(a.bodyNameType), testing::Text(a.bodyName.c_str()),
       testing::Text(a.bodyURL.c_str()), Integer(a.frameNameType), testing::Text(a.frameName.c_str()), testing::Text(a.frameURL.c_str()),
       Integer(a.contentsNameType), testing::Text(a.contentsName.c_str()), testing::Text(a.contentsURL.c_str()),
       Integer(a.pageNameType), testing::Text(a.pageName.c_str()), testing::Text(a.pageURL.c_str()), testing::Text(a.encoding.c_str())},
      &v);
  if (hr == kS_OK) {
    EXPECT_EQ(v.vt, VT_DISPATCH);
    // Only a dispatch result counts as the entry; anything else leaves it null, and AddHtmlEntry
    // then fails the test.
    if (v.vt == VT_DISPATCH) *entry = v.pdispVal;
  }
  return hr;
}

InstanceHandle* HtmlModuleTest::AddHtmlEntry(InstanceHandle* package, const HtmlEntryArguments& arguments) {
  void* entry = nullptr;
  EXPECT_EQ(TryAddHtmlEntry(package, arguments, &entry), kS_OK);
  if (entry == nullptr) {
    ADD_FAILURE() << "AddHTMLEntry made no object";
    return nullptr;
  }
  Hold(entry);
  return PackageOf(entry);
}

std::string HtmlModuleTest::WriteFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = archive_ / name;
  std::filesystem::create_directories(path.parent_path());
  // Truncation means writing the same name again replaces the earlier bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path.string();
}

}  // namespace zor::testing
