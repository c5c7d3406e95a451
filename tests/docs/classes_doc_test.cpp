// docs/classes.md against the classes as a COM client reaches them: every
// late-bound name of the generated tables, invoked through the stand-in's
// late-bound client with the documented number of arguments of the
// documented types, reaches the documented row of the method table; and
// the page's client code, quoted from this file, runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/host/call_service.h"
#include "platform/modules/module_recorder.h"
#include "tests/docs/doc_page.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

// ---------------------------------------------------------------- the page's includes
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/standin_host.h"
#include "platform/host/status_names.h"
#include "platform/host/status_notes.h"
#include "platform/host/tasks.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"

namespace zor::testing {
namespace {

// ---------------------------------------------------------------- quoted by the page
// The channel CLASSES in the stand-in subscriber store at the default
// address: its one subscriber takes packages on the queue class.updates.
void SetUpSubscribers() {
  zor::standin::StoreRepository store;
  zor::standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "class.updates", 0, "", ""}};  // keyword, destination
  store.channels.emplace_back("CLASSES", std::move(channel));
  zor::standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(store));
}

// A first COM client: the classes started, a package made by the service,
// a text file added, the package published to the archive directory
// `archive` and to the subscribers of the channel CLASSES. False when a
// call fails.
bool FirstClient(zor::standin::StandInHost& host, const std::u16string& notes, const std::u16string& archive) {
  using namespace zor::standin::variant;         // Text, Integer, Boolean, Texts, Missing
  zor::standin::ComponentClasses classes(host);  // PUBOBJ, PUBSVC, PUBHTML and a service
  if (classes.status() != 0) return false;       // classes.failedStep() names the step
  zor::standin::LateBoundObject service(classes.service());
  zor::VARIANT package, entry, none;
  zor::HRESULT hr = service.Invoke(0, u"CreateResultPackage", {Text(u"Class notes"), Text(u"term=autumn"), Missing()},
                                   &package);  // the result: an object the client holds (VT_DISPATCH)
  if (hr != zor::kS_OK) return false;
  auto* held = static_cast<zor::InterfaceInstance*>(package.pdispVal);
  zor::standin::LateBoundObject packageCom(held->compRef);
  hr = packageCom.Invoke(0, u"AddFileEntry",
                         {Text(u"Notes"), Text(u""), Integer(1), Text(notes.c_str()), Boolean(true), Text(u"text/plain")},
                         &entry);
  if (hr == zor::kS_OK) zor::InterfaceInstanceReleaseCall(static_cast<zor::InterfaceInstance*>(entry.pdispVal), classes.context());
  if (hr == zor::kS_OK) hr = packageCom.Invoke(0, u"Publish", {Text(u"TO_ARCHIVE"), Missing(), Texts({archive})}, &none);
  if (hr == zor::kS_OK) hr = packageCom.Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), Texts({u"CLASSES"})}, &none);
  zor::InterfaceInstanceReleaseCall(held, classes.context());  // the service ends it with itself
  return hr == zor::kS_OK;
}

// An HTML entry whose body is a numbered series of pages in `dir`:
// page.html, page1.html, page2.html, ... up to the first number without a
// file; each page's URL is the URL pattern with the same number. The
// entry's body URLs, in order, go to `urls`.
bool AddPageSeries(zor::standin::ComponentClasses& classes, zor::standin::LateBoundObject& packageCom,
                   const std::u16string& dir, std::vector<std::u16string>* urls) {
  using namespace zor::standin::variant;
  const std::u16string pattern = dir + u"/page*.html";  // a '*' in a path (bodyNameType 1)
  zor::VARIANT entry, none;
  zor::HRESULT hr = packageCom.Invoke(0, u"AddHTMLEntry",
                                      {Text(u"The class pages"), Text(u""),
                                       Integer(1), Text(pattern.c_str()), Text(u"page*.html"),  // body
                                       Integer(1), Text(u""), Text(u""),                        // frame
                                       Integer(1), Text(u""), Text(u""),                        // contents
                                       Integer(1), Text(u""), Text(u""),                        // page
                                       Text(u"")},                                             // encoding
                                      &entry);
  if (hr != zor::kS_OK) return false;
  auto* held = static_cast<zor::InterfaceInstance*>(entry.pdispVal);
  zor::standin::LateBoundObject entryCom(held->compRef);
  zor::SAFEARRAY* found = nullptr;
  zor::SAFEARRAY* encodings = nullptr;
  hr = entryCom.Invoke(0, u"ListBodyItems", {ArrayOutput(&found), ArrayOutput(&encodings)}, &none);
  for (uint32_t i = 0; hr == zor::kS_OK && found != nullptr && i < zor::SafeArrayRows(found); ++i)
    urls->push_back(*static_cast<zor::BSTR*>(zor::SafeArrayElement(found, i, 0)));
  for (zor::SAFEARRAY* array : {found, encodings})
    if (array != nullptr) zor::SafeArrayDestroy(array);
  zor::InterfaceInstanceReleaseCall(held, classes.context());
  return hr == zor::kS_OK;
}
// The descriptions of the entries of a package that a filter selects, in
// the package's order (ListEntries; an empty filter selects every entry).
zor::HRESULT ListSelected(zor::standin::LateBoundObject& packageCom, const char16_t* filter,
                          std::vector<std::u16string>* descriptions) {
  using namespace zor::standin::variant;
  zor::SAFEARRAY* kinds = nullptr;  // entry kinds: 0 nested package, 1 HTML, 3 text file, ...
  zor::SAFEARRAY* found = nullptr;
  zor::SAFEARRAY* positions = nullptr;  // for GetEntry
  zor::VARIANT none;
  const zor::HRESULT hr = packageCom.Invoke(
      0, u"ListEntries", {Text(filter), ArrayOutput(&kinds, zor::VT_I4), ArrayOutput(&found), ArrayOutput(&positions, zor::VT_I4)},
      &none);
  for (uint32_t i = 0; hr == zor::kS_OK && found != nullptr && i < zor::SafeArrayRows(found); ++i)
    descriptions->push_back(*static_cast<zor::BSTR*>(zor::SafeArrayElement(found, i, 0)));
  for (zor::SAFEARRAY* array : {kinds, found, positions})
    if (array != nullptr) zor::SafeArrayDestroy(array);
  return hr;
}

// Adds the data set WORK.CLASS to a package as a library member of type
// DATA, publishes the package to the archive directory `archive` and reads
// it back: PublishReturningPackage hands back the stored package, whose
// TransportInformation is where it is stored (to `storedAt`, which a client
// keeps); BrowseResultPackage reads it from there through the archive's
// keyword. The descriptions of the entries read back go to `descriptions`.
bool AddDataSetAndReadBack(zor::standin::ComponentClasses& classes, zor::standin::LateBoundObject& service,
                           zor::standin::LateBoundObject& packageCom, const std::u16string& archive,
                           std::u16string* storedAt, std::vector<std::u16string>* descriptions) {
  using namespace zor::standin::variant;
  zor::VARIANT entry, stored, place, browsed;
  zor::HRESULT hr = packageCom.Invoke(0, u"AddLibraryMemberEntry",
                                      {Text(u"The class"), Text(u""), Missing(),         // description, nameValues, properties
                                       Text(u"DATA"), Text(u"WORK"), Text(u"CLASS")},  // memberType, libname, member
                                      &entry);
  if (hr != zor::kS_OK) return false;
  zor::InterfaceInstanceReleaseCall(static_cast<zor::InterfaceInstance*>(entry.pdispVal), classes.context());
  hr = packageCom.Invoke(0, u"PublishReturningPackage", {Text(u"TO_ARCHIVE"), Missing(), Texts({archive})}, &stored);
  if (hr != zor::kS_OK) return false;
  auto* storedHeld = static_cast<zor::InterfaceInstance*>(stored.pdispVal);
  {
    zor::standin::LateBoundObject storedCom(storedHeld->compRef);
    hr = storedCom.Get(0, u"TransportInformation", &place);  // the stored package's directory (a BSTR)
  }
  zor::InterfaceInstanceReleaseCall(storedHeld, classes.context());
  if (hr != zor::kS_OK) return false;
  *storedAt = place.bstrVal;
  hr = service.Invoke(0, u"BrowseResultPackage", {Text(u"ARCHIVE"), place, Missing()}, &browsed);  // clears `place`
  if (hr != zor::kS_OK) return false;
  auto* browsedHeld = static_cast<zor::InterfaceInstance*>(browsed.pdispVal);
  {
    zor::standin::LateBoundObject browsedCom(browsedHeld->compRef);
    hr = ListSelected(browsedCom, u"", descriptions);
  }
  zor::InterfaceInstanceReleaseCall(browsedHeld, classes.context());
  return hr == zor::kS_OK;
}

// Nests a second package of the same service in `packageCom`: the client
// hands the package object it holds to AddEntry as an object argument
// (VT_DISPATCH), and AddEntry adds a copy of that package, as it is now, as
// a nested-package entry; the entry's object comes back.
bool NestPackage(zor::standin::ComponentClasses& classes, zor::standin::LateBoundObject& service,
                 zor::standin::LateBoundObject& packageCom) {
  using namespace zor::standin::variant;
  zor::VARIANT inner, nested;
  zor::HRESULT hr = service.Invoke(0, u"CreateResultPackage", {Text(u"Last term"), Text(u"term=summer"), Missing()},
                                   &inner);
  if (hr != zor::kS_OK) return false;
  auto* innerHeld = static_cast<zor::InterfaceInstance*>(inner.pdispVal);
  zor::VARIANT object;
  zor::VariantInit(&object);
  object.vt = zor::VT_DISPATCH;  // the object itself; the call takes no reference of the client's
  object.pdispVal = innerHeld;
  hr = packageCom.Invoke(0, u"AddEntry", {object}, &nested);
  if (hr == zor::kS_OK) zor::InterfaceInstanceReleaseCall(static_cast<zor::InterfaceInstance*>(nested.pdispVal), classes.context());
  zor::InterfaceInstanceReleaseCall(innerHeld, classes.context());
  return hr == zor::kS_OK;
}

// Why a call failed. The HRESULT of a failed member is the module's status
// itself when that is a failure (any other status comes back as E_FAIL).
// What the module told the host about it stays with the host: a status
// behind the failure posted for the task (on the stand-in PostedStatuses:
// a publish that fails with kStatusPublishFailed posts the engine's
// status), the arguments of the status's message (StatusArgumentSets,
// each argument's bytes, one of 4 bytes an integer), and messages issued to
// the host's log (Messages()). `before` is where the three stood before
// the call.
struct HostLogPosition {
  size_t posted = 0;
  size_t argumentSets = 0;
  size_t messages = 0;
};
HostLogPosition LogPosition(zor::standin::StandInHost& host) {
  return {zor::standin::PostedStatuses(host).size(), zor::standin::StatusArgumentSets(host).size(),
          host.Messages().size()};
}
std::string WhyItFailed(zor::standin::StandInHost& host, zor::HRESULT hr, HostLogPosition before) {
  std::string why = zor::standin::DescribeStatus(static_cast<zor::StatusCode>(hr));  // its row of frame/status.def
  const std::vector<zor::StatusCode> posted = zor::standin::PostedStatuses(host);
  for (size_t i = before.posted; i < posted.size(); ++i)
    why += "\n  behind it: " + zor::standin::DescribeStatus(posted[i]);
  const std::vector<std::vector<std::string>> sets = zor::standin::StatusArgumentSets(host);
  for (size_t i = before.argumentSets; i < sets.size(); ++i) {
    why += "\n  message arguments:";
    for (const std::string& a : sets[i])
      why += " \"" + (a.size() == 4 ? std::to_string(zor::standin::StatusArgumentInteger(a)) : a) + "\"";
  }
  const std::vector<zor::standin::HostMessage> messages = host.Messages();
  for (size_t i = before.messages; i < messages.size(); ++i) why += "\n  logged: " + messages[i].text;
  return why;
}
// The statuses posted for the task since `before`. Behind a failure they
// say why; after S_OK a warning among them says how a call that did its
// work ended (a Publish that went out, but not to every subscriber).
std::vector<zor::StatusCode> PostedSince(zor::standin::StandInHost& host, HostLogPosition before) {
  const std::vector<zor::StatusCode> posted = zor::standin::PostedStatuses(host);
  std::vector<zor::StatusCode> since;
  for (size_t i = before.posted; i < posted.size(); ++i) since.push_back(posted[i]);
  return since;
}
// ---------------------------------------------------------------- end of the quoted code

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class ClassesPageTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    standin::ModuleRecorder::Get().Reset();
  }
  TempDirectory dir_{"zor-classes-doc"};

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

TEST_F(ClassesPageTest, TheFirstClientPublishesToTheArchiveAndToTheSubscribers) {
  SetUpSubscribers();
  const std::string notes = Write("notes.txt", "Two pupils this term.\n");
  const std::filesystem::path archive = dir_.path() / "archive";
  std::filesystem::create_directories(archive);

  ASSERT_TRUE(FirstClient(host(), Wide(notes), Wide(archive.string())));

  int stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(archive))
    stored += e.path().filename() == "0001-notes.txt" ? 1 : 0;
  EXPECT_EQ(stored, 1) << "the archive holds the package's file";
  std::vector<std::string> queued;
  for (const auto& call : standin::ModuleRecorder::Get().Calls("ZORPUBQ"))
    if (call.slot == "Publish")
      for (const auto& target : call.targets) queued.push_back(target);
  EXPECT_EQ(queued, std::vector<std::string>{"class.updates"}) << "the channel's subscriber received the package";
}

TEST_F(ClassesPageTest, AStarInTheBodyNameAddsTheNumberedSeriesUpToTheFirstGap) {
  for (const char* name : {"page.html", "page1.html", "page2.html", "page4.html"})
    Write(name, "<html><head></head><body>a page</body></html>");
  standin::ComponentClasses classes(host());
  ASSERT_EQ(classes.status(), 0u) << classes.failedStep();
  standin::LateBoundObject service(classes.service());
  VARIANT package;
  ASSERT_EQ(service.Invoke(0, u"CreateResultPackage",
                           {standin::variant::Text(u"pages"), standin::variant::Missing(), standin::variant::Missing()},
                           &package),
            kS_OK);
  auto* held = static_cast<InterfaceInstance*>(package.pdispVal);
  std::vector<std::u16string> urls;
  {
    standin::LateBoundObject packageCom(held->compRef);
    EXPECT_TRUE(AddPageSeries(classes, packageCom, Wide(dir_.path().string()), &urls));
  }
  EXPECT_EQ(urls, (std::vector<std::u16string>{u"page.html", u"page1.html", u"page2.html"}));
  InterfaceInstanceReleaseCall(held, classes.context());
}

// The filter language of the page, over a package of a text file, an HTML
// page and a nested package; a filter that does not parse fails the call
// with the module's status as its HRESULT and a message in the host's log.
TEST_F(ClassesPageTest, FiltersSelectEntriesAndAFailedCallTellsItsStatusAndMessage) {
  using namespace standin::variant;
  const std::u16string notes = Wide(Write("notes.txt", "Two pupils this term.\n"));
  const std::u16string page = Wide(Write("page.html", "<html><head></head><body>class</body></html>"));
  standin::ComponentClasses classes(host());
  ASSERT_EQ(classes.status(), 0u) << classes.failedStep();
  standin::LateBoundObject service(classes.service());
  VARIANT package, file, html;
  ASSERT_EQ(service.Invoke(0, u"CreateResultPackage", {Text(u"Class notes"), Missing(), Missing()}, &package), kS_OK);
  auto* held = static_cast<InterfaceInstance*>(package.pdispVal);
  {
    standin::LateBoundObject packageCom(held->compRef);
    ASSERT_EQ(packageCom.Invoke(0, u"AddFileEntry",
                                {Text(u"Notes"), Text(u"kind=notes author='A. Smith'"), Integer(1), Text(notes.c_str()),
                                 Boolean(true), Text(u"text/plain")},
                                &file),
              kS_OK);
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(file.pdispVal), classes.context());
    ASSERT_EQ(packageCom.Invoke(0, u"AddHTMLEntry",
                                {Text(u"The class page"), Text(u"kind=(page notes)"), Integer(1), Text(page.c_str()),
                                 Text(u"page.html"), Integer(1), Text(u""), Text(u""), Integer(1), Text(u""), Text(u""),
                                 Integer(1), Text(u""), Text(u""), Text(u"")},
                                &html),
              kS_OK);
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(html.pdispVal), classes.context());
    ASSERT_TRUE(NestPackage(classes, service, packageCom));

    const struct {
      const char16_t* filter;
      std::vector<std::u16string> selected;
    } cases[] = {
        {u"", {u"Notes", u"The class page", u"Last term"}},
        {u"   ", {u"Notes", u"The class page", u"Last term"}},
        {u"_MIMETYPE_ = text/plain", {u"Notes"}},
        {u"_MIMETYPE_ = text/html", {}},                        // an HTML entry has no MIME type
        {u"_MIMETYPE_ != text/plain", {u"The class page"}},     // empty on an entry without one; not on a package
        {u"_description_ ? class", {u"The class page"}},        // names in any case
        {u"KIND = notes", {u"Notes"}},                          // exactly the one value
        {u"KIND ? notes", {u"Notes", u"The class page"}},       // among its values
        {u"KIND = (notes page)", {u"The class page"}},          // exactly these values
        {u"KIND != notes", {u"The class page"}},                // entries without KIND are not selected
        {u"AUTHOR = 'A. Smith'", {u"Notes"}},                   // a quoted value, compared without its quotes
        {u"TERM = summer", {u"Last term"}},                     // a nested package by its package's pairs
        {u"_DESCRIPTION_ = 'Last term'", {u"Last term"}},
        {u"_MIMETYPE_ = text/plain | KIND ? page & TERM = summer", {u"Notes"}},  // plain | (page & summer)
        {u"(_MIMETYPE_ = text/plain | KIND ? page) & TERM = summer", {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.filter, c.filter + std::char_traits<char16_t>::length(c.filter)));
      std::vector<std::u16string> descriptions;
      EXPECT_EQ(ListSelected(packageCom, c.filter, &descriptions), kS_OK);
      EXPECT_EQ(descriptions, c.selected);
    }

    HostLogPosition before = LogPosition(host());
    std::vector<std::u16string> descriptions;
    HRESULT hr = ListSelected(packageCom, u"KIND = notes AUTHOR = smith", &descriptions);
    EXPECT_EQ(hr, static_cast<HRESULT>(kFilterUnexpectedToken));
    std::string why = WhyItFailed(host(), hr, before);
    EXPECT_NE(why.find("0x801498FA kFilterUnexpectedToken"), std::string::npos) << why;
    EXPECT_NE(why.find("\"AUTHOR\""), std::string::npos) << "the token found is among the arguments: " << why;
    EXPECT_TRUE(descriptions.empty());

    before = LogPosition(host());
    VARIANT none;
    hr = packageCom.Invoke(0, u"Publish", {Text(u"TO_NOWHERE"), Missing(), Texts({u"somewhere"})}, &none);
    EXPECT_EQ(hr, static_cast<HRESULT>(kStatusPublishFailed));
    why = WhyItFailed(host(), hr, before);
    EXPECT_NE(why.find("behind it: 0x80149808"), std::string::npos) << why;
    EXPECT_NE(why.find("\"TO_NOWHERE\""), std::string::npos) << "the arguments name the unknown target: " << why;
    EXPECT_EQ(CurrentErrorInfo(), nullptr) << "the modules leave no COM error information";
  }
  InterfaceInstanceReleaseCall(held, classes.context());
}

// What S_OK from Publish TO_SUBSCRIBERS means: the package went out, or
// there was no one to send it to, and a warning, when there is one, is
// posted. COM takes several channels at once; a channel the store does not
// know reaches no one, and so does a blank one; a channel whose only
// subscriber, a queue one, failed answers S_OK with the partial-failure
// warning posted, since the queue subscriber's event went out.
TEST_F(ClassesPageTest, PublishAnswersSOkWheneverThePackageWentOutAndPostsItsWarning) {
  using namespace standin::variant;
  struct Case {
    const char* name;
    std::vector<std::u16string> channels;
    bool subscriberFails;
    std::vector<std::string> received;
    std::vector<StatusCode> posted;
    bool logged;  // messages in the host's log
  };
  const Case cases[] = {
      {"two channels", {u"CLASSES", u"PARENTS"}, false, {"class.updates", "parent.news"}, {}, false},
      {"a channel the store does not know", {u"CLASES"}, false, {}, {}, false},
      {"a blank channel", {u""}, false, {}, {}, false},
      {"the only subscriber failed", {u"CLASSES"}, true, {}, {kStatusPartialFailure}, true},
  };
  const std::u16string notes = Wide(Write("notes.txt", "Two pupils this term.\n"));
  standin::ComponentClasses classes(host());
  ASSERT_EQ(classes.status(), 0u) << classes.failedStep();
  standin::LateBoundObject service(classes.service());
  VARIANT package, file;
  ASSERT_EQ(service.Invoke(0, u"CreateResultPackage", {Text(u"Class notes"), Missing(), Missing()}, &package), kS_OK);
  auto* held = static_cast<InterfaceInstance*>(package.pdispVal);
  {
    standin::LateBoundObject packageCom(held->compRef);
    ASSERT_EQ(packageCom.Invoke(0, u"AddFileEntry",
                                {Text(u"Notes"), Text(u""), Integer(1), Text(notes.c_str()), Boolean(true),
                                 Text(u"text/plain")},
                                &file),
              kS_OK);
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(file.pdispVal), classes.context());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      standin::ModuleRecorder::Get().Reset();
      standin::StoreRepository repository;
      standin::StoreChannel classesChannel, parentsChannel;
      classesChannel.subscribers = {{"QUEUE", "class.updates", 0, "", ""}};
      parentsChannel.subscribers = {{"QUEUE", "parent.news", 0, "", ""}};
      repository.channels.emplace_back("CLASSES", std::move(classesChannel));
      repository.channels.emplace_back("PARENTS", std::move(parentsChannel));
      standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
      if (c.subscriberFails) standin::ModuleRecorder::Get().Fail("ZORPUBQ", "Publish", 0x80AB0007u);
      const HostLogPosition before = LogPosition(host());
      VARIANT none;
      EXPECT_EQ(packageCom.Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), Texts(c.channels)}, &none),
                kS_OK);
      std::vector<std::string> received;
      for (const auto& call : standin::ModuleRecorder::Get().Calls("ZORPUBQ"))
        if (call.slot == "Publish" && call.result == 0)
          received.insert(received.end(), call.targets.begin(), call.targets.end());
      EXPECT_EQ(received, c.received);
      EXPECT_EQ(PostedSince(host(), before), c.posted);
      EXPECT_EQ(host().Messages().size() > before.messages, c.logged);
    }
    // Without a channel (destinations missing or empty) the call fails, the
    // engine's status behind it.
    for (const VARIANT& destinations : {Missing(), Texts({})}) {
      const HostLogPosition before = LogPosition(host());
      VARIANT none;
      EXPECT_EQ(packageCom.Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), destinations}, &none),
                static_cast<HRESULT>(kStatusPublishFailed));
      EXPECT_EQ(PostedSince(host(), before), std::vector<StatusCode>{kStatusNoDestinations});
    }
  }
  InterfaceInstanceReleaseCall(held, classes.context());
}


// A package made by the service, with the text file `notes`; the client's
// reference goes back when the fixture's test ends.
class ClassesPackageTest : public ClassesPageTest {
 protected:
  void SetUp() override {
    ClassesPageTest::SetUp();
    classes_ = std::make_unique<standin::ComponentClasses>(host());
    ASSERT_EQ(classes_->status(), 0u) << classes_->failedStep();
    service_ = std::make_unique<standin::LateBoundObject>(classes_->service());
    using namespace standin::variant;
    VARIANT package, file;
    ASSERT_EQ(service_->Invoke(0, u"CreateResultPackage", {Text(u"Class notes"), Missing(), Missing()}, &package),
              kS_OK);
    held_ = static_cast<InterfaceInstance*>(package.pdispVal);
    packageCom_ = std::make_unique<standin::LateBoundObject>(held_->compRef);
    const std::u16string notes = Wide(Write("notes.txt", "Two pupils this term.\n"));
    ASSERT_EQ(packageCom_->Invoke(0, u"AddFileEntry",
                                  {Text(u"Notes"), Text(u""), Integer(1), Text(notes.c_str()), Boolean(true),
                                   Text(u"text/plain")},
                                  &file),
              kS_OK);
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(file.pdispVal), classes_->context());
  }
  void TearDown() override {
    packageCom_.reset();
    if (held_ != nullptr) InterfaceInstanceReleaseCall(held_, classes_->context());
    service_.reset();
    classes_.reset();
    ClassesPageTest::TearDown();
  }
  // The channel CH of these subscribers in the default store, the recorder
  // without calls or scripts; each module named fails its Publish.
  static void ChannelOf(std::vector<standin::StoreSubscriber> subscribers, const std::vector<const char*>& failing,
                        StatusCode failure = 0x80AB0007u) {
    standin::ModuleRecorder::Get().Reset();
    standin::StoreRepository store;
    standin::StoreChannel channel;
    channel.subscribers = std::move(subscribers);
    store.channels.emplace_back("CH", std::move(channel));
    standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(store));
    for (const char* module : failing) standin::ModuleRecorder::Get().Fail(module, "Publish", failure);
  }
  std::unique_ptr<standin::ComponentClasses> classes_;
  std::unique_ptr<standin::LateBoundObject> service_;
  InterfaceInstance* held_ = nullptr;
  std::unique_ptr<standin::LateBoundObject> packageCom_;
};

// The page's block: a data set added, the package published to the archive
// and read back from the path PublishReturningPackage's TransportInformation
// gives, through the keyword ARCHIVE. The member types, properties and
// keywords the page lists are taken, the others refused with the statuses
// it gives, and a package read back is browse-only.
TEST_F(ClassesPackageTest, ADataSetIsAddedAndThePackageReadBackFromWhereItIsStored) {
  using namespace standin::variant;
  const std::filesystem::path archive = dir_.path() / "archive";
  std::filesystem::create_directories(archive);
  std::u16string stored;
  std::vector<std::u16string> descriptions;
  ASSERT_TRUE(AddDataSetAndReadBack(*classes_, *service_, *packageCom_, Wide(archive.string()), &stored,
                                    &descriptions));
  EXPECT_EQ(stored, Wide((archive / "package-1-1").string())) << "TransportInformation is the package's directory";
  EXPECT_TRUE(std::filesystem::is_directory(archive / "package-1-1"));
  EXPECT_EQ(descriptions, (std::vector<std::u16string>{u"Notes", u"The class"})) << "the data set is read back";

  const struct {
    const char* name;
    const char16_t* type;
    const char16_t* library;
    const char16_t* member;
    std::vector<std::vector<std::u16string_view>> properties;
    HRESULT hr;
  } members[] = {
      {"DATA", u"DATA", u"WORK", u"CLASS", {}, kS_OK},
      {"any case, trailing blanks", u"data  ", u"WORK", u"CLASS", {}, kS_OK},
      {"CATALOG", u"CATALOG", u"WORK", u"FORMATS", {}, kS_OK},
      {"DMDB", u"DMDB", u"WORK", u"CUBE", {}, kS_OK},
      {"FDB", u"FDB", u"WORK", u"FACTS", {}, kS_OK},
      {"MDDB", u"MDDB", u"WORK", u"CUBE", {}, kS_OK},
      {"VIEW", u"VIEW", u"WORK", u"CLASSV", {}, kS_OK},
      {"a reference type", u"SQLVIEW", u"WORK", u"CLASS", {}, static_cast<HRESULT>(kStatusUnknownMemberType)},
      {"no type", u"", u"WORK", u"CLASS", {}, static_cast<HRESULT>(kStatusUnknownMemberType)},
      {"a blank library", u"DATA", u"  ", u"CLASS", {}, static_cast<HRESULT>(kStatusNoLibrary)},
      {"a blank member", u"DATA", u"WORK", u"", {}, static_cast<HRESULT>(kStatusNoMember)},
      {"a member of 33", u"DATA", u"WORK", u"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC", {}, static_cast<HRESULT>(kStatusNoMember)},
      {"a data set's properties", u"DATA", u"WORK", u"CLASS",
       {{u"CSV_SEPARATOR", u";"}, {u"CSV_FLAG", u"NO_LABELS"}, {u"TRANSFORMATION_TYPE", u"CSV"},
        {u"ALLOW_READ_PROTECTED_MEMBER", u"YES"}, {u"DATASET_OPTIONS", u"where=(AGE>10)"}},
       kS_OK},
      {"a value a data set does not take", u"DATA", u"WORK", u"CLASS", {{u"CSV_FLAG", u"LOUD"}},
       static_cast<HRESULT>(kStatusBadPropertyValue)},
      {"a property a data set does not take", u"DATA", u"WORK", u"CLASS", {{u"COLOUR", u"red"}},
       static_cast<HRESULT>(kStatusUnknownProperty)},
      {"another type reads no properties", u"CATALOG", u"WORK", u"FORMATS", {{u"COLOUR", u"red"}}, kS_OK},
  };
  for (const auto& c : members) {
    SCOPED_TRACE(c.name);
    VARIANT entry;
    const HRESULT hr = packageCom_->Invoke(
        0, u"AddLibraryMemberEntry",
        {Text(u"member"), Text(u""), c.properties.empty() ? Missing() : StringArray(standin::StringSafeArray(c.properties)),
         Text(c.type), Text(c.library), Text(c.member)},
        &entry);
    EXPECT_EQ(hr, c.hr) << standin::DescribeStatus(static_cast<StatusCode>(hr));
    if (hr == kS_OK) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(entry.pdispVal), classes_->context());
  }

  const struct {
    const char16_t* keyword;
    HRESULT hr;
  } keywords[] = {{u"ARCHIVE", kS_OK},
                  {u"archive", kS_OK},
                  {u"FROM_ARCHIVE", kS_OK},
                  {u"TO_ARCHIVE", kS_OK},
                  {u"ZORPUBAR", static_cast<HRESULT>(kStatusUnknownTransport)}};
  for (const auto& k : keywords) {
    SCOPED_TRACE(std::string(k.keyword, k.keyword + std::char_traits<char16_t>::length(k.keyword)));
    VARIANT browsed;
    ASSERT_EQ(service_->Invoke(0, u"BrowseResultPackage", {Text(k.keyword), Text(stored.c_str()), Missing()}, &browsed),
              k.hr);
    if (k.hr != kS_OK) continue;
    auto* browsedHeld = static_cast<InterfaceInstance*>(browsed.pdispVal);
    {
      standin::LateBoundObject browsedCom(browsedHeld->compRef);
      VARIANT browseOnly, entry;
      ASSERT_EQ(browsedCom.Get(0, u"BrowseOnly", &browseOnly), kS_OK);
      EXPECT_EQ(browseOnly.vt, VT_BOOL);
      EXPECT_NE(browseOnly.boolVal, 0) << "a package read back is browse-only";
      EXPECT_EQ(browsedCom.Invoke(0, u"AddLibraryMemberEntry",
                                  {Text(u"member"), Text(u""), Missing(), Text(u"DATA"), Text(u"WORK"), Text(u"CLASS")},
                                  &entry),
                static_cast<HRESULT>(kStatusBrowseOnly));
    }
    InterfaceInstanceReleaseCall(browsedHeld, classes_->context());
  }
}

// Which subscribers carry the channel's event decides what Publish answers
// when a subscriber fails: only queue and HTTP subscribers carry it (an
// HTTP one the event alone). A publish that reached someone, a subscriber
// or the event, answers S_OK with its warning posted; one that reached no
// one fails with kStatusPublishFailed, the last failed subscriber's status
// posted behind it. When a subscriber missed the package and the event
// failed too, only the partial-failure warning is posted, and the event's
// failure is in the host's log alone.
TEST_F(ClassesPackageTest, WhetherTheChannelsEventWentOutDecidesWhatPublishAnswers) {
  using namespace standin::variant;
  constexpr StatusCode kFailure = 0x80AB0007u;
  const standin::StoreSubscriber queue{"QUEUE", "class.updates", 0, "", ""};
  const standin::StoreSubscriber email{"EMAIL", "teacher@example.invalid", 0, "", ""};
  const standin::StoreSubscriber http{"HTTP", "http://example.invalid/hook", 0, "", ""};
  const standin::StoreSubscriber archived{"ARCHIVE", Write("a-file", "x") + "/archive", 0, "", ""};
  const struct {
    const char* name;
    std::vector<standin::StoreSubscriber> subscribers;
    std::vector<const char*> failing;
    HRESULT hr;
    std::vector<StatusCode> posted;
    std::vector<std::string> events;  // the event modules that took the event
    bool eventFailureLogged;
  } cases[] = {
      {"a queue subscriber: the package and the event", {queue}, {}, kS_OK, {}, {"ZOREPUBQ"}, false},
      {"an e-mail subscriber: the package only", {email}, {}, kS_OK, {}, {}, false},
      {"an HTTP subscriber: the event only", {http}, {}, kS_OK, {}, {"ZOREPUBH"}, false},
      {"the only subscriber, a queue one, failed", {queue}, {"ZORPUBQ"}, kS_OK, {kStatusPartialFailure}, {"ZOREPUBQ"},
       false},
      {"the only subscriber, an e-mail one, failed", {email}, {"ZORPUBEM"},
       static_cast<HRESULT>(kStatusPublishFailed), {kFailure}, {}, false},
      {"the only subscriber, an archive one, failed", {archived}, {},
       static_cast<HRESULT>(kStatusPublishFailed), {standin::kStatusArchiveIo}, {}, false},
      {"an e-mail subscriber failed, an HTTP one took the event", {email, http}, {"ZORPUBEM"}, kS_OK,
       {kStatusPartialFailure}, {"ZOREPUBH"}, false},
      {"all received it, the event failed", {queue}, {"ZOREPUBQ"}, kS_OK, {kStatusEventFailed}, {}, true},
      {"an HTTP subscriber alone, its event failed", {http}, {"ZOREPUBH"}, kS_OK, {kStatusEventFailed}, {}, true},
      {"a subscriber missed it and the event failed", {queue, email}, {"ZORPUBEM", "ZOREPUBQ"}, kS_OK,
       {kStatusPartialFailure}, {}, true},
      {"no subscriber received it and the event failed", {queue}, {"ZORPUBQ", "ZOREPUBQ"},
       static_cast<HRESULT>(kStatusPublishFailed), {kFailure}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelOf(c.subscribers, c.failing, kFailure);
    const HostLogPosition before = LogPosition(host());
    VARIANT none;
    EXPECT_EQ(packageCom_->Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), Texts({u"CH"})}, &none), c.hr);
    EXPECT_EQ(PostedSince(host(), before), c.posted);
    std::vector<std::string> events;
    for (const char* module : {"ZOREPUBQ", "ZOREPUBH"})
      for (const auto& call : standin::ModuleRecorder::Get().Calls(module))
        if (call.slot == "Publish" && call.result == 0) events.push_back(module);
    EXPECT_EQ(events, c.events);
    bool logged = false;
    for (size_t i = before.messages; i < host().Messages().size(); ++i)
      logged = logged || host().Messages()[i].text == "status 0x00149924";
    EXPECT_EQ(logged, c.eventFailureLogged) << "the event's failure, kStatusEventModuleFailed, in the host's log";
  }
}

// A transport that fails: Publish answers kStatusPublishFailed and posts
// the transport module's own status behind it (the stand-in archive's, for
// a directory it cannot make under a file).
TEST_F(ClassesPackageTest, ATransportsFailureIsPostedBehindPublishFailed) {
  using namespace standin::variant;
  const std::u16string underAFile = Wide(Write("a-file", "x") + "/archive");
  const HostLogPosition before = LogPosition(host());
  VARIANT none;
  EXPECT_EQ(packageCom_->Invoke(0, u"Publish", {Text(u"TO_ARCHIVE"), Missing(), Texts({underAFile})}, &none),
            static_cast<HRESULT>(kStatusPublishFailed));
  EXPECT_EQ(PostedSince(host(), before), std::vector<StatusCode>{standin::kStatusArchiveIo});
}

// The HRESULTs a late-bound client meets besides the modules' statuses have
// rows of the status page's last table: the look-up names each.
TEST_F(ClassesPackageTest, TheHResultsOfOleAutomationAClientMeetsAreNamed) {
  using namespace standin::variant;
  VARIANT none;
  DISPID id = 0;
  uint32_t argumentError = 99;
  const struct {
    const char* name;
    HRESULT hr;
    const char* row;
  } met[] = {
      {"an unknown name", packageCom_->Find(0, u"NoSuchMember", &id), "DISP_E_UNKNOWNNAME"},
      {"one argument too many",
       packageCom_->Invoke(0, u"AddFileEntry",
                           {Text(u"n"), Text(u""), Integer(1), Text(u"x"), Boolean(true), Text(u""), Text(u"")}, &none),
       "DISP_E_BADPARAMCOUNT"},
      {"a text with a NUL inside",
       service_->Invoke(0, u"CreateResultPackage", {Text(std::u16string_view(u"a\0b", 3)), Missing(), Missing()},
                        &none, DISPATCH_METHOD, &argumentError),
       "DISP_E_TYPEMISMATCH"},
      {"a property put", packageCom_->Invoke(0, u"Description", {Text(u"x")}, &none, 4), "DISP_E_MEMBERNOTFOUND"},
      {"the error-information interface", packageCom_->Find(packageCom_->InterfaceCount() - 1, u"Close", &id),
       "E_NOINTERFACE"},
  };
  for (const auto& m : met) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(standin::StatusName(static_cast<StatusCode>(m.hr)), m.row);
    EXPECT_EQ(standin::DescribeStatus(static_cast<StatusCode>(m.hr)).find("no row"), std::string::npos);
  }
  EXPECT_EQ(argumentError, 2u) << "the refused argument, counted from the last";
}

// ---------------------------------------------------------------- the tables

// One argument a client passes, built from its documented direction and
// type; an output array's storage is destroyed after the call.
struct Passed {
  std::vector<VARIANT> arguments;
  std::vector<std::unique_ptr<SAFEARRAY*>> outputs;
  ~Passed() {
    for (auto& out : outputs)
      if (*out != nullptr) SafeArrayDestroy(*out);
  }
};

// False (with a failure) for a type the test cannot build.
bool Build(const DocArgument& a, Passed* p) {
  using namespace standin::variant;
  const bool array = a.type.find("array") != std::string::npos;
  const bool integers = a.type.rfind("Integer", 0) == 0 || a.type.rfind("Enumeration", 0) == 0;
  if (a.direction == "out") {
    if (!array) {
      ADD_FAILURE() << "an output passed by reference that is not an array: " << a.name;
      return false;
    }
    p->outputs.push_back(std::make_unique<SAFEARRAY*>(nullptr));
    p->arguments.push_back(ArrayOutput(p->outputs.back().get(), integers ? VT_I4 : VT_BSTR));
  } else if (array) {
    p->arguments.push_back(Missing());  // a missing array is taken as empty
  } else if (a.type == "String") {
    p->arguments.push_back(Text(u""));
  } else if (integers) {
    p->arguments.push_back(Integer(0));
  } else if (a.type == "Boolean") {
    p->arguments.push_back(Boolean(false));
  } else if (a.type == "Object") {
    p->arguments.push_back(Null());
  } else {
    ADD_FAILURE() << "an input type the test cannot pass: " << a.type;
    return false;
  }
  return true;
}

TEST_F(ClassesPageTest, EveryLateBoundNameReachesItsRowWithTheDocumentedArguments) {
  const std::vector<DocClass> classesOnPage = ClassesOfPage(ReadPage("docs/classes.md"));
  ASSERT_EQ(classesOnPage.size(), 3u);
  const std::string body = Write("body.html", "<html><head></head><body>b</body></html>");
  standin::ComponentClasses classes(host());
  ASSERT_EQ(classes.status(), 0u) << classes.failedStep();
  standin::LateBoundObject service(classes.service());

  // A fresh object of the class for every call: a package, or an HTML
  // entry of a package; the service is the one the classes made.
  // What the calls hand back, given back before the classes end, also
  // when the test stops early.
  struct Held {
    CallContext* context;
    std::vector<InterfaceInstance*> objects;
    ~Held() {
      for (auto it = objects.rbegin(); it != objects.rend(); ++it) InterfaceInstanceReleaseCall(*it, context);
    }
  } held{classes.context(), {}};
  auto take = [&](VARIANT& v) -> InstanceHandle* {
    if (v.vt != VT_DISPATCH || v.pdispVal == nullptr) return nullptr;
    held.objects.push_back(static_cast<InterfaceInstance*>(v.pdispVal));
    return held.objects.back()->compRef;
  };
  auto newPackage = [&]() -> InstanceHandle* {
    VARIANT v;
    VariantInit(&v);
    service.Invoke(0, u"CreateResultPackage",
                   {standin::variant::Text(u"p"), standin::variant::Missing(), standin::variant::Missing()}, &v);
    return take(v);
  };
  auto newHtmlEntry = [&]() -> InstanceHandle* {
    InstanceHandle* package = newPackage();
    if (package == nullptr) return nullptr;
    standin::LateBoundObject packageCom(package);
    using namespace standin::variant;
    VARIANT v;
    VariantInit(&v);
    packageCom.Invoke(0, u"AddHTMLEntry",
                      {Text(u"e"), Text(u""), Integer(1), Text(Wide(body).c_str()), Text(u"body.html"), Integer(1),
                       Text(u""), Text(u""), Integer(1), Text(u""), Text(u""), Integer(1), Text(u""), Text(u""),
                       Text(u"")},
                      &v);
    return take(v);
  };

  int invoked = 0;
  for (const DocClass& c : classesOnPage) {
    for (const DocMember& m : c.members) {
      for (const auto& [name, interfaces] : m.names) {
        for (int iface : interfaces) {
          SCOPED_TRACE(c.name + " row " + std::to_string(m.k) + " `" + name + "` on interface " +
                       std::to_string(iface));
          InstanceHandle* target = c.name == "ResultPackageService" ? classes.service()
                                   : c.name == "ResultPackage"      ? newPackage()
                                                                    : newHtmlEntry();
          ASSERT_NE(target, nullptr);
          Passed p;
          for (const DocArgument& a : m.arguments)
            if (a.direction != "result" && !Build(a, &p)) return;
          ASSERT_EQ(static_cast<int>(p.arguments.size()), m.passed) << "the page's count and its arguments differ";
          const size_t before = standin::ServedCalls(host()).size();
          VARIANT result;
          VariantInit(&result);
          standin::LateBoundObject object(target);
          const HRESULT hr = object.Invoke(static_cast<size_t>(iface - 1), Wide(name).c_str(), std::move(p.arguments),
                                           &result, m.form == "property get" ? DISPATCH_PROPERTYGET : DISPATCH_METHOD);
          const std::vector<standin::ServedCall> served = standin::ServedCalls(host());
          if (served.size() > before) {
            // The call's own record is the last: calls it made inside come first.
            EXPECT_EQ(served.back().method, m.k);
            EXPECT_NE(served.back().result, kDISP_E_TYPEMISMATCH) << "a documented type was refused";
          } else {
            ADD_FAILURE() << "the call did not reach the class: HRESULT 0x" << std::hex << static_cast<uint32_t>(hr);
          }
          take(result);
          VariantClear(&result);
          ++invoked;
        }
      }
    }
  }
  EXPECT_GT(invoked, 0);
}

}  // namespace
}  // namespace zor::testing
