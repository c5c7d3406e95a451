// Subscriber lookup: the repository address, one call of a store module
// with its request, the store unloaded on every outcome, and the release
// of the lists and nodes the stores leave behind.
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_extensions.h"
#include "frame/host_slots.h"
#include "platform/host/extensions.h"
#include "platform/host/message_sink_create.h"
#include "platform/host/pools.h"
#include "platform/modules/subscriber_store.h"
#include "publish/event_record.h"
#include "package/records.h"
#include "publish/subscriber.h"
#include "tests/support/session_text.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

using standin::StoreChannel;
using standin::StoreRepository;
using standin::StoreSubscriber;

constexpr char kDefaultAddress[] = "ZOR-MDQ:///;ignore=true";
constexpr StatusCode kScripted = 0x80AB0002u;

class SubscriberLookupTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    InitTransportTable(&table_);
    InitEventTransportTable(&events_);
    ASSERT_EQ(LoadSessionCharacters(&chars_), 0u);
  }
  // The session's characters the repository options are named in.
  const SessionCharacters& Chars() const { return chars_; }
  void TearDown() override {
    FreeDestinationNodes(pool(), workPool_, first_);
    if (workPool_ != nullptr) workPool_->release(workPool_);
    UnloadTransports(&table_);
    UnloadEventTransports(&events_);
    TransportTest::TearDown();
  }

  DestinationNode* AddNode(const char* channel) {
    auto* node = static_cast<DestinationNode*>(HostAllocate(pool(), sizeof(DestinationNode), 2));
    node->text = channel;
    node->length = static_cast<int32_t>(std::strlen(channel));
    DestinationNode** link = &first_;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return node;
  }

  StatusCode Lookup(const RepositoryOptions& options) {
    return PackageSubscriberLookup(pool(), &table_, &package_, first_, task_, options, &workPool_);
  }

  bool StoreLoaded() {
    for (auto* m : host().LoadedModules())
      if (m->name == "ZORPSTOR" || m->name == "ZORESTOR") return true;
    return false;
  }

  TransportTable table_{};
  EventTransportTable events_{};
  PackageRecord package_{};
  void* task_ = reinterpret_cast<void*>(uintptr_t{0x5A5A});
  DestinationNode* first_ = nullptr;
  MemoryPool* workPool_ = nullptr;
  SessionCharacters chars_;
};

StoreRepository OneChannel(const char* name, std::vector<StoreSubscriber> subscribers) {
  StoreRepository r;
  StoreChannel c;
  c.subscribers = std::move(subscribers);
  r.channels.emplace_back(name, std::move(c));
  return r;
}

TEST_F(SubscriberLookupTest, StoreGetsItsRequestFieldForFieldAndIsUnloaded) {
  recorder().SetRepository(kDefaultAddress, OneChannel("C1", {{"QUEUE", "q-dest", 6, "/arch", "/arch/path"},
                                                              {"WEBDAV", "w-dest", 0, "", ""}}));
  AddNode("C1");
  AddNode("C2");
  RepositoryOptions options;
  const char user[] = "alice";
  const char folder[] = "/f";
  TakeRepositoryOption(Chars(), "METAUSER", 8, user, 5, &options);
  TakeRepositoryOption(Chars(), "FOLDER_PATH", 11, folder, 2, &options);
  ASSERT_EQ(Lookup(options), 0u);
  EXPECT_FALSE(StoreLoaded());

  auto calls = CallsOf("ZORPSTOR", "Entry");
  ASSERT_EQ(calls.size(), 1u);
  const auto& w = calls[0].words;
  ASSERT_EQ(w.size(), 15u);
  EXPECT_EQ(w[0], reinterpret_cast<uint64_t>(pool()));
  EXPECT_EQ(w[1], reinterpret_cast<uint64_t>(workPool_));
  EXPECT_EQ(w[2], reinterpret_cast<uint64_t>(&table_));
  EXPECT_EQ(w[3], reinterpret_cast<uint64_t>(&package_));
  EXPECT_EQ(w[4], reinterpret_cast<uint64_t>(first_));
  EXPECT_EQ(w[5], reinterpret_cast<uint64_t>(task_));
  EXPECT_EQ(w[6], reinterpret_cast<uint64_t>(user));
  EXPECT_EQ(w[7], 5u);  // the length, its upper half 0
  EXPECT_EQ(w[8], 0u);  // no METAPASS: null, 0
  EXPECT_EQ(w[9], 0u);
  EXPECT_EQ(w[10], reinterpret_cast<uint64_t>(folder));
  EXPECT_EQ(w[11], 2u);
  EXPECT_NE(w[12], 0u);
  EXPECT_NE(w[13], 0u);
  EXPECT_NE(w[14], 0u);
  EXPECT_EQ(calls[0].texts, std::vector<std::string>{kDefaultAddress});

  // The store prepared the rows and the first node.
  EXPECT_EQ(table_.rows[kTransportQueue].usedFlag & 1, 1);
  EXPECT_EQ(table_.rows[kTransportWebdav].usedFlag & 1, 1);
  EXPECT_EQ(table_.rows[kTransportArchive].usedFlag, 0);
  ASSERT_NE(table_.rows[kTransportQueue].firstTarget, nullptr);
  ASSERT_NE(first_->subscribers, nullptr);
  EXPECT_EQ(std::string(first_->archivePath, first_->archivePathLength), "/arch/path");
  const SubscriberItem* location = FirstDestinationLocation(first_);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(LocationKind(location), kLocationArchive);
  // The sink, URI service and parsed address are gone again.
  EXPECT_EQ(standin::OpenExtensionObjects(host()), 0);
}

TEST_F(SubscriberLookupTest, RepositoryAddressDecidesWhetherTheStoreIsCalled) {
  struct Case {
    const char* address;
    int32_t length;
    StatusCode expected;
    bool storeCalled;
  };
  const Case cases[] = {
      {"zor-mdq://repo/x", 16, 0, true},
      {"", 0, 0, true},  // length 0 counts as absent: the default address
      {"file:///tmp/x", 13, kStatusRepositoryIsFile, false},
      {"http://h/x", 10, kStatusRepositoryKind, false},
      {"mailto:x@y", 10, kStatusRepositoryKind, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    recorder().Reset();
    RepositoryOptions options;
    TakeRepositoryOption(Chars(), "CHANNEL_STORE", 13, c.address, c.length, &options);
    AddNode("C");
    EXPECT_EQ(Lookup(options), c.expected);
    EXPECT_EQ(CallsOf("ZORPSTOR", "Entry").size(), c.storeCalled ? 1u : 0u);
    EXPECT_FALSE(StoreLoaded());
    FreeDestinationNodes(pool(), workPool_, first_);
    first_ = nullptr;
    workPool_->release(workPool_);
    workPool_ = nullptr;
  }
}

TEST_F(SubscriberLookupTest, UnparsedAddressFailsEvenWhenTheSinkCollectedNothing) {
  AddNode("C");
  RepositoryOptions options;
  TakeRepositoryOption(Chars(), "CHANNEL_STORE", 13, "/just/a/path", 12, &options);
  // The service reports why: that status is the result.
  EXPECT_EQ(Lookup(options), standin::kStatusUriNotAbsolute);
  workPool_->release(workPool_);
  workPool_ = nullptr;
  // A parse that fails without saying why still fails: no store is called.
  standin::FailExtensionOperation(host(), "UriParse", 0, false);
  EXPECT_EQ(Lookup(options), kStatusRepositoryKind);
  EXPECT_TRUE(CallsOf("ZORPSTOR", "Entry").empty());
}

TEST_F(SubscriberLookupTest, SetupFailuresOfBothVariants) {
  AddNode("C");
  RepositoryOptions options;
  standin::SetMessageSinkCreateFailure(host(), true);
  EXPECT_EQ(Lookup(options), 0x80149805u);
  workPool_->release(workPool_);
  workPool_ = nullptr;
  standin::SetMessageSinkCreateFailure(host(), false);

  standin::SetExtensionLoadable(host(), u"kqeuri", false);
  EXPECT_EQ(Lookup(options), 0x80149805u);
  workPool_->release(workPool_);
  workPool_ = nullptr;
  // The event variant gives the sink's status, and a failure when the sink
  // collected none.
  EventDestinationNode node{};
  node.text = "C";
  node.length = 1;
  EXPECT_EQ(EventSubscriberLookup(pool(), &events_, &node, nullptr, options, &workPool_), 0x80149805u);
  EXPECT_TRUE(CallsOf("ZORESTOR", "Entry").empty());
}

TEST_F(SubscriberLookupTest, StoreFailureAndDeniedChannelStillUnloadTheStore) {
  StoreRepository r = OneChannel("C1", {{"QUEUE", "q", 0, "", ""}});
  r.channels[0].second.user = "u";
  r.channels[0].second.password = "secret-pw";
  recorder().SetRepository(kDefaultAddress, r);
  AddNode("C1");
  RepositoryOptions options;
  EXPECT_EQ(Lookup(options), standin::kStatusStoreDenied);
  EXPECT_FALSE(StoreLoaded());
  workPool_->release(workPool_);
  workPool_ = nullptr;

  // The right credentials; then the store fails after loading its rows.
  TakeRepositoryOption(Chars(), "METAUSER", 8, "u", 1, &options);
  TakeRepositoryOption(Chars(), "METAPASS", 8, "secret-pw", 9, &options);
  EXPECT_FALSE(TakeRepositoryOption(Chars(), "metauser", 8, "x", 1, &options));  // no repository option
  recorder().Fail("ZORPSTOR", "Entry", kScripted);
  EXPECT_EQ(Lookup(options), kScripted);
  EXPECT_FALSE(StoreLoaded());
  EXPECT_NE(table_.rows[kTransportQueue].publishHandle, nullptr);
  // No credential value went into a host message or a logged line.
  for (const auto& m : host().Messages()) {
    EXPECT_EQ(m.text.find("secret-pw"), std::string::npos);
    for (const auto& a : m.args) EXPECT_EQ(a.find("secret-pw"), std::string::npos);
  }
  for (const auto& l : host().LoggedLines()) EXPECT_EQ(l.text.find("secret-pw"), std::string::npos);
}

TEST_F(SubscriberLookupTest, EventStoreOffersEventRowsAndListsOnlyWithoutPackage) {
  recorder().SetRepository(kDefaultAddress, OneChannel("C1", {{"HTTP", "h-dest", 0, "", ""},
                                                              {"EMAIL", "e-dest", 0, "", ""}}));
  EventDestinationNode node{};
  node.text = "C1";
  node.length = 2;
  RepositoryOptions options;
  ASSERT_EQ(EventSubscriberLookup(pool(), &events_, &node, nullptr, options, &workPool_), 0u);
  EXPECT_NE(events_.rows[kEventTransportHttp].handle, nullptr);
  EXPECT_EQ(events_.rows[kEventTransportQueue].handle, nullptr);
  EXPECT_EQ(node.subscribers, nullptr);  // a package event: the package publish's lists
  workPool_->release(workPool_);
  workPool_ = nullptr;
  for (auto& row : events_.rows)
    if (row.handle != nullptr) row.event.vector.endPublish(row.event.context, row.firstTarget, row.optionList);
  UnloadEventTransports(&events_);
  InitEventTransportTable(&events_);

  EventRecord record{};
  ASSERT_EQ(EventSubscriberLookup(pool(), &events_, &node, &record, options, &workPool_), 0u);
  ASSERT_NE(node.subscribers, nullptr);
  FreeSubscriberList(workPool_, node.subscribers);
  // The default address is checked in the event variant.
  workPool_->release(workPool_);
  workPool_ = nullptr;
  TakeRepositoryOption(Chars(), "CHANNEL_STORE", 13, "https://x/y", 11, &options);
  EXPECT_EQ(EventSubscriberLookup(pool(), &events_, &node, nullptr, options, &workPool_), kStatusRepositoryKind);
}

// Each store finds a node's channel by its exact bytes in the session's
// characters: of two channels of one name the first, never the second; a
// name that differs in case (ASCII or not) or by a trailing blank is
// another channel; an unknown name reaches no one. The package store
// offers the channels' subscribers in node order; the event store, for an
// event without a package, gives each node the list of its own channel.
class SubscriberSessionTest : public InEachSession<SubscriberLookupTest> {
 protected:
  bool Ascii() const { return std::string(GetParam().charset) == "ASCII"; }
};

TEST_P(SubscriberSessionTest, AChannelIsFoundByItsExactNameAndTheFirstOfTwoWins) {
  // The non-ASCII names in every session but ASCII.
  const std::string sales = Session("Sales");
  const std::string umlaut = Ascii() ? Session("Kaeufe") : Session("K\xC3\xA4ufe");
  const std::string upperUmlaut = Ascii() ? Session("KAEUFE") : Session("K\xC3\x84UFE");
  StoreRepository repository;
  auto channel = [&](const std::string& name, const char* destination) {
    StoreChannel c;
    c.subscribers = {{Session("QUEUE"), Session(destination), 0, "", ""}};
    repository.channels.emplace_back(name, std::move(c));
  };
  channel(sales, "first");
  channel(Session("sales"), "lower");
  channel(sales + Session(" "), "padded");
  channel(sales, "second");
  channel(upperUmlaut, "upper");
  channel(umlaut, "umlaut");
  recorder().SetRepository(kDefaultAddress, repository);
  const std::vector<std::string> nodes = {sales, umlaut, Session("sales"), sales + Session(" "), Session("Sale")};
  const std::vector<std::string> reached = {Session("first"), Session("umlaut"), Session("lower"),
                                            Session("padded")};
  for (const std::string& node : nodes) AddNode(node.c_str());
  RepositoryOptions options;
  ASSERT_EQ(Lookup(options), 0u);
  std::vector<std::string> targets;
  for (const auto& call : CallsOf("ZORPUBQ", "AddTarget")) targets.push_back(call.texts.at(0));
  EXPECT_EQ(targets, reached);
  // The first node's channel has one subscriber.
  ASSERT_NE(first_->text4, nullptr);
  EXPECT_EQ(std::string(first_->text4), "1");

  // The event store, for an event without a package.
  std::vector<EventDestinationNode> events(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    events[i].text = nodes[i].c_str();
    events[i].length = static_cast<int32_t>(nodes[i].size());
    if (i + 1 < nodes.size()) events[i].next = &events[i + 1];
  }
  MemoryPool* eventPool = nullptr;
  EventRecord record{};
  ASSERT_EQ(EventSubscriberLookup(pool(), &events_, events.data(), &record, options, &eventPool), 0u);
  std::vector<std::string> listed;
  for (EventDestinationNode& node : events) {
    listed.push_back(node.subscribers != nullptr ? node.subscribers[0]->text : "<none>");
    if (node.subscribers != nullptr) FreeSubscriberList(eventPool, node.subscribers);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{Session("first"), Session("umlaut"), Session("lower"),
                                              Session("padded"), "<none>"}));
  targets.clear();
  for (const auto& call : CallsOf("ZOREPUBQ", "AddTarget")) targets.push_back(call.texts.at(0));
  EXPECT_EQ(targets, reached);
  eventPool->release(eventPool);
  for (auto& row : events_.rows)
    if (row.handle != nullptr) row.event.vector.endPublish(row.event.context, row.firstTarget, row.optionList);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SubscriberSessionTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// Lists built by hand from the work pool: the release walks exactly what
// is there.
TEST_F(SubscriberLookupTest, FreeSubscriberListEdges) {
  workPool_ = KernelPoolNew(ModuleKernel());
  auto alloc = [&](size_t n) {
    void* p = workPool_->allocate(workPool_, static_cast<int64_t>(n), 0);
    std::memset(p, 0, n);
    return p;
  };
  FreeSubscriberList(workPool_, nullptr);
  auto** list = static_cast<SubscriberRecord**>(alloc(3 * sizeof(void*)));
  list[0] = static_cast<SubscriberRecord*>(alloc(sizeof(SubscriberRecord)));
  list[0]->itemCount = 3;  // null item array: only the record and the array go
  list[1] = static_cast<SubscriberRecord*>(alloc(sizeof(SubscriberRecord)));
  list[1]->itemCount = 2;
  list[1]->items = static_cast<SubscriberItem**>(alloc(2 * sizeof(void*)));
  auto* item = static_cast<SubscriberItem*>(alloc(sizeof(SubscriberItem)));
  item->kind = 3;  // not a location item
  item->valueCount = 2;
  item->values = static_cast<SubscriberValue**>(alloc(2 * sizeof(void*)));
  auto* value = static_cast<SubscriberValue*>(alloc(sizeof(SubscriberValue)));
  value->type = kSubscriberValueText;  // type 6 with a null text
  value->text2 = static_cast<char*>(alloc(4));
  item->values[1] = value;
  list[1]->items[1] = item;
  list[1]->text2 = static_cast<char*>(alloc(3));
  DestinationNode node{};
  node.subscribers = list;
  EXPECT_EQ(FirstDestinationLocation(&node), nullptr);  // first record has no items
  std::swap(list[0], list[1]);
  EXPECT_EQ(FirstDestinationLocation(&node), nullptr);  // no item of kind 7
  FreeSubscriberList(workPool_, list);
  EXPECT_EQ(standin::PoolLiveBlocks(workPool_), 0u);
}

}  // namespace
}  // namespace zor::testing
