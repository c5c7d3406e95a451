#include "tests/htmlentry/module_fixture.h"

#include <fstream>

#include "frame/class_frame.h"
#include "platform/host/call_service.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"

namespace zor::testing {

namespace he = html_entry_methods;
namespace rp = result_package_methods;

LateBoundObject::LateBoundObject(InstanceHandle* instance) {
  execution_.executionKey = &execution_;
  server_.execution = &execution_;
  binding_.compRef = instance;
  binding_.server = &server_;
  wrapper_.refCount = 1;
  wrapper_.binding = &binding_;
  const auto* map = static_cast<const InterfaceMapEntry*>(instance->classObject->interfaceMap);
  EXPECT_NE(map, nullptr) << "the class object holds its module's InterfaceMap";
  for (; map != nullptr && map->iid != nullptr; ++map) {
    ComInterfaceObject object{};
    object.table = map->table;
    object.wrapper = &wrapper_;
    objects_.push_back(object);
  }
}

LateBoundObject::~LateBoundObject() {
  for (auto& object : objects_) {
    if (object.typeInfo != nullptr) {
      auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
      info->table->Release(info);
    }
  }
}

HRESULT LateBoundObject::Find(size_t iface, const char16_t* name, DISPID* id) {
  char16_t* names[1] = {const_cast<char16_t*>(name)};
  void* self = Interface(iface);
  return TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, id);
}

HRESULT LateBoundObject::Invoke(size_t iface, const char16_t* name, std::vector<VARIANT> arguments, VARIANT* result,
                                uint16_t flags) {
  DISPID id = 0;
  HRESULT hr = Find(iface, name, &id);
  if (hr == kS_OK) {
    void* self = Interface(iface);
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()),
                      0};
    hr = TableOf<IDispatchTable>(self)->Invoke(self, id, &kNullGuid, 0x0409, flags, &params, result, nullptr, nullptr);
  }
  for (VARIANT& v : arguments) VariantClear(&v);
  return hr;
}

VARIANT ArrayOutput(SAFEARRAY** array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | VT_BSTR);
  v.pparray = array;
  return v;
}

VARIANT Integers(const std::vector<int32_t>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
  v.parray = SafeArrayCreate(VT_I4, 1, &bound);
  for (uint32_t i = 0; i < values.size(); ++i) *static_cast<int32_t*>(SafeArrayElement(v.parray, i, 0)) = values[i];
  return v;
}

VARIANT Texts(const std::vector<std::u16string>& values) {
  SAFEARRAYBOUND bound{static_cast<uint32_t>(values.size()), 0};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
  v.parray = SafeArrayCreate(VT_BSTR, 1, &bound);
  for (uint32_t i = 0; i < values.size(); ++i)
    *static_cast<BSTR*>(SafeArrayElement(v.parray, i, 0)) = SysAllocString(values[i].c_str());
  return v;
}

std::vector<std::u16string> Column(SAFEARRAY* array, uint32_t column) {
  std::vector<std::u16string> out;
  if (array == nullptr) return out;
  for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
    BSTR text = *static_cast<BSTR*>(SafeArrayElement(array, i, column));
    out.emplace_back(text != nullptr ? text : u"");
  }
  return out;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void HtmlModuleTest::SetUp() {
  ServiceModuleTest::SetUp();
  if (HasFatalFailure()) return;
  standin::MetadataBuilderOf(host()).AddClass(kResultPackageHTMLEntryClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR",
                                              he::kMethodCount,
                                              {he::kInterfaces[0].methodCount, he::kInterfaces[1].methodCount});
  ASSERT_EQ(standin::RegisterModuleClass(host(), "PUBHTML ", &htmlClass_), 0u);
  library_.AddInterface(kResultPackageServiceInterfaceId, ps::kTable, 0);
  library_.AddInterface(kResultPackageInterface1Id, rp::kTable, 0);
  library_.AddInterface(kResultPackageInterface2Id, rp::kTable, 1);
  library_.AddInterface(kResultPackageInterface3Id, rp::kTable, 2);
  library_.AddInterface(kResultPackageHTMLEntryInterface1Id, he::kTable, 0);
  library_.AddInterface(kResultPackageHTMLEntryInterface2Id, he::kTable, 1);
  standin::SetCallServiceMethods(host(), serviceClass_, &ps::kTable);
  standin::SetCallServiceMethods(host(), packageClass_, &rp::kTable);
  standin::SetCallServiceMethods(host(), htmlClass_, &he::kTable);
}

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
  if (package == nullptr) return nullptr;
  Hold(package);
  return PackageOf(package);
}

HRESULT HtmlModuleTest::TryAddHtmlEntry(InstanceHandle* package, const HtmlEntryArguments& a, void** entry) {
  *entry = nullptr;
  LateBoundObject com(package);
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = com.Invoke(
      0, u"AddHTMLEntry",
      {testing::Text(a.description.c_str()), testing::Text(a.nameValues.c_str()), Integer(a.bodyNameType), testing::Text(a.bodyName.c_str()),
       testing::Text(a.bodyURL.c_str()), Integer(a.frameNameType), testing::Text(a.frameName.c_str()), testing::Text(a.frameURL.c_str()),
       Integer(a.contentsNameType), testing::Text(a.contentsName.c_str()), testing::Text(a.contentsURL.c_str()),
       Integer(a.pageNameType), testing::Text(a.pageName.c_str()), testing::Text(a.pageURL.c_str()), testing::Text(a.encoding.c_str())},
      &v);
  if (hr == kS_OK) {
    EXPECT_EQ(v.vt, VT_DISPATCH);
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
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path.string();
}

}  // namespace zor::testing
