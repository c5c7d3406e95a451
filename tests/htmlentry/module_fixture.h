#pragma once
// The three object modules as the host runs them for a COM client
// (ServiceModuleTest): packages are made by the service's
// CreateResultPackage and HTML entries by the packages' AddHTMLEntry,
// called late-bound as a COM client calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/service_module_fixture.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {

// The places of a package's first and second entries.
inline constexpr size_t kFirst = 0;
inline constexpr size_t kSecond = 1;

// A client's text of an ASCII path.
std::u16string Wide(const std::string& text);

// The arguments of ResultPackage's AddHTMLEntry (name kinds: 1 a path,
// 2 a reference name; a body name holding '*' with kind 1 is a pattern of
// a numbered series of pages).
struct HtmlEntryArguments {
  std::u16string description = u"a page";
  std::u16string nameValues;
  int32_t bodyNameType = 1;
  std::u16string bodyName;
  std::u16string bodyURL;
  int32_t frameNameType = 1;
  std::u16string frameName;
  std::u16string frameURL;
  int32_t contentsNameType = 1;
  std::u16string contentsName;
  std::u16string contentsURL;
  int32_t pageNameType = 1;
  std::u16string pageName;
  std::u16string pageURL;
  std::u16string encoding;
};

class HtmlModuleTest : public ServiceModuleTest {
 protected:
  void TearDown() override;

  // A new top-level package made by the service's CreateResultPackage; the
  // fixture gives its reference back at the end of the test.
  InstanceHandle* NewPackage(const std::string& description);
  // AddHTMLEntry called late-bound on `package`: the new entry object's
  // instance handle (null, with the test failed, when the call fails). The
  // fixture gives the client's reference back at the end of the test.
  InstanceHandle* AddHtmlEntry(InstanceHandle* package, const HtmlEntryArguments& arguments);
  // The HRESULT of AddHTMLEntry, the object (an interface instance the
  // caller then holds) through `entry`.
  HRESULT TryAddHtmlEntry(InstanceHandle* package, const HtmlEntryArguments& arguments, void** entry);
  // Keeps an interface instance handed to the test until the end of the test.
  void Hold(void* interfaceInstance) { held_.push_back(interfaceInstance); }
  // A file of `bytes` in the test's directory; its full path.
  std::string WriteFile(const std::string& name, const std::string& bytes);

 private:
  std::vector<void*> held_;
};

}  // namespace zor::testing
