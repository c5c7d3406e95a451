// Sends through the real pubsvc and pubobj modules in sessions of every
// encoding the host runs (UTF-8, Latin-1, ASCII, CP037, CP1047), by a
// client whose every text (transport keywords, property and option names
// and values, channels, the store's transport keywords) is in the
// session's characters: the package reaches the channel's subscriber and
// its event goes out, parsed from the event module's bytes by libxml2,
// with every text in it; a send to a transport reaches its module. Paths
// are the machine's bytes: the stand-in's file services take them so.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "package/name_value.h"
#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "platform/host/message_format.h"
#include "platform/host/status_notes.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/events/xml_check.h"
#include "tests/support/session_text.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr char kDefaultRepository[] = "ZOR-MDQ:///;ignore=true";
constexpr char kGivenRepository[] = "zor-mdq://store.example/sales";
constexpr char kCsvMime[] = "application/x-comma-separated-values";

class SessionSendTest : public ServiceModuleTest, public ::testing::WithParamInterface<SessionRepositoryCase> {
 protected:
  std::string S(const std::string& utf8) { return TextInCharset(utf8, GetParam().session.charset); }
  // The session's text of a path on the machine (whose names are UTF-8):
  // UTF-8 and ASCII sessions name files in the machine's own bytes.
  std::string SessionPath(const std::string& machine) {
    const std::string charset = GetParam().session.charset;
    return charset == "UTF-8" || charset == "ASCII" ? machine : S(machine);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream((archive_ / name).string(), std::ios::binary) << text;
    return (archive_ / name).string();
  }
  // The arguments of the messages 659/353, as UTF-8, sorted.
  std::vector<std::string> ReplacedAttributes() {
    std::vector<std::string> out;
    for (const auto& m : host().Messages()) {
      if (m.set != 659 || m.number != 353 || m.args.size() != 1) continue;
      std::string utf8;
      out.push_back(Recode(m.args[0], GetParam().session.charset, "UTF-8", &utf8) ? utf8 : "<undecodable>");
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A package with an abstract and namespaces, a file, an HTML page with its
// url, a text viewer, a data set converted to CSV and name/value texts,
// sent to TO_SUBSCRIBERS of a channel (with CHANNEL_STORE naming the
// repository, or the default one): the engine's own names and values, the
// default repository address, the CSV entry's name and MIME type and the
// comma joining several values are the session's characters. The paths
// the files are named by, in the session's characters, are written as
// given.
TEST_P(SessionSendTest, ThePackageAndItsEventReachTheSubscriber) {
  const char* charset = GetParam().session.charset;
  standin::SetSessionCharset(host(), charset);
  standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  standin::TestDataSet table{S("WORK"), S("CLASS"), {{S("Name"), "", false, 8}}, {}};
  table.observations = {{standin::TestValue::Text(S("Alfred"))}};
  standin::RegisterDataSet(host(), table);

  void* package = nullptr;
  ValueArray* packageProperties =
      Strings({{S("Abstract"), S("An abstract")}, {S("NAMESPACES"), S("x='urn:example:x' y='urn:example:y'")}});
  ASSERT_EQ(Service(ps::kCreateResultPackage, S("Sales <report> & \"notes\"").c_str(),
                    S("REGION='North & South' CODES=(a, b, c)").c_str(), packageProperties, &package),
            0u);
  DestroyArray(packageProperties);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
  std::vector<std::string> prefixes;
  for (const NameValueNode* n = record->namespaceList; n != nullptr; n = n->next)
    prefixes.emplace_back(n->name, static_cast<size_t>(n->nameLength));
  EXPECT_EQ(prefixes, (std::vector<std::string>{S("x"), S("y")}));
  const std::string file = Write("notes.txt", "some notes\n");
  const std::string body = Write("body.htm", "<html><head></head><body>b</body></html>");
  const std::string viewer = Write("viewer.htm", "<html><body>v</body></html>");
  const std::string filePath = SessionPath(file);
  const std::string bodyPath = SessionPath(body);
  const std::string viewerPath = SessionPath(viewer);
  void* fileEntry = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddFileEntry, S("notes <&>").c_str(), static_cast<const char*>(nullptr),
                 int64_t{kNameKindPath}, filePath.c_str(), uint8_t{1}, S("text/plain").c_str(), &fileEntry),
            0u);
  void* html = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddHTMLEntry, S("pages").c_str(), static_cast<const char*>(nullptr),
                 int64_t{1}, bodyPath.c_str(), S("body.htm").c_str(), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), &html),
            0u);
  void* view = nullptr;
  ValueArray* viewerType = Strings({{S("viewer_type"), S("Text")}});
  ASSERT_EQ(Call(PackageOf(package), rp::kAddViewerEntry, S("a <viewer>").c_str(), static_cast<const char*>(nullptr),
                 viewerType, int64_t{1}, viewerPath.c_str(), uint8_t{0}, S("text/html").c_str(),
                 static_cast<const char*>(nullptr), &view),
            0u);
  DestroyArray(viewerType);
  ValueArray* csv = Strings({{S("TRANSFORMATION_TYPE"), S("csv")}});
  void* member = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddLibraryMemberEntry, S("a table").c_str(),
                 static_cast<const char*>(nullptr), csv, S("Data").c_str(), S("WORK").c_str(), S("CLASS").c_str(),
                 &member),
            0u);
  DestroyArray(csv);

  const std::string channel = S("Sales \"Q1\" & <West>");
  const std::string address = GetParam().givenRepository ? kGivenRepository : kDefaultRepository;
  standin::StoreRepository repository;
  standin::StoreChannel c;
  c.subscribers = {{S("QUEUE"), S("q.one"), 0, "", ""}};
  repository.channels.emplace_back(channel, std::move(c));
  standin::ModuleRecorder::Get().SetRepository(address, std::move(repository));
  ValueArray* properties =
      GetParam().givenRepository ? Strings({{S("channel_store"), S(kGivenRepository)}}) : nullptr;
  ValueArray* destinations = List({channel});
  EXPECT_EQ(Service(ps::kSendIt, record, S("TO_SUBSCRIBERS").c_str(), properties, destinations,
                    static_cast<void**>(nullptr)),
            0u);
  DestroyArray(destinations, 1);
  if (properties != nullptr) DestroyArray(properties);

  // The checks run apart, so that the entries and the package are released
  // whatever they find.
  [&] {
    auto published = Calls("ZORPUBQ", "Publish");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].targets, std::vector<std::string>{S("q.one")});
    bool shipped = false;
    for (auto& e : published[0].entries)
      shipped |= e.name == S("CLASS.csv") && e.bytes.find("Alfred") != std::string::npos;
    EXPECT_TRUE(shipped);

    auto events = Calls("ZOREPUBQ", "Publish");
    ASSERT_EQ(events.size(), 1u) << "no event";
    const std::string& bytes = events[0].document;
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
    XmlCheck x(bytes);
    ASSERT_TRUE(x.parsed()) << bytes;
    EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage.Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text("/e:Event/e:Header/e:Version"), "1.0");
    const std::string p = "/e:Event/e:Body/p:Package";
    EXPECT_EQ(x.Text("name(" + p + ")"), "zor-publish:Package");
    EXPECT_EQ(x.Text(p + "/@p:version"), "1.0");
    EXPECT_EQ(x.Text(p + "/@p:description"), "Sales <report> & \"notes\"");
    EXPECT_EQ(x.Text(p + "/@p:abstract"), "An abstract");
    EXPECT_EQ(x.Text(p + "/@p:channel"), "Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text(p + "/@REGION"), "North & South");
    EXPECT_EQ(x.Text(p + "/@CODES"), "a,b,c");
    const std::string entry = p + "/p:Entries/p:Entry";
    ASSERT_EQ(x.Number("count(" + entry + ")"), 4);
    EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:type"), "text");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:name"), file);
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:mimetype"), "text/plain");
    EXPECT_EQ(x.Text(entry + "[2]/@p:type"), "html");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:type"), "body");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:name"), body);
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:url"), "body.htm");
    EXPECT_EQ(x.Text(entry + "[3]/@p:type"), "viewer");
    EXPECT_EQ(x.Text(entry + "[3]/@p:description"), "a <viewer>");
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:type"), "text");
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:name"), viewer);
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:mimetype"), "text/html");
    EXPECT_EQ(x.Text(entry + "[4]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[4]/@p:description"), "a table");
    EXPECT_EQ(x.Text(entry + "[4]/p:File/@p:name"), "CLASS.csv");
    EXPECT_EQ(x.Text(entry + "[4]/p:File/@p:mimetype"), kCsvMime);
    EXPECT_TRUE(ReplacedAttributes().empty());
  }();
  Release(member);
  Release(view);
  Release(html);
  Release(fileEntry);
  Release(package);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionSendTest, ::testing::ValuesIn(SessionRepositoryCases()),
                         SessionRepositoryName);

class SessionTransportSendTest : public ServiceModuleTest, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  std::string S(const std::string& utf8) { return TextInCharset(utf8, GetParam().charset); }
  // A new package made by a client of the session, described in its
  // characters; null when none was made.
  void* SessionPackage(const std::string& description) {
    standin::SetSessionCharset(host(), GetParam().charset);
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, S(description).c_str(), "", static_cast<ValueArray*>(nullptr),
                      &package),
              0u);
    return package;
  }
};

// A client of the session sends a package to a transport by its keyword,
// in any case and with or without TO_: QUEUE reaches the queue module with
// its destination; ARCHIVE, with the module's option named in the
// session's characters, stores the package, and the package handed back is
// the one read back through the same transport. The archive directory is a
// path in the session's characters.
TEST_P(SessionTransportSendTest, TheTransportKeywordReachesItsModule) {
  standin::SetSessionCharset(host(), GetParam().charset);
  standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  void* package = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, S("Sent package").c_str(), "", static_cast<ValueArray*>(nullptr),
                    &package),
            0u);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);

  ValueArray* destinations = List({S("q.two")});
  EXPECT_EQ(Service(ps::kSendIt, record, S("Queue").c_str(), static_cast<ValueArray*>(nullptr), destinations,
                    static_cast<void**>(nullptr)),
            0u);
  DestroyArray(destinations, 1);
  auto queued = Calls("ZORPUBQ", "Publish");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].targets, std::vector<std::string>{S("q.two")});

  const std::string charset = GetParam().charset;
  const std::string archive =
      charset == "UTF-8" || charset == "ASCII" ? archive_.string() : S(archive_.string());
  ValueArray* properties = Strings({{S("archive_path"), archive}});
  void* sent = nullptr;
  EXPECT_EQ(Service(ps::kSendIt, record, S("TO_ARCHIVE").c_str(), properties, static_cast<ValueArray*>(nullptr),
                    &sent),
            0u);
  DestroyArray(properties);
  auto archived = Calls("ZORPUBAR", "PublishReturning");
  ASSERT_EQ(archived.size(), 1u);
  // The service upper-cases the names in the session's characters (its
  // underscore stays one).
  EXPECT_EQ(archived[0].options, std::vector<std::string>{S("ARCHIVE_PATH") + "=" + archive});
  EXPECT_EQ(Calls("ZORRETAR", "RetrievePackage").size(), 1u);
  if (sent != nullptr) {
    EXPECT_EQ(Text(PackageOf(sent), rp::kDescriptionGet), S("Sent package"));
    Release(sent);
  } else {
    ADD_FAILURE() << "no package handed back";
  }
  Release(package);
}

// A client of the session adds entries whose types, option names and
// option values are the session's words, in any case, and without the
// session's trailing blanks: each is taken as the word it is, and a name
// or value that is no such word is refused.
TEST_P(SessionTransportSendTest, EntryTypesAndOptionsAreTheSessionsWords) {
  void* package = SessionPackage("Entries");
  ASSERT_NE(package, nullptr);
  InstanceHandle* p = PackageOf(package);
  const std::string body = (archive_ / "body.htm").string();  // a path: the machine's bytes
  std::ofstream(body, std::ios::binary) << "<html><body>b</body></html>";
  auto reference = [&](const std::string& type) {
    return [this, p, type](void** out) {
      return Call(p, rp::kAddReferenceEntry, S("a reference").c_str(), static_cast<const char*>(nullptr),
                  type.c_str(), S("https://example.com/r").c_str(), out);
    };
  };
  auto member = [&](const std::string& type, std::vector<std::vector<std::string>> options) {
    return [this, p, type, options](void** out) {
      ValueArray* properties = Strings(options);
      StatusCode status = Call(p, rp::kAddLibraryMemberEntry, S("a table").c_str(), static_cast<const char*>(nullptr),
                               properties, type.c_str(), S("WORK").c_str(), S("CLASS").c_str(), out);
      DestroyArray(properties);
      return status;
    };
  };
  auto html = [&](std::vector<std::vector<std::string>> options) {
    return [this, p, body, options](void** out) {
      ValueArray* properties = Strings(options);
      StatusCode status = Call(p, rp::kAddHTMLEntry_2, S("pages").c_str(), static_cast<const char*>(nullptr),
                               properties, int64_t{1}, body.c_str(), S("body.htm").c_str(), int64_t{1},
                               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                               static_cast<const char*>(nullptr), out);
      DestroyArray(properties);
      return status;
    };
  };
  struct Row {
    const char* name;
    std::function<StatusCode(void**)> add;
    StatusCode status;
  };
  const Row rows[] = {
      {"reference Url", reference(S("Url")), 0},
      {"reference SQLVIEW", reference(S("SQLVIEW")), 0},
      {"reference SQL_VIEW", reference(S("SQL_VIEW")), kStatusUnknownReferenceType},
      // A fixed-width text ends in the session's blanks, which are not part of it.
      {"reference type with blanks", reference(S("URL     ")), 0},
      {"member type and value with blanks",
       member(S("DATA    "), {{S("ALLOW_READ_PROTECTED_MEMBER"), S("NO   ")}}), 0},
      {"data set options",
       member(S("data"), {{S("csv_flag"), S("no_labels")},
                          {S("ALLOW_READ_PROTECTED_MEMBER"), S("Yes")},
                          {S("CSV_SEPARATOR"), S(";")},
                          {S("Transformation_Type"), S("CSV")}}),
       0},
      {"catalog", member(S("Catalog"), {}), 0},
      {"data set option value", member(S("DATA"), {{S("CSV_FLAG"), S("NO(LABELS")}}), kStatusBadPropertyValue},
      {"data set option name", member(S("DATA"), {{S("CSV(FLAG"), S("NO_LABELS")}}), kStatusUnknownProperty},
      {"html options", html({{S("nested_name"), S("pages")}, {S("GPATH"), S("g")}, {S("gpath_url"), S("u")}}), 0},
      {"html option name", html({{S("NESTED(NAME"), S("pages")}}), kStatusUnknownProperty},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* entry = nullptr;
    EXPECT_EQ(row.add(&entry), row.status);
    if (entry != nullptr) Release(entry);
  }
  Release(package);
}

// A package's name/value names are upper-cased in the session's
// characters; a letter whose capital the session cannot show (y with
// diaeresis and the micro sign: their capitals are not in Latin-1, CP037
// or CP1047) stays as it is, and the package is made. (ASCII has none of
// these letters.)
TEST_P(SessionTransportSendTest, ANameKeepsALetterWhoseCapitalTheSessionCannotShow) {
  standin::SetSessionCharset(host(), GetParam().charset);
  std::string nameValues;
  if (!RecodeFromUtf8("\u00FF\u00E5\u00B5=1", GetParam().charset, &nameValues)) GTEST_SKIP() << "no such letters";
  const std::string expected =
      std::string(GetParam().charset) == "UTF-8" ? "\u0178\u00C5\u039C" : S("\u00FF\u00C5\u00B5");
  void* package = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, S("Names").c_str(), nameValues.c_str(),
                    static_cast<ValueArray*>(nullptr), &package),
            0u);
  PackageRecord* record = nullptr;
  EXPECT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
  if (record != nullptr && record->nameValueList != nullptr) {
    EXPECT_EQ(std::string(record->nameValueList->name, static_cast<size_t>(record->nameValueList->nameLength)),
              expected);
  } else {
    ADD_FAILURE() << "no name/value list";
  }
  Release(package);
}

// A client of the session lists a package's entries through a filter in
// its characters: the quotes, parentheses, commas, operators, combinators,
// blanks and tabs and the underscores around an attribute's name are the
// session's, and so are the texts a refusal carries: the parentheses and
// combinators it names, the host's words for what was expected (its
// catalogue speaks the session's characters) and the text found.
TEST_P(SessionTransportSendTest, FiltersAreReadInTheSessionsCharacters) {
  void* package = SessionPackage("Entries");
  ASSERT_NE(package, nullptr);
  for (const auto& [number, words] : std::vector<std::pair<uint32_t, const char*>>{
           {253, "an unquoted name"}, {254, "a name"}, {255, "or"}, {256, "a value"}})
    standin::SetMessageFormatText(host(), 659, number, S(words));
  InstanceHandle* p = PackageOf(package);
  for (const auto& [description, nameValues] : std::vector<std::pair<const char*, const char*>>{
           {"first", "AUTHOR=smith KIND='a b'"}, {"second", "AUTHOR=jones KIND=(x y)"}}) {
    void* entry = nullptr;
    ASSERT_EQ(Call(p, rp::kAddReferenceEntry, S(description).c_str(), S(nameValues).c_str(), S("URL").c_str(),
                   S("https://example.com/r").c_str(), &entry),
              0u);
    Release(entry);
  }
  struct Row {
    const char* filter;
    StatusCode status;
    std::vector<std::string> listed;
    // A refusal's texts: what was expected, then what was found.
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"AUTHOR = smith", 0, {"first"}, {}},
      {"author != smith", 0, {"second"}, {}},
      {"AUTHOR=smith|AUTHOR=jones", 0, {"first", "second"}, {}},
      {"(AUTHOR = jones) & KIND = (x, y)", 0, {"second"}, {}},
      {"KIND = 'a b'", 0, {"first"}, {}},
      {"KIND = \"a b\" | KIND ? x", 0, {"first", "second"}, {}},
      {"_DESCRIPTION_ ? sec", 0, {"second"}, {}},
      {"\tAUTHOR\t=\tjones", 0, {"second"}, {}},
      {"AUTHOR = (smith", kFilterUnbalanced, {}, {"("}},
      {"AUTHOR = smith )", kFilterUnbalanced, {}, {")"}},
      {"AUTHOR = 'smith", kFilterUnbalanced, {}, {"'"}},
      {"AUTHOR ! smith", kFilterUnexpectedToken, {}, {"=", " "}},
      {"& AUTHOR = smith", kFilterUnexpectedToken, {}, {"( or a name", "&"}},
      {"AUTHOR = smith KIND = x", kFilterUnexpectedToken, {}, {"& or |", "KIND"}},
      {"'AUTHOR' = smith", kFilterUnexpectedToken, {}, {"an unquoted name", "'AUTHOR'"}},
      {"AUTHOR = ()", kFilterUnexpectedToken, {}, {"a value", ")"}},
      {"AUTHOR = smith |", kFilterIncomplete, {}, {"a name"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter);
    const size_t noted = standin::StatusArgumentSets(host()).size();
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* index = nullptr;
    EXPECT_EQ(Call(p, rp::kListEntries, S(row.filter).c_str(), &kinds, &descriptions, &index), row.status);
    std::vector<std::string> listed;
    for (uint32_t i = 0; descriptions != nullptr && i < descriptions->rows; ++i) {
      auto* text = static_cast<const char*>(ValueArrayCell(descriptions, i, 0));
      listed.emplace_back(text != nullptr ? text : "<null>");
    }
    std::vector<std::string> expected;
    for (const std::string& d : row.listed) expected.push_back(S(d));
    EXPECT_EQ(listed, expected);
    // The texts of the refusal's arguments (each after its length, or the
    // one character of an unbalanced one), as UTF-8.
    std::vector<std::string> arguments;
    const auto sets = standin::StatusArgumentSets(host());
    if (row.status != 0 && sets.size() > noted) {
      const std::vector<std::string>& set = sets.back();
      for (size_t i = set.size() == 1 ? 0 : 1; i < set.size(); i += 2) {
        std::string utf8;
        arguments.push_back(Recode(set[i], GetParam().charset, "UTF-8", &utf8) ? utf8 : "<undecodable>");
      }
    }
    EXPECT_EQ(arguments, row.arguments);
    ValueServiceScope scope(ctx());
    if (kinds != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, kinds);
    if (descriptions != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeString, 0, descriptions);
    if (index != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeInteger, 0, index);
  }
  Release(package);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionTransportSendTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
