// The preparation walk and the companion directory expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/files.h"
#include "platform/host/pools.h"
#include "publish/companion_directory.h"
#include "publish/entry_release.h"
#include "publish/prepare_entries.h"
#include "tests/publish_prepare/sniff_fixture.h"
#include "tests/support/session_text.h"

namespace zor {
namespace {

class PrepareEntriesTest : public testing::SniffFixture {
 protected:
  // The gpath name is placed inside the test directory. An empty gpath or a null gpathUrl leaves
  // that field unset, so a test can make an entry that has no GPATH_URL.
  HtmlEntry* Html(testing::EntryBuilder& b, const std::string& gpath, const char* gpathUrl) {
    auto* e = b.Make<HtmlEntry>(kEntryHtml);
    if (!gpath.empty()) b.SetText(&e->gpath, &e->gpathLength, Path(gpath));
    if (gpathUrl != nullptr) b.SetText(&e->gpathUrl, &e->gpathUrlLength, gpathUrl);
    return e;
  }
  // Renders each companion as "basename|url", with "-" for a null URL. Cutting at the last '/'
  // drops the test directory, so the expectations do not depend on where it lives. With no slash,
  // find_last_of gives npos, npos + 1 wraps to 0, and the whole name is kept.
  std::vector<std::string> Companions(HtmlEntry* e) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < e->companionCount; ++i) {
      const HtmlFileRef& f = e->companions[i]->file;
      std::string name(f.name, static_cast<size_t>(f.nameLength));
      name = name.substr(name.find_last_of('/') + 1);
      items.push_back(name + "|" + (f.url != nullptr ? std::string(f.url, static_cast<size_t>(f.urlLength)) : "-"));
    }
    return items;
  }
  // Release takes void* so that entries of different record types can be released in one loop.
  void Release(void* e) { EntryRecordRelease(pool(), nullptr, static_cast<EntryRecord*>(e)); }
  // Counts messages numbered 146 in set 659. The walk test uses this count to see how many package
  // levels reported a failure.
  int Messages146() { return static_cast<int>(Messages659(146).size()); }
};

// Only the top level of the companion directory counts: pics/sub/c.gif is written so that the
// expected lists, which leave out c.gif, show that files in subdirectories are not added.
TEST_F(PrepareEntriesTest, CompanionUrlsFromGpathUrl) {
  Write("pics/a.gif", "x");
  Write("pics/b.gif", "x");
  Write("pics/sub/c.gif", "x");
  struct Case {
    const char* url;
    std::vector<std::string> items;
  };
  // "pics" and "pics/" give the same URLs, so the joining slash is added only when it is missing.
  // "nOnE" matches NONE in any case and adds no prefix, but "NONE/" with its slash is an ordinary
  // prefix. A null GPATH_URL leaves every URL null.
  const std::vector<Case> cases = {
      {"pics", {"a.gif|pics/a.gif", "b.gif|pics/b.gif"}},
      {"pics/", {"a.gif|pics/a.gif", "b.gif|pics/b.gif"}},
      {"nOnE", {"a.gif|a.gif", "b.gif|b.gif"}},
      {"NONE/", {"a.gif|NONE/a.gif", "b.gif|NONE/b.gif"}},
      {nullptr, {"a.gif|-", "b.gif|-"}},
  };
  testing::EntryBuilder b(pool());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url != nullptr ? c.url : "none");
    HtmlEntry* e = Html(b, "pics", c.url);
    ASSERT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), kStatusOk);
    EXPECT_EQ(Companions(e), c.items);
    // A successful expansion clears GPATH and GPATH_URL. The walk test relies on this: a second
    // pass adds nothing.
    EXPECT_EQ(e->gpath, nullptr);
    EXPECT_EQ(e->gpathLength, 0);
    EXPECT_EQ(e->gpathUrl, nullptr);
    Release(e);
  }
}

// The companion directory in each session encoding, named by its path in
// the session's characters and with GPATH_URL in them too: NONE stands for
// no prefix, the session's slash joins prefix and member, and the
// companions' paths and URLs are the session's texts.
class CompanionSessionTest : public testing::InEachSession<PrepareEntriesTest> {
 protected:
  // The session's text of a path on the machine (UTF-8); UTF-8 and ASCII
  // sessions name files in the machine's own bytes.
  std::string SessionPath(const std::string& machine) {
    const std::string charset = GetParam().charset;
    // In other encodings the path is converted with Session, so that names compare byte for byte
    // with what the expansion returns.
    return charset == "UTF-8" || charset == "ASCII" ? machine : Session(machine);
  }
};

TEST_P(CompanionSessionTest, UrlsAndPathsAreTheSessionsTexts) {
  Write("pics/a.gif", "x");
  Write("pics/b.gif", "x");
  struct Case {
    const char* url;
    std::vector<std::string> urls;
  };
  // These are the same prefix rules as in the machine-encoding test, and here every text, NONE
  // included, goes through Session first.
  const std::vector<Case> cases = {
      {"pics", {"pics/a.gif", "pics/b.gif"}},
      {"pics/", {"pics/a.gif", "pics/b.gif"}},
      {"NONE", {"a.gif", "b.gif"}},
      {"NONE/", {"NONE/a.gif", "NONE/b.gif"}},
  };
  testing::EntryBuilder b(pool());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto* e = b.Make<HtmlEntry>(kEntryHtml);
    b.SetText(&e->gpath, &e->gpathLength, SessionPath(Path("pics")));
    b.SetText(&e->gpathUrl, &e->gpathUrlLength, Session(c.url));
    ASSERT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), kStatusOk);
    std::vector<std::string> names, urls;
    for (int32_t i = 0; i < e->companionCount; ++i) {
      const HtmlFileRef& f = e->companions[i]->file;
      names.emplace_back(f.name, static_cast<size_t>(f.nameLength));
      urls.emplace_back(f.url, static_cast<size_t>(f.urlLength));
    }
    // Names come back as full paths, not basenames, so the whole directory path in the session's
    // form must be kept unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{SessionPath(Path("pics/a.gif")), SessionPath(Path("pics/b.gif"))}));
    EXPECT_EQ(urls, (std::vector<std::string>{Session(c.urls[0]), Session(c.urls[1])}));
    Release(e);
  }
}

// The suite runs once for each charset in kSessionCharsets, and SessionLabel names each run.
INSTANTIATE_TEST_SUITE_P(Sessions, CompanionSessionTest, ::testing::ValuesIn(testing::kSessionCharsets),
                         testing::SessionLabel());

TEST_F(PrepareEntriesTest, NewCompanionsFollowTheOldOnesAndSubdirectoriesAddNone) {
  Write("two/a.gif", "x");
  Write("two/b.gif", "x");
  Write("dirs/sub/x.gif", "x");
  testing::EntryBuilder b(pool());
  HtmlEntry* e = Html(b, "two", "u");
  // Three existing companions with no URL. Their order must stay in front of the two files the
  // expansion finds.
  e->companions = b.Array<HtmlFileItem>({b.FileItem("/o/1"), b.FileItem("/o/2"), b.FileItem("/o/3")});
  e->companionCount = 3;
  ASSERT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), kStatusOk);
  EXPECT_EQ(Companions(e), (std::vector<std::string>{"1|-", "2|-", "3|-", "a.gif|u/a.gif", "b.gif|u/b.gif"}));
  Release(e);
  // "dirs" holds only a subdirectory, so no file is found. The count stays 0, no array is
  // allocated, and GPATH is still cleared as after any success.
  HtmlEntry* onlyDirs = Html(b, "dirs", "u");
  ASSERT_EQ(ExpandCompanionDirectory(pool(), nullptr, onlyDirs), kStatusOk);
  EXPECT_EQ(onlyDirs->companionCount, 0);
  EXPECT_EQ(onlyDirs->companions, nullptr);
  EXPECT_EQ(onlyDirs->gpath, nullptr);
  Release(onlyDirs);
}

TEST_F(PrepareEntriesTest, AFailedExpansionKeepsTheOldCompanionsExactly) {
  for (int i = 0; i < 7; ++i) Write("many/f" + std::to_string(i) + ".gif", "x");
  testing::EntryBuilder b(pool());
  // Growth past 5 fails; with old companions the final move fails too.
  for (int old : {0, 2}) {
    SCOPED_TRACE(old);
    HtmlEntry* e = Html(b, "many", nullptr);
    if (old > 0) {
      e->companions = b.Array<HtmlFileItem>({b.FileItem("/o/1"), b.FileItem("/o/2")});
      e->companionCount = 2;
    }
    // Every pool reallocation returns this status until the setting is put back to 0. The reset
    // comes straight after the call so the rest of the test is not affected.
    standin::SetPoolReallocFailure(host(), 0x80FF0C01u);
    EXPECT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), 0x80FF0C01u);
    standin::SetPoolReallocFailure(host(), 0);
    EXPECT_EQ(e->companionCount, old);
    // GPATH is kept on failure so the entry can be expanded again later.
    EXPECT_NE(e->gpath, nullptr);
    Release(e);
  }
  // A read failure part-way adds nothing either, GPATH stays: the next
  // expansion lists every file once.
  standin::SetFileServiceFailureAt(host(), "kqDirectoryRead", standin::FileServiceCalls(host(), "kqDirectoryRead") + 3,
                                   0x80FF0C02u);
  HtmlEntry* e = Html(b, "many", nullptr);
  EXPECT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), 0x80FF0C02u);
  EXPECT_EQ(e->companionCount, 0);
  EXPECT_EQ(e->companions, nullptr);
  EXPECT_NE(e->gpath, nullptr);
  // The retry lists all seven files exactly once. The items read before the failure were therefore
  // not kept.
  ASSERT_EQ(ExpandCompanionDirectory(pool(), nullptr, e), kStatusOk);
  EXPECT_EQ(Companions(e), (std::vector<std::string>{"f0.gif|-", "f1.gif|-", "f2.gif|-", "f3.gif|-", "f4.gif|-",
                                                     "f5.gif|-", "f6.gif|-"}));
  Release(e);
  // After the failures and releases, no file reference is still assigned and no directory listing
  // is still open.
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_EQ(standin::OpenListings(host()), 0);
}

TEST_F(PrepareEntriesTest, WalkExpandsSniffsAndRecursesDepthFirst) {
  // Each file's meta charset is one letter (a, b, c and v), so a single concatenation checks all
  // the sniffed results.
  Write("page.htm", "<head><meta charset=a>");
  Write("page1.htm", "<head><meta charset=b>");
  Write("pics/c.htm", "<head><meta charset=c>");
  std::string viewerPath = Write("v.htm", "<head><meta charset=v>");
  // The fileref viewer below names this reference as "viewref", in lower case.
  standin::AssignFileRef(host(), "VIEWREF", viewerPath);
  testing::EntryBuilder b(pool());

  PackageRecord inner{};
  auto* html = Html(b, "pics", nullptr);
  // With GPATH "pics" and the body pattern "page*.htm", the walk must both expand the body series
  // and expand the companion directory.
  b.SetText(&html->bodyPattern, &html->bodyPatternLength, Path("page*.htm"));
  html->bodyPatternPending = 1;
  inner.firstEntry = reinterpret_cast<EntryRecord*>(html);

  // The outer chain is linked through head.next: the nested package, then the fileref viewer, then
  // the path viewer.
  PackageRecord outer{};
  auto* nested = b.Make<NestedPackageEntry>(kEntryNestedPackage);
  nested->package = &inner;
  auto* viewer = b.Make<ViewerEntry>(kEntryViewer);
  b.SetText(&viewer->fileName, &viewer->fileNameLength, "viewref");
  viewer->nameKind = kNameKindFileRef;
  viewer->viewerType = 1;
  auto* text = b.Make<ViewerEntry>(kEntryViewer);
  b.SetText(&text->fileName, &text->fileNameLength, viewerPath);
  text->nameKind = kNameKindPath;
  text->viewerType = 2;
  outer.firstEntry = reinterpret_cast<EntryRecord*>(nested);
  nested->head.next = reinterpret_cast<EntryRecord*>(viewer);
  viewer->head.next = reinterpret_cast<EntryRecord*>(text);

  int scope = 0;
  ASSERT_EQ(PrepareEntries(pool(), &scope, &outer), kStatusOk);
  EXPECT_EQ(Messages146(), 0);
  // "page*.htm" gives page.htm and then page1.htm, and the series stops because there is no
  // page2.htm. That makes two body items, plus one companion, pics/c.htm.
  ASSERT_EQ(html->bodyCount, 2);
  ASSERT_EQ(html->companionCount, 1);
  auto charset = [](const HtmlFileRef& f) { return std::string(f.charset, static_cast<size_t>(f.charsetLength)); };
  // The two body items followed by the companion must read "abc".
  EXPECT_EQ(charset(*html->bodyItems[0]) + charset(*html->bodyItems[1]) + charset(html->companions[0]->file), "abc");
  EXPECT_EQ(std::string(viewer->charset, static_cast<size_t>(viewer->charsetLength)), "v");
  // This viewer has viewerType 2. Its charset stays null even though its file has a meta charset.
  EXPECT_EQ(text->charset, nullptr);
  // Only the fixture's own assignment remains, listed with a trailing blank, so the walk leaves
  // none of its own.
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"VIEWREF "});
  // A second walk finds nothing to expand and sniffs again.
  ASSERT_EQ(PrepareEntries(pool(), &scope, &outer), kStatusOk);
  // The counts do not change, because the first walk cleared GPATH and the pending pattern.
  EXPECT_EQ(html->bodyCount, 2);
  EXPECT_EQ(html->companionCount, 1);

  // A failure two levels deep: one message per level.
  PackageRecord top{};
  auto* holder = b.Make<NestedPackageEntry>(kEntryNestedPackage);
  holder->package = &outer;
  top.firstEntry = reinterpret_cast<EntryRecord*>(holder);
  standin::SetFileServiceFailure(host(), "kqFileOpen", 0x80FF0C03u);
  EXPECT_EQ(PrepareEntries(pool(), &scope, &top), 0x80FF0C03u);
  EXPECT_EQ(Messages146(), 3);
  standin::SetFileServiceFailure(host(), "kqFileOpen", 0);

  // The fixture's reference is deassigned under the same blank-padded name that was listed above.
  kqFileNameDeassign("VIEWREF ", nullptr);
  for (void* e : {static_cast<void*>(html), static_cast<void*>(nested), static_cast<void*>(viewer),
                  static_cast<void*>(text), static_cast<void*>(holder)})
    Release(e);
  PackageRecord empty{};
  // A package with no entries walks to success.
  EXPECT_EQ(PrepareEntries(pool(), &scope, &empty), kStatusOk);
}

}  // namespace
}  // namespace zor
