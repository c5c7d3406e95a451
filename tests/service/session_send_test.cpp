// Subscriber sends through the real pubsvc and pubobj modules in sessions
// of every encoding the host runs (UTF-8, Latin-1, ASCII, CP037, CP1047):
// the package reaches the channel's subscriber and its event goes out,
// parsed from the event module's bytes by libxml2, with every text in it.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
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
  std::string Shown(const std::string& bytes, bool* replaced) {
    return AsXmlWrites(bytes, GetParam().session.charset, replaced);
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

// A package with a file, an HTML page with its url, a viewer, a data set
// converted to CSV and name/value texts, sent to the subscribers of a
// channel: the engine's own names and values, the default repository
// address, the CSV entry's name and MIME type and the comma joining several
// values are the session's characters. The stand-in's paths are the
// machine's bytes; where the session reads control characters in them they
// are replaced and a message names the attribute.
TEST_P(SessionSendTest, ThePackageAndItsEventReachTheSubscriber) {
  const char* charset = GetParam().session.charset;
  standin::SetSessionCharset(host(), charset);
  standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  standin::TestDataSet table{S("WORK"), S("CLASS"), {{S("Name"), "", false, 8}}, {}};
  table.observations = {{standin::TestValue::Text(S("Alfred"))}};
  standin::RegisterDataSet(host(), table);

  void* package = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, S("Sales <report> & \"notes\"").c_str(),
                    S("REGION='North & South' CODES=(a, b, c)").c_str(), static_cast<ValueArray*>(nullptr), &package),
            0u);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
  const std::string file = Write("notes.txt", "some notes\n");
  const std::string body = Write("body.htm", "<html><head></head><body>b</body></html>");
  const std::string viewer = Write("viewer.htm", "<html><body>v</body></html>");
  void* fileEntry = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddFileEntry, S("notes <&>").c_str(), static_cast<const char*>(nullptr),
                 int64_t{kNameKindPath}, file.c_str(), uint8_t{1}, S("text/plain").c_str(), &fileEntry),
            0u);
  void* html = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddHTMLEntry, S("pages").c_str(), static_cast<const char*>(nullptr),
                 int64_t{1}, body.c_str(), S("body.htm").c_str(), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), &html),
            0u);
  void* view = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddViewerEntry, S("a <viewer>").c_str(), static_cast<const char*>(nullptr),
                 static_cast<ValueArray*>(nullptr), int64_t{1}, viewer.c_str(), uint8_t{0}, S("text/html").c_str(),
                 static_cast<const char*>(nullptr), &view),
            0u);
  ValueArray* csv = Strings({{"TRANSFORMATION_TYPE", "CSV"}});
  void* member = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddLibraryMemberEntry, S("a table").c_str(),
                 static_cast<const char*>(nullptr), csv, "DATA", S("WORK").c_str(), S("CLASS").c_str(), &member),
            0u);
  DestroyArray(csv);

  const std::string channel = S("Sales \"Q1\" & <West>");
  const std::string address = GetParam().givenRepository ? kGivenRepository : kDefaultRepository;
  standin::StoreRepository repository;
  standin::StoreChannel c;
  c.subscribers = {{"QUEUE", "q.one", 0, "", ""}};
  repository.channels.emplace_back(channel, std::move(c));
  standin::ModuleRecorder::Get().SetRepository(address, std::move(repository));
  ValueArray* properties = GetParam().givenRepository ? Strings({{"CHANNEL_STORE", S(kGivenRepository)}}) : nullptr;
  ValueArray* destinations = List({channel});
  EXPECT_EQ(Service(ps::kSendIt, record, "TO_SUBSCRIBERS", properties, destinations, static_cast<void**>(nullptr)),
            0u);
  DestroyArray(destinations, 1);
  if (properties != nullptr) DestroyArray(properties);

  // The checks run apart, so that the entries and the package are released
  // whatever they find.
  [&] {
    auto published = Calls("ZORPUBQ", "Publish");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].targets, std::vector<std::string>{"q.one"});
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
    EXPECT_EQ(x.Text(p + "/@p:channel"), "Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text(p + "/@REGION"), "North & South");
    EXPECT_EQ(x.Text(p + "/@CODES"), "a,b,c");
    const std::string entry = p + "/p:Entries/p:Entry";
    ASSERT_EQ(x.Number("count(" + entry + ")"), 4);
    std::vector<std::string> replaced;
    bool r = false;
    EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:type"), "text");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:name"), Shown(file, &r));
    if (r) replaced.push_back("name");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:mimetype"), "text/plain");
    EXPECT_EQ(x.Text(entry + "[2]/@p:type"), "html");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:type"), "body");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:name"), Shown(body, &r));
    if (r) replaced.push_back("name");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:url"), "body.htm");
    EXPECT_EQ(x.Text(entry + "[3]/@p:type"), "viewer");
    EXPECT_EQ(x.Text(entry + "[3]/@p:description"), "a <viewer>");
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:type"), "html");
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:name"), Shown(viewer, &r));
    if (r) replaced.push_back("name");
    EXPECT_EQ(x.Text(entry + "[3]/p:Viewer/@p:mimetype"), "text/html");
    EXPECT_EQ(x.Text(entry + "[4]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[4]/@p:description"), "a table");
    EXPECT_EQ(x.Text(entry + "[4]/p:File/@p:name"), "CLASS.csv");
    EXPECT_EQ(x.Text(entry + "[4]/p:File/@p:mimetype"), kCsvMime);
    EXPECT_EQ(ReplacedAttributes(), replaced);
  }();
  Release(member);
  Release(view);
  Release(html);
  Release(fileEntry);
  Release(package);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionSendTest, ::testing::ValuesIn(SessionRepositoryCases()),
                         SessionRepositoryName);

}  // namespace
}  // namespace zor::testing
