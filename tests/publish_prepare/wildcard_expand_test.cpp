// Body file name expansion over a test directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/host_files.h"
#include "platform/host/files.h"
#include "platform/host/message_format.h"
#include "platform/host/pools.h"
#include "package/wildcard_expand.h"
#include "publish/entry_release.h"
#include "tests/publish_prepare/sniff_fixture.h"

namespace zor {
namespace {

class WildcardExpandTest : public testing::SniffFixture {
 protected:
  // An HTML entry with the body pattern (in the test directory) and URL pattern.
  HtmlEntry* Entry(const std::string& pattern, const char* url) {
    testing::EntryBuilder b(pool());
    auto* e = b.Make<HtmlEntry>(kEntryHtml);
    // A pattern that starts with '/' is used as given; any other pattern is placed in the test
    // directory. Expansion clears bodyPatternPending.
    b.SetText(&e->bodyPattern, &e->bodyPatternLength, pattern.find('/') == 0 ? pattern : Path(pattern));
    if (url != nullptr) b.SetText(&e->bodyUrlPattern, &e->bodyUrlPatternLength, url);
    e->bodyPatternPending = 1;
    return e;
  }
  void Files(const std::vector<std::string>& names) {
    for (const auto& n : names) Write(n, "x");
  }
  // Items as "name|url", names without the test directory.
  std::vector<std::string> Items(HtmlEntry* e) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < e->bodyCount; ++i) {
      HtmlFileRef* r = e->bodyItems[i];
      std::string name(r->name, static_cast<size_t>(r->nameLength));
      EXPECT_EQ(r->nameKind, kNameKindPath);
      // The test-directory prefix is removed only when it is there. Every item must be of the path
      // kind.
      if (name.rfind(dir_.string() + "/", 0) == 0) name = name.substr(dir_.string().size() + 1);
      items.push_back(name + "|" + (r->url != nullptr ? std::string(r->url, static_cast<size_t>(r->urlLength)) : "-"));
    }
    return items;
  }
  void Release(HtmlEntry* e) { EntryRecordRelease(pool(), nullptr, reinterpret_cast<EntryRecord*>(e)); }
  int Messages(uint32_t number) { return static_cast<int>(Messages659(number).size()); }
};

TEST_F(WildcardExpandTest, SeriesOfPagesWithTheirUrls) {
  Files({"page7.htm", "page8.htm", "page9.htm", "page11.htm", "page.htm", "page1", "page2", "page", "page6.htm",
         "a1b*.htm"});
  struct Case {
    const char* pattern;
    const char* url;
    std::vector<std::string> items;
  };
  // The pattern's own item always comes first, even when that file does not exist (page5.htm,
  // ab*.htm). The number before the first '*' then goes up until a file is missing, so page10.htm
  // ends the first series before page11.htm is reached. The URL's digits before its '*' count in
  // step: p7, p8, p9. With no digits the first item has none: page, page1, page2. A URL without
  // '*' is used as it is. A '*' after the first one stays literal: a1b*.htm.
  const std::vector<Case> cases = {
      {"page7*.htm", "p7*.htm", {"page7.htm|p7.htm", "page8.htm|p8.htm", "page9.htm|p9.htm"}},
      {"page*", "u*", {"page|u", "page1|u1", "page2|u2"}},
      {"page5*.htm", nullptr, {"page5.htm|-", "page6.htm|-", "page7.htm|-", "page8.htm|-", "page9.htm|-"}},
      {"page*.htm", "fixed.htm", {"page.htm|fixed.htm"}},
      {"a*b*.htm", "x*", {"ab*.htm|x", "a1b*.htm|x1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    HtmlEntry* e = Entry(c.pattern, c.url);
    EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, e), kStatusOk);
    EXPECT_EQ(Items(e), c.items);
    // Expansion clears the pending flag whatever it finds.
    EXPECT_EQ(e->bodyPatternPending, 0u);
    // The array is exactly count x 8 bytes: the release frees it with that size.
    Release(e);
  }
  EXPECT_EQ(Messages(127), 2);  // without a URL pattern, and with one without `*`
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_EQ(standin::OpenListings(host()), 0);
}

// A series ends at 2^31 - 1, whatever files follow: the next number is
// neither written past 32 bits nor wrapped to a negative one. A digit run
// at or above the last number leaves only the pattern's own item.
TEST_F(WildcardExpandTest, SeriesEndsAtTheLastThirtyTwoBitNumber) {
  Files({"n2147483645.htm", "n2147483646.htm", "n2147483647.htm", "n2147483648.htm", "n-2147483648.htm",
         "n2147483649.htm"});
  struct Case {
    const char* pattern;
    std::vector<std::string> items;
  };
  // From ...44 the series stops at ...47 even though ...48 and ...49 exist. Starting at or past
  // the last number lists only the pattern's own item.
  const std::vector<Case> cases = {
      {"n2147483644*.htm", {"n2147483644.htm|u2147483644", "n2147483645.htm|u2147483645", "n2147483646.htm|u2147483646",
                            "n2147483647.htm|u2147483647"}},
      {"n2147483647*.htm", {"n2147483647.htm|u2147483647"}},
      {"n2147483648*.htm", {"n2147483648.htm|u2147483648"}},
      {"n99999999999*.htm", {"n99999999999.htm|u99999999999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string pattern = c.pattern;
    // For "n2147483644*.htm" this gives "u2147483644*", so the URL series counts alongside the
    // pattern's.
    const std::string url = "u" + pattern.substr(1, pattern.find('.') - 1);
    HtmlEntry* e = Entry(pattern, url.c_str());
    EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, e), kStatusOk);
    EXPECT_EQ(Items(e), c.items);
    Release(e);
  }
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_EQ(standin::OpenListings(host()), 0);
}

TEST_F(WildcardExpandTest, NothingToExpand) {
  Files({"x.htm"});
  // A pattern without '*' leaves bodyItems null.
  HtmlEntry* plain = Entry("x.htm", nullptr);
  EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, plain), kStatusOk);
  EXPECT_EQ(plain->bodyItems, nullptr);
  Release(plain);
  // A '*' in the directory part is not expanded, and no item is made.
  HtmlEntry* inDirectory = Entry("d*/x.htm", "u*");
  EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, inDirectory), kStatusOk);
  EXPECT_EQ(inDirectory->bodyCount, 0);
  EXPECT_EQ(inDirectory->bodyItems, nullptr);
  Release(inDirectory);
}

TEST_F(WildcardExpandTest, RefusedPatterns) {
  // Three patterns are refused: a URL pattern that begins with '*', the name "1*.htm", and a
  // 300-letter name. Each leaves no items, clears the pending flag, and formats one message, three
  // in all.
  for (const auto& [pattern, url] : std::vector<std::pair<std::string, const char*>>{
           {"page*.htm", "*.htm"}, {"1*.htm", "u*"}, {std::string(300, 'a') + "*", "u*"}}) {
    SCOPED_TRACE(url);
    HtmlEntry* e = Entry(pattern, url);
    EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, e), kStatusBadWildcard);
    EXPECT_EQ(e->bodyItems, nullptr);
    EXPECT_EQ(e->bodyPatternPending, 0u);
    Release(e);
  }
  EXPECT_EQ(standin::MessageFormatCalls(host()), 3);
}

TEST_F(WildcardExpandTest, LongSeriesGrowsAndEndsExact) {
  std::vector<std::string> names;
  for (int i = 1; i <= 44; ++i) names.push_back(std::string("s") + std::to_string(i) + ".htm");
  names.push_back("s.htm");
  Files(names);
  // s.htm is the pattern's own item and s1 to s44 follow, so index 44 is s44. The array has to
  // grow several times and still end at exactly 45.
  HtmlEntry* e = Entry("s*.htm", "s*.htm");
  ASSERT_EQ(EntryWildcardExpand(pool(), nullptr, e), kStatusOk);
  ASSERT_EQ(e->bodyCount, 45);
  EXPECT_EQ(Items(e)[44], "s44.htm|s44.htm");
  Release(e);
}

TEST_F(WildcardExpandTest, FailedReallocationsLeaveExactArraysAndNoLeak) {
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back(std::string("g") + std::to_string(i) + ".htm");
  names.push_back("h1.htm");
  Files(names);
  standin::SetPoolReallocFailure(host(), 0x80FF0B01u);
  // The growth at 20 fails: the 20 items made stay, exactly.
  HtmlEntry* grown = Entry("g*.htm", nullptr);
  EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, grown), 0x80FF0B01u);
  EXPECT_EQ(grown->bodyCount, 20);
  Release(grown);
  // The final trim fails: nothing is kept.
  HtmlEntry* trimmed = Entry("h*.htm", nullptr);
  EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, trimmed), 0x80FF0B01u);
  EXPECT_EQ(trimmed->bodyCount, 0);
  EXPECT_EQ(trimmed->bodyItems, nullptr);
  Release(trimmed);
  standin::SetPoolReallocFailure(host(), 0);
  // Item allocations fail part-way.
  for (int64_t size : {int64_t{160}, int64_t{56}}) {
    HtmlEntry* e = Entry("g*.htm", nullptr);
    // Only allocations of exactly this size with flags 2 fail. Whichever one fails, the result is
    // kStatusNoMemory and no items are left.
    counting().SetFailure([size](int64_t s, uint32_t flags) { return s == size && flags == 2; });
    EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, e), kStatusNoMemory);
    counting().SetFailure(nullptr);
    EXPECT_EQ(e->bodyCount, 0);
    Release(e);
  }
  // Each file service fails in turn, and its status comes back unchanged.
  for (const char* op : {"kqPathSplit", "kqFileNameAssign", "kqDirectoryOpen", "kqPathBuild"}) {
    SCOPED_TRACE(op);
    standin::SetFileServiceFailure(host(), op, 0x80FF0B02u);
    HtmlEntry* e = Entry("g*.htm", nullptr);
    EXPECT_EQ(EntryWildcardExpand(pool(), nullptr, e), 0x80FF0B02u);
    standin::SetFileServiceFailure(host(), op, 0);
    Release(e);
  }
  // No file reference stays assigned and no listing stays open after any of the failures.
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_EQ(standin::OpenListings(host()), 0);
}

}  // namespace
}  // namespace zor
