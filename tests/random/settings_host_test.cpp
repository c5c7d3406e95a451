// The settings readers and writers of the random-number library towards
// the host: their trace lines under the trace switch, what they print and
// report when the host's name-value store fails, and the longest setting
// texts they read.
#include <functional>
#include <string>
#include <vector>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

constexpr StatusCode kStoreFailure = 0x803FC123u;
constexpr StatusCode kPrintFailure = 0x803FC777u;
constexpr StatusCode kAbsent = 0x803FC26Au;
constexpr uint32_t kBadLimit = 0x8C7FE8C8u;
constexpr uint32_t kBadKeyword = 0x8C7FE8C9u;

int32_t LookMessages(const char16_t* name) {
  return kqnrlook(name, 0, 4, u"NO", 9, u"NOTE", 2, static_cast<const char16_t*>(nullptr));
}

class SettingsHostTest : public RngTest {
 public:
  // The case tables arrange the host through these.
  using HostTest::host;
  using RngTest::Setting;

 protected:
  // The prints recorded so far, each as "<severity> <text>".
  std::vector<std::string> PrintLines() {
    std::vector<std::string> out;
    for (auto& m : host().Messages())
      if (m.set == 0 && m.number == 0) out.push_back(std::to_string(m.severity) + " " + m.text);
    return out;
  }
  // Severities of the reports of status s.
  std::vector<int> ReportSeverities(uint32_t s) {
    std::vector<int> out;
    for (auto& m : Reports(s)) out.push_back(m.severity);
    return out;
  }
};

// With the trace switch set, every reader prints what it read and every
// limit prints what it read, stored and answers, at severity 1; the line
// of an unusable limit value is an error.
TEST_F(SettingsHostTest, TraceLinesOfTheReadersAndWriters) {
  struct Case {
    const char* name;
    std::function<void(SettingsHostTest&)> arrange;
    std::function<void()> call;
    std::vector<std::string> prints;
    std::vector<int> typeReports;  // severities of the reports of the type mismatch
  };
  char16_t buffer[16];
  const std::string unusable =
      "4 kqNameValueGet failed for L in kqnrlimit. The existing value may not be a KQChar string or ZORLONG.";
  const Case cases[] = {
      {"text read", [](SettingsHostTest& t) { t.Setting(u"T", u"abc"); }, [&] { kqnrtget(u"T", 0, buffer, 16); },
       {"1 kqnrtget(T)='abc'"}, {}},
      {"text absent", nullptr, [&] { kqnrtget(u"T", 0, buffer, 16); }, {"1 kqnrtget(T)=''"}, {}},
      {"text, explicit name length", [](SettingsHostTest& t) { t.Setting(u"TE", u"x"); },
       [&] { kqnrtget(u"TEXT", 2, buffer, 16); }, {"1 kqnrtget(TE)='x'"}, {}},
      {"double read", [](SettingsHostTest& t) { standin::SetNameValueDouble(t.host(), u"D", 2.5); },
       [] { kqnrdget(u"D", 0, 1.0); }, {"1 kqnrdget(D)=                 2.5"}, {}},
      {"double absent", nullptr, [] { kqnrdget(u"D", 0, 0.125); }, {"1 kqnrdget(D)=               0.125"}, {}},
      {"limit absent: the default is stored", nullptr, [] { kqnrlimit(u"L", 0, 100); },
       {"1 kqnrlset(L)=100", "1 kqnrlimit(L)=100"}, {}},
      {"limit as an integer", [](SettingsHostTest& t) { standin::SetNameValueInteger(t.host(), u"L", 7); },
       [] { kqnrlimit(u"L", 0, 100); }, {"1 kqnrlset(L)=6", "1 kqnrlimit(L)=6"}, {}},
      {"limit as text, stored back as text", [](SettingsHostTest& t) { t.Setting(u"L", u"7"); },
       [] { kqnrlimit(u"L", 0, 100); },
       {"1 kqnrtget(L)='7'", "1 kqnrlget(L)=7", "1 kqnrlset(L)=6", "1 kqnrlset(L)='6'", "1 kqnrlimit(L)=6"},
       {4, 4}},
      {"unusable limit text", [](SettingsHostTest& t) { t.Setting(u"L", u"x"); }, [] { kqnrlimit(u"L", 0, 100); },
       {"1 kqnrtget(L)='x'", "1 kqnrlget(L)=-666", unusable, "1 kqnrlset(L)=99", "1 kqnrlset(L)='99'",
        "1 kqnrlimit(L)=99"},
       {4, 4}},
      {"keyword", [](SettingsHostTest& t) { t.Setting(u"K", u"no "); }, [] { LookMessages(u"K"); },
       {"1 kqnrtget(K)='no '", "1 kqnrlook(K) 'NO' == 'NO' 9", "1 kqnrlook(K)=9 'NO'"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char16_t* name : {u"T", u"TE", u"D", u"L", u"K"}) standin::RemoveNameValue(host(), name);
    Setting(u"OSENV.ZOR_KQNR_DEBUG", u"");
    if (c.arrange) c.arrange(*this);
    host().ClearMessages();
    c.call();
    EXPECT_EQ(PrintLines(), c.prints);
    EXPECT_EQ(ReportSeverities(0x803FC009u), c.typeReports);
  }
  // Without the switch the same calls print nothing.
  standin::RemoveNameValue(host(), u"OSENV.ZOR_KQNR_DEBUG");
  host().ClearMessages();
  for (const Case& c : cases) {
    for (const char16_t* name : {u"T", u"TE", u"D", u"L", u"K"}) standin::RemoveNameValue(host(), name);
    if (c.arrange) c.arrange(*this);
    c.call();
  }
  EXPECT_TRUE(PrintLines().empty());
}

// A failing store is printed once per failing operation with the
// operation, the setting and the function, and its status is reported at
// severity 4: a read once, a limit's store twice, a keyword's reset twice.
// The store's "not present" answer is never reported.
TEST_F(SettingsHostTest, FailingStoreIsPrintedAndReported) {
  struct Case {
    const char* name;
    std::function<void(SettingsHostTest&)> arrange;
    std::function<int32_t()> call;
    int32_t result;
    std::vector<std::string> prints;
    int failureReports;
    int badKeywordReports;
  };
  char16_t buffer[16];
  const Case cases[] = {
      {"text read fails", [](SettingsHostTest& t) { standin::SetNameValueFailure(t.host(), u"S", kStoreFailure); },
       [&] { return kqnrtget(u"S", 0, buffer, 16); }, 0, {"4 kqNameValueGet failed for S in kqnrtget"}, 1, 0},
      {"limit read and store fail",
       [](SettingsHostTest& t) {
         standin::SetNameValueInteger(t.host(), u"S", 5);
         standin::SetNameValueFailure(t.host(), u"S", kStoreFailure);
       },
       [] { return kqnrlimit(u"S", 0, 100); }, 99,
       {"4 kqNameValueGet failed for S in kqnrlget", "4 kqNameValueSet failed for S in kqnrlset"}, 3, 0},
      {"limit store fails",
       [](SettingsHostTest& t) {
         standin::SetNameValueInteger(t.host(), u"S", 5);
         standin::SetNameValueSetFailure(t.host(), u"S", kStoreFailure);
       },
       [] { return kqnrlimit(u"S", 0, 100); }, 4, {"4 kqNameValueSet failed for S in kqnrlset"}, 2, 0},
      {"limit store answers not present",
       [](SettingsHostTest& t) {
         standin::SetNameValueInteger(t.host(), u"S", 5);
         standin::SetNameValueSetFailure(t.host(), u"S", kAbsent);
       },
       [] { return kqnrlimit(u"S", 0, 100); }, 4, {}, 0, 0},
      {"keyword read fails", [](SettingsHostTest& t) { standin::SetNameValueFailure(t.host(), u"S", kStoreFailure); },
       [] { return LookMessages(u"S"); }, 4, {"4 kqNameValueGet failed for S in kqnrtget"}, 1, 0},
      {"keyword reset fails",
       [](SettingsHostTest& t) {
         t.Setting(u"S", u"LOUD");
         standin::SetNameValueSetFailure(t.host(), u"S", kStoreFailure);
       },
       [] { return LookMessages(u"S"); }, 4, {"4 kqNameValueSet failed for S in kqnrtset"}, 2, 1},
      {"keyword reset answers not present",
       [](SettingsHostTest& t) {
         t.Setting(u"S", u"LOUD");
         standin::SetNameValueSetFailure(t.host(), u"S", kAbsent);
       },
       [] { return LookMessages(u"S"); }, 4, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::SetNameValueFailure(host(), u"S", 0);
    standin::SetNameValueSetFailure(host(), u"S", 0);
    standin::RemoveNameValue(host(), u"S");
    c.arrange(*this);
    host().ClearMessages();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(PrintLines(), c.prints);
    EXPECT_EQ(ReportSeverities(kStoreFailure), std::vector<int>(static_cast<size_t>(c.failureReports), 4));
    EXPECT_EQ(Reports(kBadKeyword).size(), static_cast<size_t>(c.badKeywordReports));
    EXPECT_TRUE(Reports(kAbsent).empty());
  }
  standin::SetNameValueFailure(host(), u"S", 0);
  standin::SetNameValueSetFailure(host(), u"S", 0);
}

// A print of a failure that itself fails is reported after the store's
// status.
TEST_F(SettingsHostTest, FailingPrintOfAFailureIsReportedToo) {
  standin::SetNameValueFailure(host(), u"S", kStoreFailure);
  standin::SetSinkResult(host(), kPrintFailure);
  char16_t buffer[8];
  EXPECT_EQ(kqnrtget(u"S", 0, buffer, 8), 0);
  standin::SetSinkResult(host(), 0);
  std::vector<uint32_t> reports;
  for (auto& m : host().Messages())
    for (uint32_t s : {kStoreFailure, kPrintFailure})
      if (IsReport(m, s)) reports.push_back(s);
  EXPECT_EQ(reports, (std::vector<uint32_t>{kStoreFailure, kPrintFailure}));
}

// Keyword and limit settings are read as texts of up to 99 characters: a
// longer text is cut there.
TEST_F(SettingsHostTest, SettingTextsOfUpTo99Characters) {
  standin::SetMessageText(host(), kBadKeyword, u"%.*s|%.*s");
  struct KeywordCase {
    size_t length;
    size_t reported;
  };
  for (const KeywordCase& c : {KeywordCase{98, 98}, KeywordCase{99, 99}, KeywordCase{100, 99}, KeywordCase{150, 99}}) {
    SCOPED_TRACE(c.length);
    Setting(u"K", std::u16string(c.length, u'q'));
    host().ClearMessages();
    EXPECT_EQ(LookMessages(u"K"), 4);
    ASSERT_EQ(Reports(kBadKeyword).size(), 1u);
    EXPECT_EQ(Reports(kBadKeyword)[0].text, std::string(c.reported, 'Q') + "|K");
  }
  // A limit whose digit is its 99th character counts down from it; as the
  // 100th character it is cut off and the value (blanks only) is unusable.
  struct LimitCase {
    size_t blanks;
    int32_t count;
    size_t badLimitReports;
  };
  for (const LimitCase& c : {LimitCase{98, 4, 0}, LimitCase{99, 99, 1}}) {
    SCOPED_TRACE(c.blanks);
    Setting(u"L", std::u16string(c.blanks, u' ') + u"5");
    host().ClearMessages();
    EXPECT_EQ(kqnrlimit(u"L", 0, 100), c.count);
    EXPECT_EQ(Reports(kBadLimit).size(), c.badLimitReports);
  }
}

}  // namespace
}  // namespace zor::testing
