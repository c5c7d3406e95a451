// Settings of the library and the filtering and counting of its messages.
#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

// Shown tells the levels apart by which of these statuses were reported; each level comment
// matches the first argument Shown passes to RngMessage.
constexpr uint32_t kInfo = 0x8C7FE851u;   // level 1
constexpr uint32_t kNote = 0x8C7FE828u;   // level 2
constexpr uint32_t kWarn = 0x8C7FE817u;   // level 3
constexpr uint32_t kError = 0x8C7FE81Bu;  // level 4

class SettingsTest : public RngTest {
 protected:
  // Issues one message of each level; returns which were shown.
  std::string Shown() {
    // Clearing first means the letters describe this call only, in the fixed order I, N, W, E
    // given by the loop below.
    host().ClearMessages();
    RngMessage(1, kRngMsgMethodInit, "x");
    RngMessage(2, kRngMsgMethodNote, "x");
    RngMessage(3, kRngMsgSeedIgnored, 1.0, u"M");
    RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
    std::string out;
    for (auto [s, c] : {std::pair{kInfo, 'I'}, {kNote, 'N'}, {kWarn, 'W'}, {kError, 'E'}})
      if (!Reports(s).empty()) out += c;
    return out;
  }
  // An absent setting gives an empty optional, so tests check absence with EXPECT_FALSE and read
  // present values through ->.
  std::optional<standin::NameValueEntry> Get(const char16_t* name) { return standin::GetNameValue(host(), name); }
};

// Unset shows only level 4. Keywords match without regard to case or trailing blanks, and a
// severity of WARN lifts level 1 into the warnings.
TEST_F(SettingsTest, MessageLevelsAndKeywords) {
  struct Case {
    const char16_t* messages;  // null: not set
    const char16_t* severity;
    std::string shown;
  };
  const Case cases[] = {
      {nullptr, nullptr, "E"},
      {u"note  ", nullptr, "NWE"},
      {u"NONE", nullptr, ""},
      {u"all", nullptr, "INWE"},
      {u"WARN", nullptr, "WE"},
      {u"WARN", u"WARN", "IWE"},  // information raised to warnings
      {u"Info", nullptr, "INWE"},
  };
  // Each shown message stores or counts down a limit setting, so all four are removed to let every
  // case start again from the default of 100.
  for (const Case& c : cases) {
    if (c.messages) Setting(u"OSENV.ZOR_RNG_MESSAGES", c.messages);
    if (c.severity) Setting(u"OSENV.ZOR_RNG_SEVERITY", c.severity);
    EXPECT_EQ(Shown(), c.shown) << (c.messages ? "set" : "unset");
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_MESSAGES");
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_SEVERITY");
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_NOTE_LIMIT");
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_ERROR_LIMIT");
  }
}

// Under ALL, level-1 information is shown at severity 2 and stores the note limit's default of
// 100. Under severity WARN it is shown at 3 and stores the error limit instead.
TEST_F(SettingsTest, InformationShownAsNoteOrCountedAsError) {
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  host().ClearMessages();
  RngMessage(1, kRngMsgMethodInit, "x");
  ASSERT_EQ(Reports(kInfo).size(), 1u);
  EXPECT_EQ(Reports(kInfo)[0].severity, 2);
  EXPECT_EQ(Get(u"OSENV.ZOR_RNG_NOTE_LIMIT")->integer, 100);
  EXPECT_FALSE(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT"));
  Setting(u"OSENV.ZOR_RNG_SEVERITY", u"WARN");
  RngMessage(1, kRngMsgMethodInit, "x");
  EXPECT_EQ(Reports(kInfo).back().severity, 3);
  EXPECT_EQ(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT")->integer, 100);
}

// A leading blank is not trimmed, so " NOTE" is as unknown as "LOUD". Each is reported at severity
// 4 and the setting is reset to empty text.
TEST_F(SettingsTest, UnknownKeywordIsReportedAndCleared) {
  for (const char16_t* value : {u"LOUD", u" NOTE"}) {
    Setting(u"OSENV.ZOR_RNG_MESSAGES", value);
    EXPECT_EQ(Shown(), "E") << "default 4 kept";
    ASSERT_EQ(Reports(0x8C7FE8C9u).size(), 1u);
    EXPECT_EQ(Reports(0x8C7FE8C9u)[0].severity, 4);
    EXPECT_EQ(Get(u"OSENV.ZOR_RNG_MESSAGES")->text, u"");
  }
}

// The first message stores 100 without counting, so the next 100 bring it to 0 and all 101 are
// shown. The exhausted limit is reported once, and later messages move it to -1 and stay hidden.
TEST_F(SettingsTest, ErrorLimitCountsDownInTheSetting) {
  // No setting: the first shown message stores the default, then 99 ... 0.
  for (int i = 0; i < 101; ++i) RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
  EXPECT_EQ(Reports(kError).size(), 101u);
  EXPECT_EQ(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT")->integer, 0);
  EXPECT_EQ(Reports(0x8C7FE8CAu).size(), 1u);
  RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
  RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
  EXPECT_EQ(Reports(kError).size(), 101u);
  EXPECT_EQ(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT")->integer, -1);
  // Writing the setting opens the class again.
  standin::SetNameValueInteger(host(), u"OSENV.ZOR_RNG_ERROR_LIMIT", 2);
  RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
  EXPECT_EQ(Reports(kError).size(), 102u);
}

// A limit read as text is written back as text. 3 counts down to 0 over three shown messages, and
// the fourth stores -1 without being shown.
TEST_F(SettingsTest, LimitStoredAsText) {
  Setting(u"OSENV.ZOR_RNG_ERROR_LIMIT", u"3");
  std::vector<std::u16string> stored;
  for (int i = 0; i < 4; ++i) {
    RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M");
    stored.push_back(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT")->text);
  }
  EXPECT_EQ(stored, (std::vector<std::u16string>{u"2", u"1", u"0", u"-1"}));
  EXPECT_EQ(Reports(kError).size(), 3u);
  EXPECT_EQ(Reports(0x8C7FE8CAu).size(), 1u);
}

// A usable value comes back one lower. A negative value gives -1, an unusable one falls back to
// the default 100 (so 99) with a 0x8C7FE8C8 report, and a huge one saturates at INT32_MAX.
TEST_F(SettingsTest, LimitTextParsing) {
  struct Case {
    const char16_t* text;
    int32_t count;
    bool bad;
  };
  const Case cases[] = {
      {u"12.000 ", 11, false}, {u"  +7", 6, false},      {u"12.5", 99, true},  {u"x", 99, true},
      {u"-5", -1, false},      {u"", 99, false},          {u"12 3", 99, true}, {u"-9007199254740992", 99, true},
      {u"99999999999999999999", INT32_MAX, false},
  };
  // Cleared per case, so the bad-limit report count belongs to that case alone.
  for (const Case& c : cases) {
    host().ClearMessages();
    Setting(u"LIMIT", c.text);
    EXPECT_EQ(kqnrlimit(u"LIMIT", 0, 100), c.count) << standin::Utf16ToUtf8(c.text);
    EXPECT_EQ(Reports(0x8C7FE8C8u).size(), c.bad ? 1u : 0u) << standin::Utf16ToUtf8(c.text);
  }
  // The empty text is a failed read: printed and reported.
  host().ClearMessages();
  Setting(u"LIMIT", u"");
  kqnrlimit(u"LIMIT", 0, 100);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"kqNameValueGet failed for LIMIT in kqnrlget"}));
}

// A stored 2^32+5 is counted down in the store to 2^32+4 but answered as INT32_MAX. Negative
// values, down to INT64_MIN, give -1, and a null name returns the default untouched.
TEST_F(SettingsTest, LimitSaturatesAndClamps) {
  // A huge stored limit stays huge instead of turning negative.
  standin::SetNameValueInteger(host(), u"LIMIT", (int64_t{1} << 32) + 5);
  EXPECT_EQ(kqnrlimit(u"LIMIT", 0, 100), INT32_MAX);
  EXPECT_EQ(Get(u"LIMIT")->integer, (int64_t{1} << 32) + 4);
  standin::SetNameValueInteger(host(), u"LIMIT", INT64_MIN);
  EXPECT_EQ(kqnrlimit(u"LIMIT", 0, 100), -1);
  standin::SetNameValueInteger(host(), u"LIMIT", -5);
  EXPECT_EQ(kqnrlimit(u"LIMIT", 0, 100), -1);
  EXPECT_EQ(Get(u"LIMIT")->integer, -1);
  EXPECT_EQ(kqnrlimit(u"ABSENT", 0, int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(kqnrlimit(nullptr, 0, 7), 7);
}

// An 8-unit buffer takes 7 units plus the terminator; a 1-unit buffer takes none. An absent name
// leaves an empty string and gives 0.
TEST_F(SettingsTest, SettingReadersAndTheirFailures) {
  char16_t buffer[8];
  Setting(u"T", u"abcdefghij");
  EXPECT_EQ(kqnrtget(u"T", 0, buffer, 8), 7);
  EXPECT_EQ(Wide(buffer), u"abcdefg");
  EXPECT_EQ(kqnrtget(u"T", 0, buffer, 1), 0);
  EXPECT_EQ(kqnrtget(u"ABSENT", 0, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  standin::SetNameValueDouble(host(), u"D", 2.5);
  EXPECT_EQ(kqnrdget(u"D", 0, 1.0), 2.5);
  EXPECT_EQ(kqnrdget(u"ABSENT", 0, 1.0), 1.0);
  EXPECT_TRUE(Prints().empty());
  // A failing store is printed with the function's name and reported.
  standin::SetNameValueFailure(host(), u"D", 0x803FC123u);
  EXPECT_EQ(kqnrdget(u"D", 0, 1.0), 1.0);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"kqNameValueGet failed for D in kqnrdget"}));
  EXPECT_EQ(Reports(0x803FC123u).size(), 1u);
}

// The switch counts as set even with empty text. kqnrlook compares the value with each keyword in
// turn, tracing every comparison, and stops at the first match, answering NOTE's 2.
TEST_F(SettingsTest, TraceSwitchWritesTraceLines) {
  Setting(u"OSENV.ZOR_KQNR_DEBUG", u"");
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"note");
  EXPECT_EQ(kqnrlook(u"OSENV.ZOR_RNG_MESSAGES", 0, 4, u"NO", 9, u"NOTE", 2, static_cast<const char16_t*>(nullptr)), 2);
  auto lines = Prints();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "kqnrtget(OSENV.ZOR_RNG_MESSAGES)='note'",
                       "kqnrlook(OSENV.ZOR_RNG_MESSAGES) 'NOTE' != 'NO' 9",
                       "kqnrlook(OSENV.ZOR_RNG_MESSAGES) 'NOTE' == 'NOTE' 2",
                       "kqnrlook(OSENV.ZOR_RNG_MESSAGES)=2 'NOTE'",
                   }));
}

// Without a sink nothing is shown, so the error limit is never stored.
TEST_F(SettingsTest, NoSinkNoMessages) {
  host().kernel()->messageSink = nullptr;
  EXPECT_EQ(RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M"), 0u);
  EXPECT_FALSE(Get(u"OSENV.ZOR_RNG_ERROR_LIMIT"));
}

// The sink's failure status is both returned to the caller and reported.
TEST_F(SettingsTest, FailingReportIsReportedAndReturned) {
  standin::SetSinkResult(host(), 0x803FC777u);
  EXPECT_EQ(RngMessage(4, kRngMsgKeyDoubleRejected, 1.0, 2ull, u"M"), 0x803FC777u);
  EXPECT_FALSE(Reports(0x803FC777u).empty());
  standin::SetSinkResult(host(), 0);
}

}  // namespace
}  // namespace zor::testing
