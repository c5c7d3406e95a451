// The real pubsvc module called late-bound, as an OLE Automation client
// calls it: members found by name and invoked with VARIANTs through the
// module's COM proxies, the host's call service, the dispatch and the
// method wrappers.
#include <memory>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "package/records.h"
#include "platform/host/call_service.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// Builds a LateBoundObject over the fixture's service_ once the module fixture is ready, so each
// test reaches members by name and passes VARIANTs.
class ServiceLateBoundTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    // When the base SetUp failed fatally, no object is built and GoogleTest skips the test body.
    if (HasFatalFailure()) return;
    // The module's own InterfaceMap, as the class object holds it.
    object_ = std::make_unique<LateBoundObject>(service_);
  }
  void TearDown() override {
    // The late-bound object was built over service_, so it is released before the base fixture's
    // own teardown runs.
    object_.reset();
    ServiceModuleTest::TearDown();
  }
  // Passes 0 as the first argument and moves the argument list in; flags chooses a property get or
  // a method call.
  HRESULT Invoke(const char16_t* name, uint16_t flags, std::vector<VARIANT> args, VARIANT* result) {
    return object_->Invoke(0, name, std::move(args), result, flags);
  }

  std::unique_ptr<LateBoundObject> object_;
};

TEST_F(ServiceLateBoundTest, ParentCreateBrowseAndDeleteByName) {
  VARIANT result;
  VariantInit(&result);
  // The Parent property hands back a dispatch for the fixture's parent_, and the test releases
  // that reference itself.
  ASSERT_EQ(Invoke(u"Parent", DISPATCH_PROPERTYGET, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(PackageOf(result.pdispVal), parent_);
  Release(result.pdispVal);

  VariantInit(&result);
  // The description goes in with trailing blanks and comes back as "Made by name", so they are
  // trimmed on the way; the two optional arguments are Missing.
  ASSERT_EQ(Invoke(u"CreateResultPackage", DISPATCH_METHOD, {testing::Text(u"Made by name  "), Missing(), Missing()},
                   &result),
            kS_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(Text(PackageOf(result.pdispVal), rp::kDescriptionGet), "Made by name");
  Release(result.pdispVal);

  // A stored package with a nested package, browsed without properties.
  const std::string path = StorePackage("stored", "description 6:Stored\nentry 1:1\npackage 11:nested-0001\n");
  StorePackage("stored/nested-0001", "description 6:Inside\n");
  // Each char is widened on its own, which gives the right UTF-16 only for ASCII paths.
  const std::u16string path16(path.begin(), path.end());
  VariantInit(&result);
  ASSERT_EQ(Invoke(u"BrowseResultPackage", DISPATCH_METHOD,
                   {testing::Text(u"FROM_ARCHIVE"), testing::Text(path16.c_str()), Missing()}, &result),
            kS_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  InstanceHandle* browsed = PackageOf(result.pdispVal);
  EXPECT_EQ(Text(browsed, rp::kDescriptionGet), "Stored");
  int32_t entries = 0;
  ASSERT_EQ(Call(browsed, rp::kEntryCountGet, &entries), 0u);
  EXPECT_EQ(entries, 1);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(browsed, rp::kPackageAddr, &record), 0u);
  ASSERT_NE(record->firstEntry, nullptr);
  EXPECT_EQ(record->firstEntry->head.entryType, kEntryNestedPackage);
  EXPECT_NE(reinterpret_cast<NestedPackageEntry*>(record->firstEntry)->package, nullptr)
      << "the nested package came with it";
  // No properties were passed, so the retrieve module's SetProperty was never called.
  EXPECT_TRUE(Calls("ZORRETAR", "SetProperty").empty()) << "no properties, an empty array";
  Release(result.pdispVal);

  VariantInit(&result);
  ASSERT_EQ(Invoke(u"DeleteResultPackage", DISPATCH_METHOD,
                   {testing::Text(u"FROM_ARCHIVE"), testing::Text(path16.c_str()), Missing()}, &result),
            kS_OK);
  // Deleting removes package.zor, so a following browse of that path under ARCHIVE fails and
  // leaves the result VT_EMPTY.
  EXPECT_FALSE(std::filesystem::exists(path + "/package.zor"));
  VariantInit(&result);
  EXPECT_NE(Invoke(u"BrowseResultPackage", DISPATCH_METHOD,
                   {testing::Text(u"ARCHIVE"), testing::Text(path16.c_str()), Missing()}, &result),
            kS_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);

  bool dispatched = true;
  // The flags are ANDed from true, so one served call without dispatched clears it, and an empty
  // list leaves it true.
  for (const auto& call : standin::ServedCalls(host())) dispatched = dispatched && call.dispatched;
  EXPECT_TRUE(dispatched) << "the module's own dispatch ran every call";
}

}  // namespace
}  // namespace zor::testing
