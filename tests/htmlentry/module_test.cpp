// pubhtml's ResultPackageHTMLEntry as the host reaches it: PUBOBJ and
// PUBHTML loaded by name and their classes registered from the modules'
// descriptors; a package's AddHTMLEntry, called late-bound, makes a real
// HTML entry object, whose members are then found by name and invoked with
// VARIANTs through pubhtml's COM proxies, the host's call service and the
// module's dispatch and method wrappers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/call_service.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrehci/html_entry_class.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "tests/package_model/package_fixture.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;

// The COM objects the host's COM server makes for one instance: one
// interface object per function table, sharing one wrapper and binding.
class LateBoundObject {
 public:
  LateBoundObject(InstanceHandle* instance, std::vector<void* const*> tables) : tables_(std::move(tables)) {
    execution_.executionKey = &execution_;
    server_.execution = &execution_;
    binding_.compRef = instance;
    binding_.server = &server_;
    wrapper_.refCount = 1;
    wrapper_.binding = &binding_;
    objects_.resize(tables_.size());
    for (size_t i = 0; i < tables_.size(); ++i) {
      objects_[i].table = tables_[i];
      objects_[i].wrapper = &wrapper_;
    }
  }
  ~LateBoundObject() {
    for (auto& object : objects_) {
      if (object.typeInfo != nullptr) {
        auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
        info->table->Release(info);
      }
    }
  }
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  // A member by name, its arguments given in order (passed in reverse, as
  // clients do); the arguments are cleared.
  HRESULT Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                 uint16_t flags = DISPATCH_METHOD) {
    DISPID id = 0;
    char16_t* names[1] = {const_cast<char16_t*>(name)};
    void* self = &objects_[iface];
    HRESULT hr = TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, &id);
    if (hr == kS_OK) {
      std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
      DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
      hr =
          TableOf<IDispatchTable>(self)->Invoke(self, id, &kNullGuid, 0x0409, flags, &params, result, nullptr, nullptr);
    }
    for (VARIANT& v : arguments) VariantClear(&v);
    return hr;
  }
  HRESULT Get(size_t iface, const char16_t* name, VARIANT* result) {
    return Invoke(iface, name, {}, result, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
  }

 private:
  std::vector<void* const*> tables_;
  ComServerExecution execution_{};
  ComServer server_{};
  ComBinding binding_{};
  ComWrapper wrapper_{};
  std::vector<ComInterfaceObject> objects_;
};

// A by-reference output of a string array.
VARIANT ArrayOutput(SAFEARRAY** array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | VT_BSTR);
  v.pparray = array;
  return v;
}

std::vector<std::u16string> Column(SAFEARRAY* array) {
  std::vector<std::u16string> out;
  if (array == nullptr) return out;
  for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
    BSTR text = *static_cast<BSTR*>(SafeArrayElement(array, i, 0));
    out.emplace_back(text != nullptr ? text : u"");
  }
  return out;
}

class HtmlEntryModuleTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (HasFatalFailure()) return;
    standin::MetadataBuilderOf(host()).AddClass(kResultPackageHTMLEntryClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR",
                                                he::kMethodCount,
                                                {he::kInterfaces[0].methodCount, he::kInterfaces[1].methodCount});
    ASSERT_EQ(standin::RegisterEntryClasses(host()), 0u);
    ASSERT_EQ(standin::RegisterModuleClass(host(), "PUBHTML ", &htmlClass_), 0u);
    library_.AddInterface(kResultPackageInterface1Id, rp::kTable, 0);
    library_.AddInterface(kResultPackageInterface2Id, rp::kTable, 1);
    library_.AddInterface(kResultPackageInterface3Id, rp::kTable, 2);
    library_.AddInterface(kResultPackageHTMLEntryInterface1Id, he::kTable, 0);
    library_.AddInterface(kResultPackageHTMLEntryInterface2Id, he::kTable, 1);
    standin::SetCallServiceMethods(host(), packageClass_, &rp::kTable);
    standin::SetCallServiceMethods(host(), htmlClass_, &he::kTable);
  }

  ClassObject* htmlClass_ = nullptr;
  TypeLibraryRegistration library_{kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor};
};

TEST_F(HtmlEntryModuleTest, TheModuleRegistersTheClassFromItsDescriptor) {
  ASSERT_NE(htmlClass_, nullptr);
  EXPECT_TRUE(GuidEqual(htmlClass_->classId, kResultPackageHTMLEntryClassId));
  const ClassData* cd = htmlClass_->classData;
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->interfaceCount, 2u);
  EXPECT_EQ(std::string(cd->className, cd->classNameLength), "ResultPackageHTMLEntry");
  // The internal methods Init and EntryAddr have no dispatch entry.
  auto* const* dispatch =
      reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(cd) + kHtmlEntryLayout.dispatch());
  EXPECT_NE(dispatch[2 + he::kListBodyItems], nullptr);
  EXPECT_EQ(dispatch[2 + he::kInit], nullptr);
  EXPECT_EQ(dispatch[2 + he::kEntryAddr], nullptr);
}

TEST_F(HtmlEntryModuleTest, AnEntryAddedByNameAnswersByName) {
  InstanceHandle* package = NewPackage(NewRecord("pages"));
  LateBoundObject packageCom(package,
                             {result_package_com::Interface1::kFunctions, result_package_com::Interface2::kFunctions,
                              result_package_com::Interface3::kFunctions});
  const std::string body = (archive_ / "body.htm").string();
  std::ofstream(body) << "<html><head><meta charset=\"ISO-8859-1\"></head><body>b</body></html>";
  const std::u16string wideBody(body.begin(), body.end());

  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(
      packageCom.Invoke(0, u"AddHTMLEntry",
                        {testing::Text(u"a page"), testing::Text(u""), Integer(1), testing::Text(wideBody.c_str()),
                         testing::Text(u"body.htm"), Integer(1), testing::Text(u""), testing::Text(u""), Integer(1),
                         testing::Text(u""), testing::Text(u""), Integer(1), testing::Text(u""), testing::Text(u""),
                         testing::Text(u"utf-8")},
                        &v),
      kS_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  auto* entry = static_cast<InterfaceInstance*>(v.pdispVal);
  // The client's reference is given back however the checks end.
  std::unique_ptr<InterfaceInstance, std::function<void(InterfaceInstance*)>> held(
      entry, [this](InterfaceInstance* instance) { InterfaceInstanceReleaseCall(instance, ctx()); });
  ASSERT_TRUE(GuidEqual(entry->compRef->classObject->classId, kResultPackageHTMLEntryClassId));
  EXPECT_EQ(entry->compRef->classObject, htmlClass_) << "the object is pubhtml's";

  {
    LateBoundObject html(entry->compRef,
                         {html_entry_com::Interface1::kFunctions, html_entry_com::Interface2::kFunctions});
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(html.Get(0, u"Description", &r), kS_OK);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(r.bstrVal), u"a page");
    VariantClear(&r);

    ASSERT_EQ(html.Get(1, u"Index", &r), kS_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 0);
    VariantClear(&r);

    ASSERT_EQ(html.Get(0, u"FrameIncluded", &r), kS_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, 0);
    VariantClear(&r);

    SAFEARRAY* urls = nullptr;
    SAFEARRAY* encodings = nullptr;
    ASSERT_EQ(html.Invoke(0, u"ListBodyItems", {ArrayOutput(&urls), ArrayOutput(&encodings)}, &r), kS_OK);
    EXPECT_EQ(Column(urls), std::vector<std::u16string>{u"body.htm"});
    EXPECT_EQ(Column(encodings), std::vector<std::u16string>{u"ISO-8859-1"}) << "sniffed from the file";
    SafeArrayDestroy(urls);
    SafeArrayDestroy(encodings);
    VariantClear(&r);

    // ListCompanions_2 is a member of interface 2 only.
    SAFEARRAY* mimeTypes = nullptr;
    EXPECT_NE(
        html.Invoke(0, u"ListCompanions_2", {ArrayOutput(&urls), ArrayOutput(&encodings), ArrayOutput(&mimeTypes)}, &r),
        kS_OK);
    ASSERT_EQ(
        html.Invoke(1, u"ListCompanions_2", {ArrayOutput(&urls), ArrayOutput(&encodings), ArrayOutput(&mimeTypes)}, &r),
        kS_OK);
    EXPECT_TRUE(Column(urls).empty()) << "no companions";
    for (SAFEARRAY* array : {urls, encodings, mimeTypes}) SafeArrayDestroy(array);
    VariantClear(&r);
  }
}

// The module's InterfaceMap: the two interfaces in order, then error info;
// error info is supported on the class's own interfaces only.
TEST(HtmlEntryComTest, InterfaceMapAndErrorInfo) {
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[0].iid, kResultPackageHTMLEntryInterface1Id));
  EXPECT_EQ(kInterfaceMap[0].table, html_entry_com::Interface1::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[1].iid, kResultPackageHTMLEntryInterface2Id));
  EXPECT_EQ(kInterfaceMap[1].table, html_entry_com::Interface2::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[2].iid, kSupportErrorInfoInterfaceId));
  EXPECT_EQ(kInterfaceMap[3].iid, nullptr);

  const struct {
    const ComGuid* iid;
    HRESULT expected;
  } cases[] = {
      {&kResultPackageHTMLEntryInterface1Id, kS_OK},
      {&kResultPackageHTMLEntryInterface2Id, kS_OK},
      {&IID_IDispatch, kS_FALSE},
      {&kSupportErrorInfoInterfaceId, kS_FALSE},
      {&kResultPackageInterface1Id, kS_FALSE},
      {&kResultPackageInterface2Id, kS_FALSE},
      {&kResultPackageInterface3Id, kS_FALSE},
      {nullptr, kS_FALSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_entry_com::InterfaceSupportsErrorInfo(nullptr, c.iid), c.expected);
  }
}

}  // namespace
}  // namespace zor::testing
