// pubobj's ResultPackage called late-bound, as an OLE Automation client
// calls it: members found by name (GetIDsOfNames) and invoked with VARIANTs
// through the COM proxies, the host's call service and the module's
// dispatch and method wrappers, into the package model.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "htmlentry/html_entry.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/call_service.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "tests/package_model/package_fixture.h"
#include "tests/support/html_entry_module.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

// The COM objects the host's COM server makes for one package instance.
class LateBoundPackageTest : public PackageTest {
 protected:
  // Registers the package's interface ids against rp::kTable, gives the host's call service the
  // same table for the package class, then wraps the package. Each test calls Bind once, after
  // making its package and before any Get or Invoke, both of which go through object_.
  void Bind(InstanceHandle* package) {
    library_.AddClassInterfaces(zor::result_package_com::kInterfaceIds, rp::kTable);
    standin::SetCallServiceMethods(host(), packageClass_, &rp::kTable);
    object_ = std::make_unique<LateBoundObject>(package);
  }
  void TearDown() override {
    // The late-bound object is released first, while the service, call context and registered
    // classes that PackageTest::TearDown takes down still exist.
    object_.reset();
    PackageTest::TearDown();
  }

  // iface picks which of the package's interfaces answers; these tests use 0, 1 and 2.
  HRESULT Get(int iface, const char16_t* name, VARIANT* result) { return object_->Get(iface, name, result); }
  // A method with arguments (given in order; passed in reverse, as
  // clients do).
  HRESULT Invoke(int iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result) {
    return object_->Invoke(iface, name, std::move(arguments), result);
  }

  // Null until Bind; reset in TearDown.
  std::unique_ptr<LateBoundObject> object_;
  // Lives as long as the fixture; Bind adds the package's interface ids to it.
  TypeLibraryRegistration library_{kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor};
};

TEST_F(LateBoundPackageTest, AttributesByName) {
  // Manifest fields are length-prefixed. "11:By name €" counts eleven bytes: eight ASCII bytes for
  // "By name " plus the three UTF-8 bytes E2 82 AC of the euro sign.
  std::string path = StorePackage("package-12-1", "id 2:12\ndescription 11:By name \xE2\x82\xAC\n");
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  InstanceHandle* package = StoredPackage("ARCHIVE", path, properties);
  // The array can go at once: GetProperties below still returns the LOAD_NESTED row after it is
  // destroyed.
  DestroyArray(properties);
  Bind(package);

  VARIANT v;
  // PackageExists on interface 2 is the first read of the stored package and so loads it. The
  // later reads reuse that load, which is why the end of the test expects a single RetrievePackage
  // call.
  VariantInit(&v);
  ASSERT_EQ(Get(2, u"PackageExists", &v), kS_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, kVariantTrue);
  VariantClear(&v);

  ASSERT_EQ(Get(0, u"Description", &v), kS_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  // The BSTR is UTF-16, so the three-byte euro from the manifest comes back as the single unit
  // U+20AC.
  EXPECT_EQ(std::u16string(v.bstrVal), u"By name \u20AC");
  VariantClear(&v);

  ASSERT_EQ(Get(0, u"EntryCount", &v), kS_OK);
  EXPECT_EQ(v.vt, VT_I4);
  // The manifest has no entry lines, so the count is 0.
  EXPECT_EQ(v.lVal, 0);
  VariantClear(&v);

  ASSERT_EQ(Get(1, u"BrowseOnly", &v), kS_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, kVariantTrue) << "read through its transport";
  VariantClear(&v);

  // Comes back as a two-dimensional BSTR SAFEARRAY: row 0 holds the name in column 0 and the value
  // in column 1.
  ASSERT_EQ(Get(0, u"GetProperties", &v), kS_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR);
  ASSERT_NE(v.parray, nullptr);
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(v.parray, 0, 0))), u"LOAD_NESTED");
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(v.parray, 0, 1))), u"NO");
  VariantClear(&v);

  EXPECT_EQ(RetrieveCalls("RetrievePackage").size(), 1u);
  // Every served call must end with status 0; only one of them needs to have been dispatched by
  // the module.
  bool anyDispatched = false;
  for (const auto& call : standin::ServedCalls(host())) {
    EXPECT_EQ(call.status, 0u);
    anyDispatched = anyDispatched || call.dispatched;
  }
  EXPECT_TRUE(anyDispatched) << "the module's own dispatch ran the calls";
}

TEST_F(LateBoundPackageTest, AFailedLoadReachesTheClient) {
  // The path names nothing in the archive directory, so the load fails on first use.
  InstanceHandle* package = StoredPackage("ARCHIVE", (archive_ / "none").string());
  Bind(package);
  VARIANT v;
  VariantInit(&v);
  // PackageExists still succeeds, and reports false, after the failed load.
  ASSERT_EQ(Get(2, u"PackageExists", &v), kS_OK);
  EXPECT_EQ(v.boolVal, 0);
  VariantClear(&v);
  // A member that needs the record hands the failed load's status to the client as a non-S_OK
  // HRESULT.
  EXPECT_NE(Get(0, u"Description", &v), kS_OK);
  VariantClear(&v);
}

// The host's call service keeps its CallContext from one call to the
// next: a call that failed (after its method became the current one and
// the monitor counted it) leaves nothing in it for the call after.
TEST_F(LateBoundPackageTest, ACallAfterAFailedOneStartsOnACleanContext) {
  InstanceHandle* package = StoredPackage("ARCHIVE", (archive_ / "none").string());
  Bind(package);
  VARIANT v;
  VariantInit(&v);
  // Calls served before this point are skipped by index, so only the failing Description and the
  // PackageExists after it are checked.
  const size_t before = standin::ServedCalls(host()).size();
  EXPECT_NE(Get(0, u"Description", &v), kS_OK);
  VariantClear(&v);
  ASSERT_EQ(Get(2, u"PackageExists", &v), kS_OK);
  EXPECT_EQ(v.boolVal, 0);
  VariantClear(&v);

  std::vector<standin::ServedCall> calls = standin::ServedCalls(host());
  // Exactly two new calls: the failed one at index before, then PackageExists.
  ASSERT_EQ(calls.size(), before + 2);
  const standin::ServedCall& failed = calls[before];
  EXPECT_NE(failed.status, 0u);
  // The loop covers the failed call itself as well as the next one. Each captured context field
  // must therefore be back to empty for both, and both must share one context object.
  for (size_t i = before; i < calls.size(); ++i) {
    // Failures are labelled 0 for the failed call and 1 for the one after it.
    SCOPED_TRACE(i - before);
    const standin::ServedCall& call = calls[i];
    EXPECT_EQ(call.context, failed.context) << "one context, reused";
    EXPECT_EQ(call.contextStatus, 0u);
    EXPECT_EQ(call.contextErrorRecord, nullptr);
    EXPECT_EQ(call.contextMethod, nullptr);
    EXPECT_EQ(call.monitorCalls, 0);
  }
}

// ListEntries by name with a filter: one string in, three arrays out by
// reference, from a stored package's entries.
TEST_F(LateBoundPackageTest, ListEntriesByNameWithAFilter) {
  // Three entries of types 2, 4 and 10. The first and third carry KIND=x and the second carries
  // KIND=y.
  std::string path = StorePackage("package-13-1",
                                  "id 2:13\nentry 1:2\ndescription 4:page\nnameValue 6:KIND=x\n"
                                  "entry 1:4\ndescription 4:text\nnameValue 6:KIND=y\n"
                                  "entry 2:10\ndescription 4:link\nnameValue 6:KIND=x\n");
  Bind(StoredPackage("ARCHIVE", path));

  DISPID id = 0;
  // The member is looked up by name on interface 0's IDispatch, as a client does before Invoke.
  char16_t* names[1] = {const_cast<char16_t*>(u"ListEntries")};
  void* self = object_->Interface(0);
  ASSERT_EQ(TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, &id), kS_OK);
  // Receives the outputs: the method writes each SAFEARRAY* through the by-reference VARIANTs.
  SAFEARRAY* arrays[3] = {};
  const VARTYPE types[3] = {VT_ARRAY | VT_I4, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
  VARIANT args[4];  // in reverse order: index, description, entryType, filter
  // arrays[i] goes into args[2 - i]. So arrays[0] is entryType, arrays[1] description and
  // arrays[2] index, matching the reversed order noted above.
  for (int i = 0; i < 3; ++i) {
    VariantInit(&args[2 - i]);
    args[2 - i].vt = static_cast<VARTYPE>(VT_BYREF | types[i]);
    args[2 - i].pparray = &arrays[i];
  }
  VariantInit(&args[3]);
  args[3].vt = VT_BSTR;
  args[3].bstrVal = SysAllocString(u"KIND = x");
  // Four positional arguments and no named ones.
  DISPPARAMS params{args, nullptr, 4, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(TableOf<IDispatchTable>(self)->Invoke(self, id, &kNullGuid, 0x0409, DISPATCH_METHOD, &params, &result,
                                                  nullptr, nullptr),
            kS_OK);
  // Two of the three entries match KIND = x, so each array has two rows.
  for (SAFEARRAY* array : arrays) {
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayRows(array), 2u);
  }
  // Entry types 2 and 10 come back as kinds 1 and 5. Their positions, 0 and 2, keep package order
  // and skip the KIND=y entry.
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[0], 0, 0)), 1);
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[0], 1, 0)), 5);
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(arrays[1], 0, 0))), u"page");
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(arrays[1], 1, 0))), u"link");
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[2], 0, 0)), 0);
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[2], 1, 0)), 2);
  // The returned arrays and the filter BSTR are the test's to free.
  for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
  VariantClear(&args[3]);
}

TEST_F(LateBoundPackageTest, AddEntriesByName) {
  // Both registrations come first so that AddFileEntry and AddHTMLEntry below can make their entry
  // objects.
  ASSERT_EQ(standin::RegisterEntryClasses(host()), 0u);
  ASSERT_EQ(RegisterHtmlEntryModule(host()), 0u);
  InstanceHandle* package = NewPackage(NewRecord("by name"));
  Bind(package);
  const std::string path = (archive_ / "late.txt").string();
  // A real file on disk for the file entry. wide turns each byte of the path into one char16_t.
  std::ofstream(path) << "late";
  const std::u16string wide(path.begin(), path.end());

  VARIANT v;
  VariantInit(&v);
  // Arguments are listed in declared order; Invoke reverses them as a client would.
  ASSERT_EQ(Invoke(0, u"AddFileEntry",
                   {testing::Text(u"a file"), testing::Text(u"k=v"), Integer(1), testing::Text(wide.c_str()),
                    Boolean(true), testing::Text(u"text/plain")},
                   &v),
            kS_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  // The returned IDispatch is a host InterfaceInstance, so its component's class id shows which
  // entry class was made.
  auto* file = static_cast<InterfaceInstance*>(v.pdispVal);
  EXPECT_TRUE(GuidEqual(file->compRef->classObject->classId, kFileEntryClassId));
  // The returned reference is the test's to release.
  InterfaceInstanceReleaseCall(file, ctx());

  // Fifteen arguments. The last one, the encoding, must reach the object made by the HTML entry
  // module.
  ASSERT_EQ(Invoke(0, u"AddHTMLEntry",
                   {testing::Text(u"a page"), testing::Text(u""), Integer(1), testing::Text(u"body.htm"),
                    testing::Text(u"body.htm"), Integer(1), testing::Text(u""), testing::Text(u""), Integer(1),
                    testing::Text(u""), testing::Text(u""), Integer(1), testing::Text(u""), testing::Text(u""),
                    testing::Text(u"utf-8")},
                   &v),
            kS_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  auto* html = static_cast<InterfaceInstance*>(v.pdispVal);
  EXPECT_TRUE(GuidEqual(html->compRef->classObject->classId, kResultPackageHTMLEntryClassId));
  ASSERT_NE(HtmlEntryOf(html->compRef->component)->encoding, nullptr);
  EXPECT_STREQ(HtmlEntryOf(html->compRef->component)->encoding, "utf-8") << "pubhtml's object got the encoding";
  InterfaceInstanceReleaseCall(html, ctx());

  // Both adds landed in the package's record in call order, the file entry first.
  PackageRecord* record = RecordOf(package);
  ASSERT_EQ(record->entryCount, 2);
  EXPECT_EQ(record->firstEntry->head.entryType, kEntryTextFile);
  EXPECT_EQ(record->firstEntry->head.next->head.entryType, kEntryHtml);

  // A failure reaches the client, with no object.
  VariantInit(&v);
  // This call fails, and v is left VT_EMPTY: no object is handed back.
  EXPECT_NE(Invoke(0, u"AddReferenceEntry",
                   {testing::Text(u"r"), testing::Text(u""), testing::Text(u"URLX"), testing::Text(u"x")}, &v),
            kS_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
}  // namespace zor::testing
