// The members of pubhtml's ResultPackageHTMLEntry that only tests linking
// the class reached before, called by name through PUBHTML on an entry
// made by a package's AddHTMLEntry: the name/value members, the contents
// and page getters and opens, the body item and companion opens with their
// index checks, the url and MIME type bounds of AddCompanions, and
// InterfaceSupportsErrorInfo; and the package reference an entry holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_binding.h"
#include "frame/host_files.h"
#include "frame/status.h"
#include "platform/host/call_service.h"
#include "platform/host/files.h"
#include "platform/host/stream_objects.h"
#include "src/CDOKrehci/html_entry_class.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/htmlentry/module_fixture.h"

namespace zor::testing {
namespace {

constexpr size_t kErrorInfo = 2;
constexpr StatusCode kStatusEntryFileMissing = 0x8014981Fu;

std::string Page(const std::string& body) { return "<html><head></head><body>" + body + "</body></html>"; }

class HtmlEntryMembersTest : public HtmlModuleTest {
 protected:
  // An entry of `package` with a body series of three pages, contents,
  // page and name/values, and three companions: each list fills its pointer
  // block exactly, so a slot one past its end is never an empty one.
  void* MakeEntry(InstanceHandle* package) {
    WriteFile("site/body.htm", Page("body 0"));
    WriteFile("site/body1.htm", Page("body 1"));
    WriteFile("site/body2.htm", Page("body 2"));
    HtmlEntryArguments a;
    a.description = u"members";
    a.nameValues = u"A=1 B=(x y)";
    a.bodyName = Wide((archive_ / "site" / "body*.htm").string());
    a.bodyURL = u"b*.htm";
    a.contentsName = Wide(WriteFile("site/contents.htm", Page("contents")));
    a.contentsURL = u"contents.htm";
    a.pageName = Wide(WriteFile("site/page.htm", Page("page")));
    a.pageURL = u"page.htm";
    a.encoding = u"utf-8";
    void* entry = nullptr;
    EXPECT_EQ(TryAddHtmlEntry(package, a, &entry), kS_OK);
    return entry;
  }
  void AddThreeCompanions(LateBoundObject& html) {
    VARIANT r;
    VariantInit(&r);
    std::vector<std::u16string> names;
    for (int i = 0; i < 3; ++i)
      names.push_back(Wide(WriteFile("site/c" + std::to_string(i) + ".htm", Page("companion " + std::to_string(i)))));
    ASSERT_EQ(html.Invoke(kFirst, u"AddCompanions",
                          {Integers({1, 1, 1}), Texts(names), Texts({u"c0.htm", u"c1.htm", u"c2.htm"})}, &r),
              kS_OK);
  }

  // The entry object of a new package (MakeEntry), held for the test, and
  // two pages beside it to add as companions.
  void EntryAndTwoPages(const char* name, InstanceHandle** entry, std::u16string* one, std::u16string* two) {
    InstanceHandle* package = NewPackage(name);
    ASSERT_NE(package, nullptr);
    void* entryObject = MakeEntry(package);
    ASSERT_NE(entryObject, nullptr);
    Hold(entryObject);
    *entry = PackageOf(entryObject);
    *one = Wide(WriteFile("one.htm", Page("1")));
    *two = Wide(WriteFile("two.htm", Page("2")));
  }

  // An open by name: its HRESULT and the stream's bytes (nullopt without a stream).
  HRESULT Open(LateBoundObject& html, const char16_t* member, std::vector<VARIANT> arguments,
               std::optional<std::string>* bytes) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = html.Invoke(kFirst, member, std::move(arguments), &r);
    bytes->reset();
    if (hr == kS_OK && r.vt == VT_DISPATCH) {
      auto* stream = static_cast<InterfaceInstance*>(r.pdispVal);
      *bytes = standin::ReadBinaryStream(stream, ctx());
      InterfaceInstanceReleaseCall(stream, ctx());
    } else {
      VariantClear(&r);
    }
    return hr;
  }

  std::u16string String(LateBoundObject& html, const char16_t* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(html.Get(kFirst, name, &r), kS_OK);
    std::u16string out = r.vt == VT_BSTR && r.bstrVal != nullptr ? std::u16string(r.bstrVal) : u"";
    VariantClear(&r);
    return out;
  }
  bool Boolean(LateBoundObject& html, const char16_t* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(html.Get(kFirst, name, &r), kS_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    return r.boolVal != 0;
  }
  std::vector<std::u16string> Listed(LateBoundObject& html, size_t iface, const char16_t* member, int outputs,
                                     int column) {
    SAFEARRAY* arrays[3] = {nullptr, nullptr, nullptr};
    std::vector<VARIANT> arguments;
    for (int i = 0; i < outputs; ++i) arguments.push_back(ArrayOutput(&arrays[i]));
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(html.Invoke(iface, member, arguments, &r), kS_OK);
    std::vector<std::u16string> out = Column(arrays[column]);
    for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
    return out;
  }
};

TEST_F(HtmlEntryMembersTest, EveryMemberAnswersByNameAndTheEntryHoldsOnePackageReference) {
  InstanceHandle* package = NewPackage("members");
  ASSERT_NE(package, nullptr);
  const int32_t references = package->refCount;
  void* entryObject = MakeEntry(package);
  ASSERT_NE(entryObject, nullptr);
  EXPECT_EQ(package->refCount, references + 1) << "Init takes one package reference";
  {
    LateBoundObject html(PackageOf(entryObject));
    AddThreeCompanions(html);

    EXPECT_EQ(String(html, u"NameValues"), u"A=1 B=(x y)");
    // Its one output is the call's result: a two-column string array.
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(html.Invoke(kFirst, u"GetNameValuePairs", {}, &r), kS_OK);
    ASSERT_EQ(r.vt, static_cast<VARTYPE>(VT_ARRAY | VT_BSTR));
    EXPECT_EQ(Column(r.parray, 0), (std::vector<std::u16string>{u"A", u"B", u""}));
    EXPECT_EQ(Column(r.parray, 1), (std::vector<std::u16string>{u"1", u"x", u"y"}));
    VariantClear(&r);

    EXPECT_TRUE(Boolean(html, u"ContentsIncluded"));
    EXPECT_TRUE(Boolean(html, u"PageIncluded"));
    EXPECT_EQ(String(html, u"ContentsURL"), u"contents.htm");
    EXPECT_EQ(String(html, u"PageURL"), u"page.htm");
    EXPECT_EQ(String(html, u"ContentsEncoding"), u"") << "not sniffed before an open";

    struct OpenCase {
      const char16_t* member;
      std::vector<int32_t> index;  // none for the contents and the page
      std::string bytes;
    };
    const std::vector<OpenCase> opens = {
        {u"OpenContents", {}, Page("contents")},        {u"OpenPage", {}, Page("page")},
        {u"OpenBodyItem", {0}, Page("body 0")},         {u"OpenBodyItem", {2}, Page("body 2")},
        {u"OpenCompanion", {0}, Page("companion 0")},   {u"OpenCompanion", {2}, Page("companion 2")},
    };
    for (const OpenCase& open : opens) {
      std::vector<VARIANT> arguments;
      for (int32_t i : open.index) arguments.push_back(Integer(i));
      arguments.push_back(Integer(1));
      arguments.push_back(testing::Text(u"UTF-8"));
      std::optional<std::string> bytes;
      EXPECT_EQ(Open(html, open.member, std::move(arguments), &bytes), kS_OK);
      EXPECT_EQ(bytes, open.bytes) << std::string(open.member, open.member + std::char_traits<char16_t>::length(open.member));
    }
    EXPECT_NE(String(html, u"ContentsEncoding"), u"") << "the open sniffed the contents";
    EXPECT_NE(String(html, u"PageEncoding"), u"");

    // The error-info interface vouches for the class's two interfaces only.
    void* errorInfo = html.Interface(kErrorInfo);
    auto supports = TableOf<ISupportErrorInfoTable>(errorInfo)->InterfaceSupportsErrorInfo;
    EXPECT_EQ(supports(errorInfo, &kResultPackageHTMLEntryInterface1Id), kS_OK);
    EXPECT_EQ(supports(errorInfo, &kResultPackageHTMLEntryInterface2Id), kS_OK);
    EXPECT_EQ(supports(errorInfo, &IID_IDispatch), kS_FALSE);
  }
  // The package's table keeps the entry after the client lets go; the
  // entry's end (through its class object, by a holder of a reference of
  // its own) gives the reference back.
  InstanceHandle* entry = PackageOf(entryObject);
  AtomicCountAdd(&entry->refCount, 1);
  Release(entryObject);
  EXPECT_EQ(package->refCount, references + 1);
  Destroy(entry);
  EXPECT_EQ(package->refCount, references) << "the entry's end gives the reference back";
}

// An index outside a list is refused with its own status before anything
// is looked up: no file reference assigned, nothing sniffed, no stream.
TEST_F(HtmlEntryMembersTest, OpensRefuseIndexesOutsideTheirListBeforeTouchingAFile) {
  InstanceHandle* package = NewPackage("indexes");
  ASSERT_NE(package, nullptr);
  void* entryObject = MakeEntry(package);
  ASSERT_NE(entryObject, nullptr);
  Hold(entryObject);
  LateBoundObject html(PackageOf(entryObject));
  AddThreeCompanions(html);
  ASSERT_EQ(Listed(html, kFirst, u"ListBodyItems", 2, 0).size(), 3u);
  ASSERT_EQ(Listed(html, kFirst, u"ListCompanions", 2, 0).size(), 3u);

  for (const char16_t* member : {u"OpenBodyItem", u"OpenCompanion"}) {
    for (int32_t index : {-1, 3, 4, INT32_MIN, INT32_MAX}) {
      SCOPED_TRACE(::testing::Message() << (member[4] == 'B' ? "OpenBodyItem " : "OpenCompanion ") << index);
      const size_t fileCalls = standin::FileServiceLog(host()).size();
      const size_t streams = standin::StreamOpens(host()).size();
      std::optional<std::string> bytes;
      EXPECT_EQ(static_cast<StatusCode>(Open(html, member, {Integer(index), Integer(1), testing::Text(u"")}, &bytes)),
                kStatusEntryFileMissing);
      EXPECT_FALSE(bytes.has_value());
      EXPECT_EQ(standin::FileServiceLog(host()).size(), fileCalls) << "a file was touched";
      EXPECT_EQ(standin::StreamOpens(host()).size(), streams);
    }
  }
}

// A companion directory whose listing fails part-way (here on a file whose
// full path is longer than a path can be) leaves the entry as it was, its
// directory still to be listed: once the file is gone, the next listing
// gives every file of the directory once.
TEST_F(HtmlEntryMembersTest, ACompanionListingThatFailsPartWayAddsNothing) {
  InstanceHandle* package = NewPackage("companion directory");
  ASSERT_NE(package, nullptr);
  for (int i = 0; i < 4; ++i) WriteFile("dir/f" + std::to_string(i) + ".gif", "x");
  // Listed after f1.gif, before f2.gif.
  const std::string tooLong = WriteFile("dir/f1" + std::string(250, 'x'), "x");
  ASSERT_GT(tooLong.size(), static_cast<size_t>(kHostPathMax));
  ValueArray* properties = Strings({{"GPATH", (archive_ / "dir").string()}, {"GPATH_URL", "u"}});
  void* entryObject = nullptr;
  ASSERT_EQ(Call(package, result_package_methods::kAddHTMLEntry_2, "html", static_cast<const char*>(nullptr),
                 properties, int64_t{1}, WriteFile("body.htm", Page("body")).c_str(), "body.htm", int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), &entryObject),
            0u);
  DestroyArray(properties);
  ASSERT_NE(entryObject, nullptr);
  Hold(entryObject);
  LateBoundObject html(PackageOf(entryObject));
  SAFEARRAY* arrays[2] = {nullptr, nullptr};
  VARIANT r;
  VariantInit(&r);
  EXPECT_NE(html.Invoke(kFirst, u"ListCompanions", {ArrayOutput(&arrays[0]), ArrayOutput(&arrays[1])}, &r), kS_OK);
  for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
  std::filesystem::remove(tooLong);
  const std::vector<std::u16string> all = {u"u/f0.gif", u"u/f1.gif", u"u/f2.gif", u"u/f3.gif"};
  EXPECT_EQ(Listed(html, kFirst, u"ListCompanions", 2, 0), all);
  EXPECT_EQ(Listed(html, kFirst, u"ListCompanions", 2, 0), all) << "the directory is expanded once";
}

// The url and MIME type arrays bound only which new companions get one: a
// companion past their last row gets none, whatever lies beyond that row
// (here the arrays' second column).
TEST_F(HtmlEntryMembersTest, UrlAndMimeTypeArraysShorterThanTheNamesStopAtTheirLastRow) {
  InstanceHandle* entry = nullptr;
  std::u16string one, two;
  ASSERT_NO_FATAL_FAILURE(EntryAndTwoPages("bounds", &entry, &one, &two));
  LateBoundObject html(entry);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(html.Invoke(kSecond, u"AddCompanions_2",
                        {Integers({1, 1}), Texts({one, two}),
                         standin::variant::StringArray(standin::StringSafeArray({{u"one.htm", u"beyond.htm"}})),
                         standin::variant::StringArray(standin::StringSafeArray({{u"text/html", u"text/beyond"}}))},
                        &r),
            kS_OK);
  EXPECT_EQ(Listed(html, kSecond, u"ListCompanions_2", 3, 0), (std::vector<std::u16string>{u"one.htm", u""}));
  EXPECT_EQ(Listed(html, kSecond, u"ListCompanions_2", 3, 2), (std::vector<std::u16string>{u"text/html", u""}));
}

// A two-dimensional array of rows but no column (a client's n x 0 array)
// holds no element: as a type or name array it names no companion, as a
// url or MIME type array it gives none; nothing is read from elements the
// array does not have.
TEST_F(HtmlEntryMembersTest, CompanionArraysOfRowsWithoutAColumnHoldNothing) {
  InstanceHandle* entry = nullptr;
  std::u16string one, two;
  ASSERT_NO_FATAL_FAILURE(EntryAndTwoPages("no columns", &entry, &one, &two));
  LateBoundObject html(entry);
  auto noColumns = [](VARTYPE type) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {0, 0}};
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    v.parray = SafeArrayCreate(type, 2, bounds);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<VARIANT> arguments;  // AddCompanions_2(type, name, url, MIMEType)
    HRESULT expected;
    std::vector<std::u16string> urls;  // the companions listed after the call
    std::vector<std::u16string> mimeTypes;
  };
  const auto kCountsDiffer = static_cast<HRESULT>(kStatusTypeAndNameCountsDiffer);
  std::vector<Case> cases;
  cases.push_back({"types without a column", {noColumns(VT_I4), Texts({one, two}), Null(), Null()}, kCountsDiffer, {}, {}});
  cases.push_back({"types and names without a column",
                   {noColumns(VT_I4), noColumns(VT_BSTR), Texts({u"one.htm"}), Null()}, kS_OK, {}, {}});
  cases.push_back({"urls and MIME types without a column",
                   {Integers({1, 1}), Texts({one, two}), noColumns(VT_BSTR), noColumns(VT_BSTR)}, kS_OK, {u"", u""},
                   {u"", u""}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(html.Invoke(kSecond, u"AddCompanions_2", std::move(c.arguments), &r), c.expected);
    EXPECT_EQ(Listed(html, kSecond, u"ListCompanions_2", 3, 0), c.urls);
    EXPECT_EQ(Listed(html, kSecond, u"ListCompanions_2", 3, 2), c.mimeTypes);
  }
}

}  // namespace
}  // namespace zor::testing
