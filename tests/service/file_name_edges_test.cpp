// Names of files at their edges, through pubsvc, pubobj and pubhtml loaded
// by name, as a COM client of a session meets them: a file reference (name
// type 0) shorter than a reference or padded past its 8 characters with the
// session's blank (0x40 in CP037 and CP1047), a body name of nothing but
// the session's blanks, given by the client or by a stored package; and
// files whose reads fail, in the host's file services and in the host's
// stream. The charset sniffer, the HTML entry's opens and the package
// description in the event each meet the names.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "package/records.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/stream_objects.h"
#include "platform/host/tasks.h"
#include "platform/host/values.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/events/xml_check.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;
namespace rp = result_package_methods;
namespace he = html_entry_methods;

constexpr const char* kNone = nullptr;

// The sessions whose blanks differ: the space, and 0x40.
const SessionCharset kBlankSessions[] = {{"Latin1", "ISO-8859-1"}, {"Cp037", "CP037"}, {"Cp1047", "CP1047"}};

// A page declaring its charset in its head, past the first 16 bytes.
std::string Declaring(const std::string& charset) {
  return "<html><head><title>a page of the package</title><meta charset=\"" + charset +
         "\"></head><body>x</body></html>";
}

std::string Field(const std::string& key, const std::string& value) {
  return key + " " + std::to_string(value.size()) + ":" + value + "\n";
}

// A COM client of the session: its packages, their entries and their sends
// to the one subscriber of channel C1; every text it hands over is the
// session's.
class SessionClientTest : public ServiceModuleTest {
 protected:
  void Start(const char* charset) {
    charset_ = charset;
    standin::SetSessionCharset(host(), charset);
    OneQueueSubscriber([this](const std::string& text) { return S(text); });
  }
  void TearDown() override {
    for (void* object : held_) Release(object);
    ServiceModuleTest::TearDown();
  }

  // A UTF-8 text in the session's characters.
  std::string S(const std::string& utf8) const { return TextInCharset(utf8, charset_); }
  // n of the session's blanks.
  std::string Blanks(size_t n) const { return std::string(n, S(" ")[0]); }
  // The session's text as UTF-8.
  std::string Utf8(const std::string& text) const {
    std::string utf8;
    return Recode(text, charset_, "UTF-8", &utf8) ? utf8 : "<undecodable>";
  }
  // A file in the test's directory: its path on the machine.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = archive_ / "files" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string SessionPath(const std::string& machine) const { return SessionPathInCharset(machine, charset_); }
  // Deassigns a reference (ASCII) as the host does, named in the session's characters.
  void Deassign(const std::string& reference) {
    const std::string name = S(reference) + Blanks(reference.size() < 8 ? 8 - reference.size() : 0);
    EXPECT_EQ(standin::DeassignFileRef(host(), name.c_str(), nullptr), 0u) << reference;
  }

  // An object handed out to the test, released when it ends.
  void* Hold(void* object) { return held_.emplace_back(object); }
  // A new package of the service.
  InstanceHandle* Create() {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, S("A package").c_str(), "", static_cast<ValueArray*>(nullptr), &package),
              0u);
    return package != nullptr ? PackageOf(Hold(package)) : nullptr;
  }
  // The stored package in dir, browsed through the archive transport.
  InstanceHandle* Browse(const std::string& dir) {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kBrowseResultPackage, S("ARCHIVE").c_str(), SessionPath(dir).c_str(),
                      static_cast<ValueArray*>(nullptr), &package),
              0u);
    return package != nullptr ? PackageOf(Hold(package)) : nullptr;
  }
  void* Entry(InstanceHandle* package, int64_t index) {
    void* entry = nullptr;
    EXPECT_EQ(Call(package, rp::kGetEntry, index, &entry), 0u);
    return entry != nullptr ? Hold(entry) : nullptr;
  }
  // An HTML entry whose body and frame are named (type, name) and whose
  // other parts are none.
  StatusCode AddHtml(InstanceHandle* package, int64_t bodyType, const std::string& body, int64_t frameType,
                     const std::string& frame, void** entry = nullptr) {
    void* made = nullptr;
    const StatusCode status =
        Call(package, rp::kAddHTMLEntry, S("pages").c_str(), kNone, bodyType, body.c_str(), S("body.htm").c_str(),
             frameType, frame.empty() ? kNone : frame.c_str(), frame.empty() ? kNone : S("frame.htm").c_str(),
             int64_t{1}, kNone, kNone, int64_t{1}, kNone, kNone, S("utf-8").c_str(), &made);
    if (made != nullptr) Hold(made);
    if (entry != nullptr) *entry = made;
    return status;
  }
  StatusCode AddFile(InstanceHandle* package, int64_t type, const std::string& name) {
    void* made = nullptr;
    const StatusCode status = Call(package, rp::kAddFileEntry, S("notes").c_str(), kNone, type, name.c_str(),
                                   uint8_t{1}, S("text/plain").c_str(), &made);
    if (made != nullptr) Hold(made);
    return status;
  }
  StatusCode Copy(InstanceHandle* package, void* entry) {
    void* made = nullptr;
    const StatusCode status = Call(package, rp::kAddEntry, entry, &made);
    if (made != nullptr) Hold(made);
    return status;
  }

  // A body listing: its status, URLs and encodings as UTF-8.
  struct Listing {
    StatusCode status = 1;
    std::vector<std::string> urls;
    std::vector<std::string> encodings;
    bool operator==(const Listing&) const = default;
    friend void PrintTo(const Listing& l, std::ostream* os) {
      *os << "status " << std::hex << l.status << std::dec << ", urls";
      for (const std::string& u : l.urls) *os << " " << u;
      *os << ", encodings";
      for (const std::string& e : l.encodings) *os << " " << e;
    }
  };
  Listing Bodies(void* entry) {
    Listing out;
    ValueArray* url = nullptr;
    ValueArray* encoding = nullptr;
    out.status = Call(PackageOf(entry), he::kListBodyItems, &url, &encoding);
    if (out.status != 0) {
      EXPECT_EQ(url, nullptr) << "a failed listing hands out nothing";
      EXPECT_EQ(encoding, nullptr) << "a failed listing hands out nothing";
      return out;
    }
    for (const auto& row : standin::ValueArrayRows(url)) out.urls.push_back(Utf8(row.at(0)));
    for (const auto& row : standin::ValueArrayRows(encoding)) out.encodings.push_back(Utf8(row.at(0)));
    DestroyArray(url, 1);
    DestroyArray(encoding, 1);
    return out;
  }
  // Opens a part of an HTML entry for reading (OpenFrame, or OpenBodyItem
  // 0): the status and the stream's bytes, nullopt when a read of the
  // stream fails. The stream is released.
  StatusCode Open(void* entry, bool frame, std::optional<std::string>* bytes) {
    void* stream = nullptr;
    const StatusCode status = frame ? Call(PackageOf(entry), he::kOpenFrame, int64_t{1}, kNone, &stream)
                                    : Call(PackageOf(entry), he::kOpenBodyItem, int64_t{0}, int64_t{1}, kNone, &stream);
    bytes->reset();
    if (stream != nullptr) {
      *bytes = standin::ReadBinaryStream(static_cast<InterfaceInstance*>(stream), ctx());
      Release(stream);
    }
    return status;
  }

  // Sends the package to the subscribers of C1; the event it sent, if any, is kept.
  StatusCode Send(InstanceHandle* package) {
    const size_t before = Calls("ZOREPUBQ", "Publish").size();
    PackageRecord* record = nullptr;
    EXPECT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
    ValueArray* destinations = List({S("C1")});
    const StatusCode status = Service(ps::kSendIt, record, S("TO_SUBSCRIBERS").c_str(),
                                      static_cast<ValueArray*>(nullptr), destinations, static_cast<void**>(nullptr));
    DestroyArray(destinations, 1);
    const auto events = Calls("ZOREPUBQ", "Publish");
    event_ = events.size() > before ? events.back().document : std::string();
    return status;
  }
  // A text the last event shows of its package's entries.
  std::string Shown(const std::string& path) {
    XmlCheck x(event_);
    return x.parsed() ? x.Text("/e:Event/e:Body/p:Package/p:Entries/" + path) : "<no event>";
  }
  // Sends the package: its event describes the body of its first entry
  // (HTML) and the file of its second by these paths; no file is left open.
  void ExpectSentNaming(InstanceHandle* package, const std::string& body, const std::string& file) {
    EXPECT_EQ(Send(package), 0u);
    EXPECT_EQ(Shown("p:Entry[1]/p:HTML[@p:type='body']/@p:name"), body);
    EXPECT_EQ(Shown("p:Entry[2]/p:File/@p:name"), file);
    EXPECT_EQ(standin::OpenFiles(host()), 0);
  }
  double Counted(const std::string& path) {
    XmlCheck x(event_);
    return x.parsed() ? x.Number("count(/e:Event/e:Body/p:Package/p:Entries/" + path + ")") : -1;
  }

  const char* charset_ = "ISO-8859-1";

 private:
  std::vector<void*> held_;
  std::string event_;
};

// The forms a host gives an 8-character file reference in: shorter than 8,
// and padded past 8 with the session's blank (a fixed-width variable).
struct ReferenceForm {
  const char* what;
  const char* page;   // the reference of the page (ASCII)
  const char* notes;  // the reference of the text file (ASCII)
  size_t padding;     // the session's blanks after each
};
const ReferenceForm kReferenceForms[] = {
    {"shorter than 8", "PAGE", "NOTES", 0},
    {"8 characters padded past 8", "PAGEREF8", "NOTESREF", 4},
    {"shorter than 8, padded past 8", "PAGE", "NOTES", 9},
};

class SessionFileNamesTest : public SessionClientTest, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  void SetUp() override {
    SessionClientTest::SetUp();
    Start(GetParam().charset);
  }
  // Runs `check` for each form of reference, the page's and the notes'
  // references assigned to those files meanwhile.
  template <typename Check>
  void WithEachReferenceForm(const std::string& page, const std::string& notes, Check check) {
    for (const ReferenceForm& form : kReferenceForms) {
      SCOPED_TRACE(form.what);
      standin::AssignFileRef(host(), form.page, page);
      standin::AssignFileRef(host(), form.notes, notes);
      check(form);
      Deassign(form.page);
      Deassign(form.notes);
    }
  }
};


// A client names the body of an HTML entry and a text file by references
// (type 0) the host assigned: the sniffer reads the page the reference
// names, and the event's package description names both files by their
// paths, whatever the form of the reference.
TEST_P(SessionFileNamesTest, TheClientsFileReferencesNameTheirFiles) {
  const std::string page = Write("page.htm", Declaring("windows-1252"));
  const std::string notes = Write("notes.txt", "some notes\n");
  WithEachReferenceForm(page, notes, [&](const ReferenceForm& form) {
    InstanceHandle* package = Create();
    ASSERT_NE(package, nullptr);
    void* html = nullptr;
    ASSERT_EQ(AddHtml(package, 0, S(form.page) + Blanks(form.padding), 1, "", &html), 0u);
    ASSERT_EQ(AddFile(package, 0, S(form.notes) + Blanks(form.padding)), 0u);
    EXPECT_EQ(Bodies(html), (Listing{0, {"body.htm"}, {"windows-1252"}}));
    ExpectSentNaming(package, page, notes);
  });
}

// A stored package keeps a reference as the host handed it, padding
// included: the browsed entry's body is sniffed and opened through it, and
// copied into a new package the body and the text file are described by
// the paths their references name.
TEST_P(SessionFileNamesTest, AStoresFileReferencesNameTheirFilesAsTheHostPaddedThem) {
  const std::string page = Write("page.htm", Declaring("windows-1252"));
  const std::string notes = Write("notes.txt", "some notes\n");
  int round = 0;
  WithEachReferenceForm(page, notes, [&](const ReferenceForm& form) {
    const std::string stored = StorePackage(
        "stored-" + std::to_string(++round),
        Field("description", S("Stored")) + Field("entry", "2") + Field("description", S("pages")) +
            Field("body", "") + Field("body.name", S(form.page) + Blanks(form.padding)) +
            Field("body.kind", std::to_string(kNameKindFileRef)) + Field("body.url", S("body.htm")) +
            Field("entry", "4") + Field("description", S("notes")) +
            Field("name", S(form.notes) + Blanks(form.padding)) + Field("kind", std::to_string(kNameKindFileRef)));
    InstanceHandle* browsed = Browse(stored);
    ASSERT_NE(browsed, nullptr);
    void* html = Entry(browsed, 0);
    void* file = Entry(browsed, 1);
    ASSERT_NE(html, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Bodies(html), (Listing{0, {"body.htm"}, {"windows-1252"}}));
    std::optional<std::string> bytes;
    EXPECT_EQ(Open(html, false, &bytes), 0u);
    EXPECT_EQ(bytes, Declaring("windows-1252"));

    InstanceHandle* package = Create();
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(Copy(package, html), 0u);
    ASSERT_EQ(Copy(package, file), 0u);
    ExpectSentNaming(package, page, notes);
  });
}

// A body name of nothing but the session's blanks names no body, by path
// (type 1) or by reference (type 0): the entry lists no body item and its
// description has none; the frame beside it is described.
TEST_P(SessionFileNamesTest, ABodyNameOfOnlyTheSessionsBlanksIsNoBody) {
  const std::string frame = Write("frame.htm", Declaring("utf-8"));
  for (int64_t type : {1, 0}) {
    SCOPED_TRACE(type);
    InstanceHandle* package = Create();
    ASSERT_NE(package, nullptr);
    void* html = nullptr;
    ASSERT_EQ(AddHtml(package, type, Blanks(8), 1, SessionPath(frame), &html), 0u);
    EXPECT_EQ(Bodies(html), (Listing{0, {}, {}}));
    EXPECT_EQ(Send(package), 0u);
    EXPECT_EQ(Counted("p:Entry[1]/p:HTML[@p:type='body']"), 0);
    EXPECT_EQ(Shown("p:Entry[1]/p:HTML[@p:type='frame']/@p:name"), frame);
  }
}

// A stored body whose name is nothing but the session's blanks has no name:
// it is listed with its URL, unsniffed, and opened through the file its
// transport assigns, never as a path of blanks.
TEST_P(SessionFileNamesTest, AStoredBodyNamedByBlanksIsReachedThroughItsTransport) {
  const std::string body = Write("body.htm", Declaring("windows-1252"));
  standin::AssignFileRef(host(), "BODYREF", body);
  standin::ModuleRecorder::Get().AssignEntryFiles("ZORRETAR", S("BODYREF"));
  const std::string stored =
      StorePackage("stored", Field("description", S("Stored")) + Field("entry", "2") + Field("description", S("pages")) +
                                 Field("body", "") + Field("body.name", Blanks(6)) +
                                 Field("body.kind", std::to_string(kNameKindPath)) + Field("body.url", S("body.htm")));
  InstanceHandle* browsed = Browse(stored);
  ASSERT_NE(browsed, nullptr);
  void* html = Entry(browsed, 0);
  ASSERT_NE(html, nullptr);
  const Listing listed = Bodies(html);
  EXPECT_EQ(listed.status, 0u);
  EXPECT_EQ(listed.urls, std::vector<std::string>{"body.htm"});
  EXPECT_NE(listed.encodings, std::vector<std::string>{"windows-1252"}) << "the body is not sniffed by its name";
  std::optional<std::string> bytes;
  EXPECT_EQ(Open(html, false, &bytes), 0u);
  EXPECT_EQ(bytes, Declaring("windows-1252"));
  EXPECT_EQ(Calls("ZORRETAR", "AssignEntryFile").size(), 1u);
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  Deassign("BODYREF");
}

// Copied into a new package, a stored body without a name (empty, or only
// the session's blanks) has no file its package can reach: by path or by
// reference, the copy is sent to subscribers and to the archive like an
// entry without a body, its frame sniffed and described, and nothing is
// posted or left open.
TEST_P(SessionFileNamesTest, ACopyOfAStoredBodyWithoutANameIsSentWithoutABody) {
  const std::string frame = Write("frame.htm", Declaring("utf-8"));
  int round = 0;
  for (const std::string& name : {std::string(), Blanks(6)}) {
    for (uint32_t kind : {kNameKindPath, kNameKindFileRef}) {
      SCOPED_TRACE("name of " + std::to_string(name.size()) + " blanks, kind " + std::to_string(kind));
      const std::string stored = StorePackage(
          "stored-" + std::to_string(++round),
          Field("description", S("Stored")) + Field("entry", "2") + Field("description", S("pages")) +
              Field("frame.name", SessionPath(frame)) + Field("frame.kind", std::to_string(kNameKindPath)) +
              Field("frame.url", S("frame.htm")) + Field("body", "") + Field("body.name", name) +
              Field("body.kind", std::to_string(kind)) + Field("body.url", S("body.htm")));
      InstanceHandle* browsed = Browse(stored);
      ASSERT_NE(browsed, nullptr);
      void* html = Entry(browsed, 0);
      ASSERT_NE(html, nullptr);
      InstanceHandle* package = Create();
      ASSERT_NE(package, nullptr);
      ASSERT_EQ(Copy(package, html), 0u);
      const size_t posted = standin::PostedStatuses(host()).size();
      EXPECT_EQ(Send(package), 0u);
      EXPECT_EQ(standin::PostedStatuses(host()).size(), posted) << "nothing is posted";
      EXPECT_EQ(Counted("p:Entry[1]/p:HTML[@p:type='body']"), 0);
      EXPECT_EQ(Shown("p:Entry[1]/p:HTML[@p:type='frame']/@p:name"), frame);

      // To a transport too: the archive takes the copy.
      PackageRecord* record = nullptr;
      ASSERT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
      const fs::path out = archive_ / ("out-" + std::to_string(round));
      fs::create_directories(out);
      ValueArray* properties = Strings({{S("ARCHIVE_PATH"), SessionPath(out.string())}});
      const size_t archived = Calls("ZORPUBAR", "Publish").size();
      EXPECT_EQ(Service(ps::kSendIt, record, S("TO_ARCHIVE").c_str(), properties, static_cast<ValueArray*>(nullptr),
                        static_cast<void**>(nullptr)),
                0u);
      DestroyArray(properties);
      EXPECT_EQ(Calls("ZORPUBAR", "Publish").size(), archived + 1);
      EXPECT_EQ(standin::PostedStatuses(host()).size(), posted) << "nothing is posted";
      EXPECT_EQ(standin::OpenFiles(host()), 0);
      EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionFileNamesTest, ::testing::ValuesIn(kBlankSessions), SessionLabel());

// Files whose reads fail, in a session of UTF-8.
class FileReadsTest : public SessionClientTest {
 protected:
  void SetUp() override {
    SessionClientTest::SetUp();
    Start("UTF-8");
  }
};

// A body whose read fails, every time (a read the system fails:
// /proc/self/mem at offset 0) or part-way (the second record of the page,
// after the sniffer carried the first), through the file's table and
// through its stream table alone: the listing answers the read's status,
// the send fails and posts it, nothing is handed out or published, and no
// file or reference is left open.
TEST_F(FileReadsTest, ABodyWhoseReadFailsIsNeitherListedNorSent) {
  constexpr StatusCode kScripted = 0x80FF0A03u;
  const std::string page = Write("page.htm", Declaring("windows-1252"));
  standin::SetFileRecordLength(host(), page, 16);
  struct Case {
    const char* what;
    std::string path;
    StatusCode status;
  };
  const Case cases[] = {
      {"the system fails every read", "/proc/self/mem", standin::kStatusFileReadFailed},
      {"the second read fails", page, kScripted},
  };
  for (bool streamTableOnly : {false, true}) {
    standin::SetFileStreamTableOnly(host(), streamTableOnly);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (streamTableOnly ? ", stream table only" : ", file table"));
      InstanceHandle* package = Create();
      ASSERT_NE(package, nullptr);
      void* html = nullptr;
      ASSERT_EQ(AddHtml(package, 1, c.path, 1, "", &html), 0u);
      const auto failSecondRead = [&] {
        if (c.status == kScripted)
          standin::SetFileServiceFailureAt(host(), "read", standin::FileServiceCalls(host(), "read") + 2, kScripted);
      };
      failSecondRead();
      EXPECT_EQ(Bodies(html).status, c.status);
      failSecondRead();
      const size_t posted = standin::PostedStatuses(host()).size();
      const size_t published = Calls("ZOREPUBQ", "Publish").size();
      EXPECT_EQ(Send(package), kStatusPublishFailed);
      const std::vector<StatusCode> after = standin::PostedStatuses(host());
      EXPECT_EQ(std::vector<StatusCode>(after.begin() + static_cast<std::ptrdiff_t>(std::min(posted, after.size())),
                                        after.end()),
                std::vector<StatusCode>{c.status})
          << "the cause is posted";
      EXPECT_EQ(Calls("ZOREPUBQ", "Publish").size(), published) << "nothing is published";
      EXPECT_EQ(standin::OpenFiles(host()), 0);
      EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
      standin::SetFileServiceFailureAt(host(), "read", 0, 0);
    }
  }
}

// A frame whose charset its store gives is opened without being read; a
// read of the stream that then fails answers the stream's status rather
// than an empty file, and the entry's other parts still open and read.
TEST_F(FileReadsTest, AStreamWhoseReadFailsAnswersAStatus) {
  const std::string body = Write("body.htm", Declaring("utf-8"));
  const std::string stored = StorePackage(
      "stored", Field("description", "Stored") + Field("entry", "2") + Field("description", "pages") +
                    Field("frame.name", "/proc/self/mem") + Field("frame.kind", std::to_string(kNameKindPath)) +
                    Field("frame.url", "frame.htm") + Field("frame.charset", "utf-8") + Field("body", "") +
                    Field("body.name", body) + Field("body.kind", std::to_string(kNameKindPath)) +
                    Field("body.url", "body.htm"));
  InstanceHandle* browsed = Browse(stored);
  ASSERT_NE(browsed, nullptr);
  void* html = Entry(browsed, 0);
  ASSERT_NE(html, nullptr);
  std::optional<std::string> bytes = "";
  EXPECT_EQ(Open(html, true, &bytes), 0u);
  EXPECT_EQ(bytes, std::nullopt) << "a failed read is no empty file";
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  EXPECT_EQ(Open(html, false, &bytes), 0u);
  EXPECT_EQ(bytes, Declaring("utf-8"));
}

}  // namespace
}  // namespace zor::testing
