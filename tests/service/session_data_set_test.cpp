// A library member entry of pubobj, sent through pubsvc (both loaded by
// name) in a session of each encoding: the client names the library in
// its 8-byte field padded with the session's blank (0x40 in CP037 and
// CP1047) and gives DATASET_OPTIONS in the session's characters; the host's
// data-set services find the data set and apply the options as in a
// Latin-1 session.
#include <string>
#include <vector>

#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr char kRepository[] = "ZOR-MDQ:///;ignore=true";

class SessionDataSetTest : public ServiceModuleTest, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  std::string S(const std::string& utf8) { return TextInCharset(utf8, GetParam().charset); }
  std::string Padded(const std::string& utf8, size_t width) {
    return PaddedInCharset(S(utf8), width, GetParam().charset);
  }
};

// The library as given and padded to its field, each with the options
// OBS=1 (padded too): the data set goes as CSV with its first observation
// only.
TEST_P(SessionDataSetTest, APaddedLibraryAndItsOptionsReachTheDataSet) {
  standin::SetSessionCharset(host(), GetParam().charset);
  standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  standin::TestDataSet table{S("WORK"), S("CLASS"), {{S("Name"), "", false, 8}}, {}};
  table.observations = {{standin::TestValue::Text(S("Alfred"))}, {standin::TestValue::Text(S("Barbara"))}};
  standin::RegisterDataSet(host(), table);
  standin::StoreRepository repository;
  standin::StoreChannel channel;
  channel.subscribers = {{S("QUEUE"), S("q.one"), 0, "", ""}};
  repository.channels.emplace_back(S("C1"), std::move(channel));
  standin::ModuleRecorder::Get().SetRepository(kRepository, std::move(repository));

  for (const std::string& library : {S("WORK"), Padded("WORK", 8)}) {
    SCOPED_TRACE(library.size());
    void* package = nullptr;
    ASSERT_EQ(Service(ps::kCreateResultPackage, S("A package").c_str(), "", static_cast<ValueArray*>(nullptr),
                      &package),
              0u);
    PackageRecord* record = nullptr;
    ASSERT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
    ValueArray* properties =
        Strings({{S("TRANSFORMATION_TYPE"), S("csv")}, {S("DATASET_OPTIONS"), Padded("OBS=1", 20)}});
    void* member = nullptr;
    EXPECT_EQ(Call(PackageOf(package), rp::kAddLibraryMemberEntry, S("a table").c_str(),
                   static_cast<const char*>(nullptr), properties, S("Data").c_str(), library.c_str(),
                   S("CLASS").c_str(), &member),
              0u);
    DestroyArray(properties);
    const size_t before = Calls("ZORPUBQ", "Publish").size();
    ValueArray* destinations = List({S("C1")});
    EXPECT_EQ(Service(ps::kSendIt, record, S("TO_SUBSCRIBERS").c_str(), static_cast<ValueArray*>(nullptr),
                      destinations, static_cast<void**>(nullptr)),
              0u);
    DestroyArray(destinations, 1);
    std::vector<std::string> csv;
    auto published = Calls("ZORPUBQ", "Publish");
    for (size_t i = before; i < published.size(); ++i)
      for (const standin::PublishedEntry& e : published[i].entries)
        if (e.name == S("CLASS.csv")) csv.push_back(e.bytes);
    EXPECT_EQ(csv.size(), 1u);
    csv.resize(1);
    EXPECT_NE(csv[0].find("Alfred"), std::string::npos) << csv[0];
    EXPECT_EQ(csv[0].find("Barbara"), std::string::npos) << csv[0];
    Release(member);
    Release(package);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionDataSetTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
