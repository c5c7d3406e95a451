// The full event document of an EventRecord: the Header's elements, the
// properties, a Body read from a file, what goes into the record's memory
// stream, and how the writing ends when something fails.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/extensions.h"
#include "platform/host/files.h"
#include "platform/host/streams.h"
#include "publish/event_record.h"
#include "tests/events/writer_fixture.h"

namespace zor::testing {
namespace {

// 1 January 1961, 01:01:01 (1960 has 366 days).
constexpr char kSentAtText[] = "01JAN1961:01:01:01";

class EventXmlTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    standin::SetDateTimeNow(host(), kSentAt);
    record_ = static_cast<EventRecord*>(HostAllocate(pool(), sizeof(EventRecord), 2));
  }
  void TearDown() override {
    if (record_ != nullptr) EventRecordFree(pool(), record_);
    WriterTest::TearDown();
  }

  // Replaces the record by a new one that holds only its name.
  void Renew(const std::string& name) {
    EventRecordFree(pool(), record_);
    record_ = static_cast<EventRecord*>(HostAllocate(pool(), sizeof(EventRecord), 2));
    Set(&record_->name, &record_->nameLength, name);
  }
  // A text the record owns, freed by EventRecordFree with its length.
  void Set(char** field, int32_t* length, const std::string& text) {
    *field = static_cast<char*>(HostAllocate(pool(), static_cast<int64_t>(text.size()), 0));
    std::memcpy(*field, text.data(), text.size());
    *length = static_cast<int32_t>(text.size());
  }
  // NUL-terminated property texts; a null pointer stands for a missing one.
  void SetProperties(const std::vector<const char*>& names, const std::vector<const char*>& values) {
    auto array = [this](const std::vector<const char*>& texts) {
      auto** a = static_cast<char**>(HostAllocate(pool(), static_cast<int64_t>(texts.size()) * 8, 2));
      for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == nullptr) continue;
        size_t n = std::strlen(texts[i]) + 1;
        a[i] = static_cast<char*>(HostAllocate(pool(), static_cast<int64_t>(n), 0));
        std::memcpy(a[i], texts[i], n);
      }
      return a;
    };
    record_->propertyNames = array(names);
    record_->propertyValues = array(values);
    record_->propertyCount = static_cast<int32_t>(names.size());
  }
  std::string Document() const {
    if (record_->stream == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(record_->stream->data),
                       static_cast<size_t>(record_->streamBytes));
  }

  EventRecord* record_ = nullptr;
};

// With only a name set, the Event holds exactly two children, Header and Body. The Header holds
// exactly Version and SentAt, and the Body is empty. The other checks cover the stream length, the
// buffer and the open extension objects.
TEST_F(EventXmlTest, NameOnlyGivesHeaderWithVersionAndSentAtAndAnEmptyBody) {
  Set(&record_->name, &record_->nameLength, "Ev1");
  ASSERT_EQ(WriteEventXml(record_, pool()), 0u);
  XmlCheck x(Document());
  ASSERT_TRUE(x.parsed()) << Document();
  EXPECT_EQ(x.Text("name(/*)"), "zor-event:Event");
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "Ev1");
  EXPECT_EQ(x.Text("count(/e:Event/*)"), "2");
  EXPECT_EQ(x.Text("local-name(/e:Event/*[1])"), "Header");
  EXPECT_EQ(x.Number("count(/e:Event/e:Header/*)"), 2);
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Version"), "1.0");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:SentAt"), kSentAtText);
  EXPECT_EQ(x.Number("count(/e:Event/e:Body/node())"), 0);
  // Document() reads streamBytes bytes, so this ties the recorded count to what the parse above
  // accepted.
  EXPECT_EQ(record_->streamBytes, static_cast<int32_t>(Document().size()));
  EXPECT_EQ(record_->bufferSize, kEventBufferSize);
  ASSERT_NE(record_->buffer, nullptr);
  // Only the first and last bytes of the kEventBufferSize buffer are checked, and both must read
  // zero.
  EXPECT_EQ(record_->buffer[0], 0);
  EXPECT_EQ(record_->buffer[kEventBufferSize - 1], 0);
  // No extension object the writer opened may stay open after a successful write.
  EXPECT_EQ(standin::OpenExtensionObjects(host()), 0);
}

// The event's name is a user's text (a channel, for a package's event):
// a byte XML cannot carry is replaced and a message names the attribute,
// so the event is still written.
TEST_F(EventXmlTest, ANameXmlCannotCarryIsWrittenWithItsBytesReplaced) {
  Set(&record_->name, &record_->nameLength, "Ev\x01" "Sa\x9Ales");
  host().ClearMessages();
  ASSERT_EQ(WriteEventXml(record_, pool()), 0u);
  XmlCheck x(Document());
  ASSERT_TRUE(x.parsed()) << Document();
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "Ev?Sa?les");
  ASSERT_EQ(host().Messages().size(), 1u);
  // Exactly one message is issued, number 353, and its only argument is the attribute's name. The
  // package tests expect the same number for the same kind of replacement.
  EXPECT_EQ(host().Messages()[0].number, 353u);
  EXPECT_EQ(host().Messages()[0].args, std::vector<std::string>{"name"});
}

TEST_F(EventXmlTest, HeaderElementsFollowTheRecordInOrder) {
  standin::SetSessionCharset(host(), "ISO-8859-1");
  Set(&record_->name, &record_->nameLength, "caf\xE9");
  Set(&record_->identity, &record_->identityLength, "sender");
  Set(&record_->priority, &record_->priorityLength, "high");
  Set(&record_->password, &record_->passwordLength, "pw");  // no user name
  Set(&record_->domain, &record_->domainLength, "dom");
  Set(&record_->sentFrom, &record_->sentFromLength, "host1");
  record_->response = kResponseResult;
  SetProperties({"First", "Second", "Third"}, {"1", nullptr, "\xE9t\xE9"});
  ASSERT_EQ(WriteEventXml(record_, pool()), 0u);
  XmlCheck x(Document());
  ASSERT_TRUE(x.parsed()) << Document();
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "caf\xC3\xA9");
  std::string order;
  for (int i = 1; i <= static_cast<int>(x.Number("count(/e:Event/e:Header/*)")); ++i) {
    order += x.Text("local-name(/e:Event/e:Header/*[" + std::to_string(i) + "])") + " ";
  }
  // The Header's order is fixed by the writer and does not follow the order of the Set calls
  // above.
  EXPECT_EQ(order, "Version SentAt Identity Priority Credentials SentFrom Response Properties ");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Identity"), "sender");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Priority"), "high");
  EXPECT_EQ(x.AttributeNames("/e:Event/e:Header/e:Credentials"), "password domain");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Credentials/@e:password"), "pw");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Credentials/@e:domain"), "dom");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:SentFrom"), "host1");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Response/@e:type"), "result");
  // Properties: elements of their own names, in no namespace.
  EXPECT_EQ(x.Number("count(/e:Event/e:Header/e:Properties/*)"), 3);
  // Property elements are in no namespace, so their XPath steps carry no prefix.
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Properties/First"), "1");
  EXPECT_EQ(x.Number("count(/e:Event/e:Header/e:Properties/Second)"), 1);
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Properties/Second"), "");
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Properties/Third"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(x.Text("local-name(/e:Event/e:Header/e:Properties/*[2])"), "Second");
}

TEST_F(EventXmlTest, ResponseTypes) {
  struct Case {
    uint32_t response;
    int elements;
    const char* type;
  };
  // kResponseResult and kResponseAck give a Response element typed "result" and "ack". 0x30000000
  // gives a Response element with no attribute, and 0 gives no Response element at all.
  const Case cases[] = {{kResponseResult, 1, "result"}, {kResponseAck, 1, "ack"}, {0x30000000u, 1, ""}, {0, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // Renew frees the previous case's record, so each case starts from a record that holds only
    // its name.
    Renew("R");
    Set(&record_->user, &record_->userLength, "alice");
    record_->response = c.response;
    ASSERT_EQ(WriteEventXml(record_, pool()), 0u);
    XmlCheck x(Document());
    EXPECT_EQ(x.Number("count(//e:Response)"), c.elements);
    EXPECT_EQ(x.Number("count(//e:Response/@*)"), *c.type != '\0' ? 1 : 0);
    EXPECT_EQ(x.Text("//e:Response/@e:type"), c.type);
    // A user set without a password gives Credentials with a single attribute, called name.
    EXPECT_EQ(x.AttributeNames("//e:Credentials"), "name");
  }
}

TEST_F(EventXmlTest, BodyIsReadFromTheNamedFile) {
  // Longer than one record of the reader, so it comes in pieces.
  std::string items;
  for (int i = 0; i < 200; ++i) items += "<item n=\"" + std::to_string(i) + "\">value</item>";
  const std::string path = File("body.xml", "<?xml version=\"1.0\"?>\n<Payload xmlns=\"urn:p\">" + items + "</Payload>");
  // BODYREF points at the same file, so both cases must read the same 200-item Payload.
  AssignRef("BODYREF", path);
  struct Case {
    const char* name;
    std::string file;
    uint32_t kind;
  };
  // bodyFileKind decides whether bodyFile is read as a path or as a file reference name.
  const Case cases[] = {{"by path", path, kNameKindPath}, {"by reference", "BODYREF", kNameKindFileRef}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew("B");
    Set(&record_->bodyFile, &record_->bodyFileLength, c.file);
    record_->bodyFileKind = c.kind;
    ASSERT_EQ(WriteEventXml(record_, pool()), 0u);
    XmlCheck x(Document());
    ASSERT_TRUE(x.parsed());
    EXPECT_EQ(x.Text("namespace-uri(/e:Event/e:Body/*)"), "urn:p");
    EXPECT_EQ(x.Number("count(/e:Event/e:Body/*/*)"), 200);
    // The body file is closed again after each write.
    EXPECT_EQ(standin::OpenFiles(host()), 0);
  }
  // The reference assigned for the path is released again.
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"BODYREF "});
}

// A body file reference name longer than a reference is refused, not cut:
// cut to 8 bytes it would name another assigned reference, whose file
// would become the body. Trailing blanks are no part of the name.
TEST_F(EventXmlTest, BodyFileReferenceNamesLongerThanAReferenceAreRefused) {
  // BODYREF1 is exactly eight bytes long, which is the name a cut would reach.
  AssignRef("BODYREF1", File("other.xml", "<Other/>"));
  struct Case {
    const char* name;
    StatusCode status;
  };
  // "BODYREF1.XML" (12 bytes) and "BODYREF19" (9 bytes) are refused. "BODYREF1   " (11 bytes)
  // trims to the 8-byte BODYREF1 and is accepted, so its body is other.xml's Other element.
  for (const Case& c : {Case{"BODYREF1.XML", kStatusReferenceTooLong}, Case{"BODYREF19", kStatusReferenceTooLong},
                        Case{"BODYREF1   ", 0u}}) {
    SCOPED_TRACE(c.name);
    Renew("B");
    Set(&record_->bodyFile, &record_->bodyFileLength, c.name);
    record_->bodyFileKind = kNameKindFileRef;
    EXPECT_EQ(WriteEventXml(record_, pool()), c.status);
    if (c.status == 0u) {
      XmlCheck x(Document());
      EXPECT_EQ(x.Text("local-name(/e:Event/e:Body/*)"), "Other");
    } else {
      // After a refusal the record has no buffer.
      EXPECT_EQ(record_->buffer, nullptr);
    }
    EXPECT_EQ(standin::OpenFiles(host()), 0);
  }
  // Only the reference this test assigned stays assigned. The writer leaves none of its own
  // behind.
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"BODYREF1"});
}

TEST_F(EventXmlTest, BodyFileFailures) {
  // A document type declaration that defines an entity is refused as a body, even though the
  // document itself is well-formed.
  const std::string doctype = File("doctype.xml", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
  const std::string broken = File("broken.xml", "<a><b></a>");
  struct Case {
    const char* name;
    std::string file;
    StatusCode status;
  };
  const Case cases[] = {
      {"a file that is not there", (dir_ / "missing.xml").string(), kStatusBodyFile},
      {"a document type declaration", doctype, kStatusBodyFile},
      {"not well-formed", broken, kStatusBodyFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew("B");
    Set(&record_->bodyFile, &record_->bodyFileLength, c.file);
    record_->bodyFileKind = kNameKindPath;
    host().ClearMessages();
    EXPECT_EQ(WriteEventXml(record_, pool()), c.status);
    EXPECT_FALSE(host().Messages().empty());  // the cause is issued
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    // A failed read must release any reference it assigned for the path and close its file, just
    // as a successful read does.
    EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    EXPECT_EQ(record_->buffer, nullptr);
  }
}

TEST_F(EventXmlTest, FailuresEndTheWritingWithAStatus) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    StatusCode status;
  };
  // The property-name cases show that a name XML cannot use ends the writing with
  // kStatusBadXmlName. The package writer's name/value pairs behave differently: a bad name there
  // is only left out. A failing stream write ends with kStatusXmlWrite, not with the stream's own
  // status.
  const Case cases[] = {
      {"no XML service", [this] { standin::SetExtensionLoadable(host(), u"kqexml", false); }, kStatusServiceNotHad},
      {"an operation that reports its status",
       [this] { standin::FailExtensionOperation(host(), "XmlTextCreate", 1); }, standin::kStatusXmlRefused},
      {"an operation that reports nothing",
       [this] { standin::FailExtensionOperation(host(), "XmlChildAppend", 3, false); }, kStatusServiceNotHad},
      {"a property name that would declare a namespace", [this] { SetProperties({"xmlns"}, {"urn:x"}); },
       kStatusBadXmlName},
      {"a prefixed property name", [this] { SetProperties({"a:b"}, {"1"}); }, kStatusBadXmlName},
      {"a missing property name", [this] { SetProperties({nullptr}, {"1"}); }, kStatusBadXmlName},
      {"a property name that is not UTF-8", [this] { SetProperties({"N\xC3"}, {"1"}); }, kStatusBadXmlName},
      {"the memory stream cannot be written",
       [this] { standin::FailStream(host(), "write", standin::kStatusStreamFailed); }, standin::kStatusXmlWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew("F");
    c.arrange();
    EXPECT_EQ(WriteEventXml(record_, pool()), c.status);
    EXPECT_EQ(record_->buffer, nullptr);
    EXPECT_EQ(standin::OpenExtensionObjects(host()), 0);
    // Each case's fault is undone after the case, so the next case runs against working services
    // and a writable stream.
    standin::SetExtensionLoadable(host(), u"kqexml", true);
    standin::ClearExtensionFailures(host());
    standin::FailStream(host(), "write", 0);
  }
}

TEST_F(EventXmlTest, StreamWriterCountsAndReportsHostFailures) {
  // A zeroed block with only its record set is enough for XmlStreamWrite.
  XmlWriterBlock block{};
  block.record = record_;
  EXPECT_EQ(XmlStreamWrite(&block, reinterpret_cast<const uint8_t*>("abc"), 0), 0u);
  ASSERT_NE(record_->stream, nullptr);  // made on the first call, even of 0 bytes
  EXPECT_EQ(record_->streamBytes, 0);
  EXPECT_EQ(XmlStreamWrite(&block, reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
  EXPECT_EQ(XmlStreamWrite(&block, reinterpret_cast<const uint8_t*>("de"), 2), 0u);
  EXPECT_EQ(Document(), "abcde");
  standin::FailStream(host(), "write", standin::kStatusStreamFailed);
  // On a host failure the call returns kXmlWriteFailed and keeps the host's status in
  // block.status. The count stays at the 5 bytes already written ("abc" plus "de").
  EXPECT_EQ(XmlStreamWrite(&block, reinterpret_cast<const uint8_t*>("f"), 1), kXmlWriteFailed);
  EXPECT_EQ(block.status, standin::kStatusStreamFailed);
  EXPECT_EQ(record_->streamBytes, 5);
}

TEST_F(EventXmlTest, RecordFreeReleasesEverythingItHolds) {
  // Every text, the stream, both property arrays and the priority: the
  // counting allocator fails the test on anything left or freed wrongly.
  const size_t before = host().hostAllocator().liveBlocks();
  Set(&record_->name, &record_->nameLength, "n");
  Set(&record_->identity, &record_->identityLength, "i");
  Set(&record_->user, &record_->userLength, "u");
  Set(&record_->password, &record_->passwordLength, "p");
  Set(&record_->priority, &record_->priorityLength, "urgent");
  Set(&record_->sentFrom, &record_->sentFromLength, "s");
  Set(&record_->domain, &record_->domainLength, "d");
  Set(&record_->bodyFile, &record_->bodyFileLength, "b");
  // Each array holds one null slot, so the free must skip nulls in both the names and the values.
  SetProperties({"A", nullptr}, {nullptr, "v"});
  XmlWriterBlock block{};
  block.record = record_;
  // One byte written makes the record own a stream, which EventRecordFree must also release.
  ASSERT_EQ(XmlStreamWrite(&block, reinterpret_cast<const uint8_t*>("x"), 1), 0u);
  EventRecordFree(pool(), record_);
  // With record_ null, TearDown does not free it a second time.
  record_ = nullptr;
  EXPECT_EQ(standin::OpenStreams(host()), 0);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), before - 1);
}

}  // namespace
}  // namespace zor::testing
