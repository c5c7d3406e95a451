// Array arguments of the three classes as late-bound clients get them
// wrong: PUBOBJ, PUBSVC and PUBHTML loaded by name and called through the
// OLE stand-in and the host's call service. An array whose elements are not
// of the declared type (or a VARIANT that is no array) is refused with
// DISP_E_TYPEMISMATCH and the argument's position before any module code
// runs; a variant array whose values coerce is converted; a null array or
// one of the wrong shape reaches the method, which answers its own status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/status.h"
#include "platform/host/call_service.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "tests/htmlentry/module_fixture.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// A two-dimensional array of 32-bit integers.
VARIANT IntegerMatrix(uint32_t rows, uint32_t columns) {
  SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
  v.parray = SafeArrayCreate(VT_I4, 2, bounds);
  return v;
}

// A two-column string array (one dimension per column count).
VARIANT TextMatrix(const std::vector<std::vector<std::u16string_view>>& rows) {
  return standin::variant::StringArray(standin::StringSafeArray(rows));
}

// A VARIANT that claims strings but holds an integer array.
VARIANT MislabelledIntegers() {
  VARIANT v = Integers({1});
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
  return v;
}

enum class Target { Service, Package, Entry, Entry2 };

struct Row {
  const char* what;
  Target target;
  const char16_t* member;
  std::function<std::vector<VARIANT>()> arguments;
  HRESULT expected;
  uint32_t position;  // the refused argument in the reversed list, or kNoPosition
  bool reachesModule;
};

TEST_F(HtmlModuleTest, ArrayArgumentsOfTheWrongTypeAreRefusedBeforeTheModuleRuns) {
  InstanceHandle* package = NewPackage("arrays");
  ASSERT_NE(package, nullptr);
  InstanceHandle* entry = AddHtmlEntry(package, HtmlEntryArguments{});
  ASSERT_NE(entry, nullptr);
  const std::u16string file = Wide(WriteFile("companion.htm", "<html></html>"));
  const char16_t* name = file.c_str();
  const HRESULT kNotPairs = static_cast<HRESULT>(kStatusPropertiesNotTwoColumns);

  const std::vector<Row> rows = {
      // CreateResultPackage(description, nameValues, properties)
      {"service: integer properties", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), Integers({1, 2})}; }, kDISP_E_TYPEMISMATCH, 0, false},
      {"service: properties a text", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), testing::Text(u"a=b")}; }, kDISP_E_TYPEMISMATCH, 0, false},
      {"service: properties mislabelled", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), MislabelledIntegers()}; }, kDISP_E_TYPEMISMATCH, 0,
       false},
      {"service: properties one column", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), Texts({u"a", u"b"})}; }, kNotPairs, kNoPosition,
       true},
      {"service: null properties", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), Null()}; }, kS_OK, kNoPosition, true},
      {"service: variant properties", Target::Service, u"CreateResultPackage",
       [] { return std::vector<VARIANT>{testing::Text(u"d"), testing::Text(u""), Variants({testing::Text(u"a"), Integer(1)})}; },
       kDISP_E_TYPEMISMATCH, 0, false},
      // Publish(transport, properties, destinations)
      {"package: integer destinations", Target::Package, u"Publish",
       [] { return std::vector<VARIANT>{testing::Text(u"NOWHERE"), Null(), Integers({7})}; }, kDISP_E_TYPEMISMATCH, 0,
       false},
      {"package: integer matrix properties", Target::Package, u"Publish",
       [] { return std::vector<VARIANT>{testing::Text(u"NOWHERE"), IntegerMatrix(1, 2), Texts({u"x"})}; },
       kDISP_E_TYPEMISMATCH, 1, false},
      {"package: destinations by reference", Target::Package, u"Publish",
       [] {
         static SAFEARRAY* none = nullptr;
         return std::vector<VARIANT>{testing::Text(u"NOWHERE"), Null(), ArrayOutput(&none)};
       },
       kDISP_E_TYPEMISMATCH, 0, false},
      // AddCompanions(type, name, url) and AddCompanions_2(..., MIMEType)
      {"entry: integer names", Target::Entry, u"AddCompanions",
       [] { return std::vector<VARIANT>{Integers({1}), Integers({7}), Null()}; }, kDISP_E_TYPEMISMATCH, 1, false},
      {"entry: string types", Target::Entry, u"AddCompanions",
       [name] { return std::vector<VARIANT>{Texts({u"1"}), Texts({name}), Null()}; }, kDISP_E_TYPEMISMATCH, 2,
       false},
      {"entry: integer urls", Target::Entry, u"AddCompanions",
       [name] { return std::vector<VARIANT>{Integers({1}), Texts({name}), Integers({0})}; }, kDISP_E_TYPEMISMATCH,
       0, false},
      {"entry: names a number", Target::Entry, u"AddCompanions",
       [] { return std::vector<VARIANT>{Integers({1}), Integer(5), Null()}; }, kDISP_E_TYPEMISMATCH, 1, false},
      {"entry: names of variants holding integers", Target::Entry, u"AddCompanions",
       [] { return std::vector<VARIANT>{Integers({1}), Variants({Integer(5)}), Null()}; }, kDISP_E_TYPEMISMATCH, 1,
       false},
      {"entry: integer matrix of names", Target::Entry, u"AddCompanions",
       [] { return std::vector<VARIANT>{Integers({1}), IntegerMatrix(1, 2), Null()}; }, kDISP_E_TYPEMISMATCH, 1,
       false},
      {"entry: null names", Target::Entry, u"AddCompanions",
       [] { return std::vector<VARIANT>{Integers({1}), Null(), Null()}; }, kNotPairs, kNoPosition, true},
      {"entry: null types", Target::Entry, u"AddCompanions",
       [name] { return std::vector<VARIANT>{Missing(), Texts({name}), Null()}; }, kNotPairs, kNoPosition, true},
      {"entry: integer MIME types", Target::Entry2, u"AddCompanions_2",
       [name] { return std::vector<VARIANT>{Integers({1}), Texts({name}), Null(), Integers({3})}; },
       kDISP_E_TYPEMISMATCH, 0, false},
      // Accepted: variants that coerce, and a name matrix read by rows.
      {"entry: variant types and names", Target::Entry, u"AddCompanions",
       [name] {
         return std::vector<VARIANT>{Variants({Integer(1)}), Variants({testing::Text(name)}), Variants({Missing()})};
       },
       kS_OK, kNoPosition, true},
      {"entry: variant types of 16-bit integers", Target::Entry, u"AddCompanions",
       [name] { return std::vector<VARIANT>{Variants({Short(1)}), Texts({name}), Null()}; }, kS_OK, kNoPosition,
       true},
      {"entry: two-column names", Target::Entry2, u"AddCompanions_2",
       [name] {
         return std::vector<VARIANT>{Integers({1}), TextMatrix({{name, u"ignored"}}), Null(), Null()};
       },
       kS_OK, kNoPosition, true},
  };

  LateBoundObject service(service_);
  LateBoundObject packageObject(package);
  LateBoundObject html(entry);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LateBoundObject& object =
        row.target == Target::Service ? service : row.target == Target::Package ? packageObject : html;
    const size_t iface = row.target == Target::Entry2 ? 1 : 0;
    const size_t servedBefore = standin::ServedCalls(host()).size();
    VARIANT result;
    VariantInit(&result);
    uint32_t position = kNoPosition;
    const HRESULT hr = object.Invoke(iface, row.member, row.arguments(), &result, DISPATCH_METHOD, &position);
    EXPECT_EQ(hr, row.expected) << std::hex << hr;
    EXPECT_EQ(position, row.position);
    EXPECT_EQ(standin::ServedCalls(host()).size() > servedBefore, row.reachesModule);
    if (result.vt == VT_DISPATCH) Release(result.pdispVal);
  }

  // Only the three accepted rows added companions, from their first column;
  // each names the file by its path (type 1), so each is sniffed.
  SAFEARRAY* urls = nullptr;
  SAFEARRAY* encodings = nullptr;
  SAFEARRAY* mimes = nullptr;
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(html.Invoke(1, u"ListCompanions_2", {ArrayOutput(&urls), ArrayOutput(&encodings), ArrayOutput(&mimes)}, &r),
            kS_OK);
  EXPECT_EQ(Column(urls).size(), 3u);
  EXPECT_EQ(Column(mimes), (std::vector<std::u16string>{u"", u"", u""}));
  SafeArrayDestroy(urls);
  SafeArrayDestroy(encodings);
  SafeArrayDestroy(mimes);
}

// A client bound to the interface's table calls the module's proxy without
// type information: the host's call service itself refuses an array of
// another element type (and one of a type the host cannot convert) before
// the method runs, and still converts the declared ones.
TEST_F(HtmlModuleTest, TheCallServiceRefusesArraysOfAnotherElementTypeFromEarlyBoundClients) {
  InstanceHandle* package = NewPackage("early");
  ASSERT_NE(package, nullptr);
  InstanceHandle* entry = AddHtmlEntry(package, HtmlEntryArguments{});
  ASSERT_NE(entry, nullptr);
  LateBoundObject html(entry);
  void* self = html.Interface(0);
  const InterfaceInfo& iface = he::kTable.interfaces[0];
  unsigned position = 0;
  while (position < iface.methodCount && iface.methods[position] != he::kAddCompanions) ++position;
  ASSERT_LT(position, iface.methodCount);
  using Proxy = HRESULT (*)(void*, uint64_t, uint64_t, uint64_t);
  auto proxy = reinterpret_cast<Proxy>(TableOf<void*>(self)[kComFirstProxy + position]);
  auto word = [](const VARIANT& v) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.parray)); };

  struct Case {
    const char* what;
    VARIANT type;
    VARIANT name;
    HRESULT expected;
  };
  const std::u16string file = Wide(WriteFile("early.htm", "<html></html>"));
  std::vector<Case> cases;
  cases.push_back({"integer names", Integers({1}), Integers({7}), kDISP_E_TYPEMISMATCH});
  cases.push_back({"string types", Texts({u"1"}), Texts({file}), kDISP_E_TYPEMISMATCH});
  cases.push_back({"variant names", Integers({1}), Variants({testing::Text(file.c_str())}), kDISP_E_TYPEMISMATCH});
  cases.push_back({"declared types", Integers({1}), Texts({file}), kS_OK});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t servedBefore = standin::ServedCalls(host()).size();
    EXPECT_EQ(proxy(self, word(c.type), word(c.name), 0), c.expected);
    const auto served = standin::ServedCalls(host());
    ASSERT_EQ(served.size(), servedBefore + 1);
    EXPECT_EQ(served.back().dispatched, c.expected == kS_OK) << "the method ran";
    VariantClear(&c.type);
    VariantClear(&c.name);
  }
}

}  // namespace
}  // namespace zor::testing
