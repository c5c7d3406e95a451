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
// subscriber failed answers S_OK with the partial-failure warning posted,
// since the channel's event went out.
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
