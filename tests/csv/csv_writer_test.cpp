// The data-set writer: the lines, fields and quoting it writes, the host
// services it calls, and every failure path.
#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <string>
#include <vector>

#include "frame/host_files.h"
#include "platform/host/encoding.h"
#include "platform/host/pools.h"
#include "tests/csv/csv_fixture.h"

namespace zor::testing {
namespace {

using standin::TestValue;
using standin::TestVariable;

// Flags that drop both heading lines, so only observation lines are written. For example,
// "OnlyObservations" gives just "Al,1\r\n" even though NAME and AGE have labels.
constexpr uint32_t kBare = kCsvNoVariables | kCsvNoLabels;

// A numeric variable with a format width and an empty label. The cases give its value as text,
// which the writer takes as the formatted value. That value is quoted if needed and then padded to
// the width: "1,234" at width 8 becomes "\"1,234\"" plus three blanks, because the five characters
// inside the quotes fill only five of the eight.
TestVariable Formatted(std::string name, int16_t width, bool at136 = false) {
  TestVariable v = NumVariable(std::move(name), "");
  v.formatWidth = width;
  v.formatFlagAt136 = at136;
  return v;
}

// One parameterised case: a data set registered as WORK.T, the writer's flags and separator, and
// the exact bytes expected, CR LF line ends included.
struct LineCase {
  const char* name;
  // Each observation below gives one value per variable, in this order.
  std::vector<TestVariable> variables;
  std::vector<std::vector<TestValue>> observations;
  uint32_t flags;
  // The value 0 is passed straight to the writer in most cases. The output of those cases is
  // comma-separated.
  char separator;
  std::string expected;
};

// Worked readings of the expected bytes. Character values are padded to their length, so "Al" at 8
// becomes "Al" plus six blanks. With a blank separator, "Al  " is quoted because it holds the
// separator, while "xy", which fills its width of 2, is not. An empty label still takes its place,
// so "Name Age " ends in a blank. A numeric value holding the separator '.' is quoted but has
// nothing doubled. "NoVariables" writes four empty lines: the two heading lines, then two
// observations.
std::vector<LineCase> LineCases() {
  return {
      {"ClassWithHeadings",
       {CharVariable("NAME", "Name", 8), NumVariable("AGE", "Age")},
       {{Text("Al"), Num(42)}},
       0, 0, "NAME,AGE\r\nName,Age\r\nAl      ,42\r\n"},
      {"CharHoldingSeparatorQuotedWithItsBlanks",
       {CharVariable("X", "", 5)}, {{Text("a,b")}}, kBare, 0, "\"a,b  \"\r\n"},
      {"CharHoldingQuoteDoubled",
       {CharVariable("X", "", 10)}, {{Text("say \"hi\"")}}, kBare, 0, "\"say \"\"hi\"\"  \"\r\n"},
      {"CharPaddedToItsLength",
       {CharVariable("A", "", 4), CharVariable("B", "", 3)}, {{Text("ab"), Text("c")}}, kBare, 0,
       "ab  ,c  \r\n"},
      {"FormattedHoldingSeparatorPaddedAfterQuote",
       {Formatted("P", 8), CharVariable("Q", "", 2)}, {{Text("1,234"), Text("ok")}}, kBare, 0,
       "\"1,234\"   ,ok\r\n"},
      {"FormattedWithQuoteDoubled",
       {Formatted("P", 6)}, {{Text("a\"b")}}, kBare, 0, "\"a\"\"b\"   \r\n"},
      {"FormattedPaddedToWidth",
       {Formatted("P", 8), Formatted("R", 3, true)}, {{Text("12.50"), Text("x")}}, kBare, 0,
       "12.50   ,x  \r\n"},
      {"BlankSeparatorQuotesShortValues",
       {CharVariable("NAME", "Name", 4), NumVariable("AGE", "Age"), CharVariable("C", "", 2)},
       {{Text("Al"), Num(42), Text("xy")}}, 0, ' ', "NAME AGE C\r\nName Age \r\n\"Al  \" 42 xy\r\n"},
      {"OtherSeparator",
       {CharVariable("A", "", 3), NumVariable("B", "")}, {{Text("a;b"), Num(7)}}, kBare, ';',
       "\"a;b\";7\r\n"},
      {"HeadingsQuotedWhenNeeded",
       {NumVariable("A", "Size, cm"), NumVariable("B", "He said \"x\""), NumVariable("C", "")},
       {}, 0, 0, "A,B,C\r\n\"Size, cm\",\"He said \"\"x\"\"\",\r\n"},
      {"CrAndLfQuoted",
       {CharVariable("A", "two\nlines", 4), CharVariable("B", "cr\rhere", 3)},
       {{Text("a\rb"), Text("x\ny")}}, 0, 0,
       "A,B\r\n\"two\nlines\",\"cr\rhere\"\r\n\"a\rb \",\"x\ny\"\r\n"},
      {"MissingValues",
       {NumVariable("V", "")},
       {{TestValue::Bits(0xFFFFD10000000000ull)},
        {TestValue::Bits(0xFFFFD20000000000ull)},
        {TestValue::Bits(MissingBits('A'))},
        {TestValue::Bits(MissingBits('Z'))},
        {TestValue::Bits(MissingBits('M'))},
        {TestValue::Bits(0x7FF8000000000000ull)},
        {TestValue::Bits(MissingBits('a'))}},
       kBare, 0, ".\r\n._\r\n.A\r\n.Z\r\n.M\r\n.\r\n.\r\n"},
      {"NumbersThroughTheBestFormat",
       {NumVariable("V", "")},
       {{Num(0)}, {Num(-0.0)}, {Num(3.5)}, {Num(-12)}, {Num(1234567.891)}, {Num(1e15)}, {Num(0.1)}},
       kBare, 0, "0\r\n0\r\n3.5\r\n-12\r\n1234567.891\r\n1E+15\r\n0.1\r\n"},
      {"NumberHoldingSeparatorQuotedNotDoubled",
       {NumVariable("V", "")}, {{Num(3.5)}, {Num(4)}}, kBare, '.', "\"3.5\"\r\n4\r\n"},
      {"ZeroAndMissingHoldingSeparatorQuoted",
       {NumVariable("V", "")},
       {{TestValue::Bits(0xFFFFD10000000000ull)}, {TestValue::Bits(MissingBits('A'))}, {Num(0)}},
       kBare, '.', "\".\"\r\n\".A\"\r\n0\r\n"},
      {"ZeroHoldingDigitSeparatorQuoted",
       {NumVariable("V", ""), NumVariable("W", "")}, {{Num(0), Num(7)}}, kBare, '0', "\"0\"07\r\n"},
      {"SpecialMissingHoldingLetterSeparatorQuoted",
       {NumVariable("V", "")},
       {{TestValue::Bits(0xFFFFD20000000000ull)}, {TestValue::Bits(MissingBits('Z'))}},
       kBare, 'Z', "._\r\n\".Z\"\r\n"},
      {"ExtendedWithAndWithoutFraction",
       {NumVariable("V", "")},
       {{Num(42)}, {Num(42.5)}, {Num(-3.25)}, {Num(-0.5)}, {Num(0.1)}, {Num(0)},
        {TestValue::Bits(0xFFFFD20000000000ull)}},
       kBare | kCsvExtended, 0, "42\r\n42.5\r\n-3.25\r\n-0.5\r\n0.1\r\n0\r\n._\r\n"},
      // A fraction of more than 32 digits is cut to 32, and the zeros the
      // cut leaves at its end go (all of them, when only zeros are left).
      {"ExtendedFractionCutAt32DigitsLosesTheZerosAtTheCut",
       {NumVariable("V", "")}, {{Num(1.00000000001e-31)}, {Num(1e-33)}}, kBare | kCsvExtended, 0,
       "0." + std::string(30, '0') + "1\r\n0\r\n"},
      {"ExtendedHoldingSeparatorQuoted",
       {NumVariable("V", "")}, {{Num(42.5)}, {Num(42)}}, kBare | kCsvExtended, '.', "\"42.5\"\r\n42\r\n"},
      {"OnlyObservations",
       {CharVariable("NAME", "Name", 2), NumVariable("AGE", "Age")}, {{Text("Al"), Num(1)}}, kBare, 0,
       "Al,1\r\n"},
      {"OnlyLabels",
       {CharVariable("NAME", "Name", 2), NumVariable("AGE", "")}, {}, kCsvNoVariables, 0, "Name,\r\n"},
      {"EmptyDataSetWithoutHeadingsIsEmpty",
       {CharVariable("NAME", "Name", 2)}, {}, kBare, 0, ""},
      {"NoVariables", {}, {{}, {}}, 0, 0, "\r\n\r\n\r\n\r\n"},
  };
}

// Gives the CSV fixture one LineCase parameter per instantiated test.
class CsvLineTest : public CsvTest, public ::testing::WithParamInterface<LineCase> {};

// Beyond the bytes, every case must open and close the output exactly once and leave no data set
// open.
TEST_P(CsvLineTest, WritesTheExpectedBytes) {
  const LineCase& c = GetParam();
  Register("T", c.variables, c.observations);
  Capture capture;
  // An assert, so the byte checks never run against a write that failed.
  ASSERT_EQ(Write("T", c.flags, c.separator, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, c.expected);
  EXPECT_EQ(capture.opens, 1);
  EXPECT_EQ(capture.closes, 1);
  EXPECT_EQ(standin::OpenDataSets(host()), 0);
}

// The case name becomes the test name, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CsvLineTest, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The host's call log must begin with the option parse, carrying the option text, followed by the
// open of WORK.CLASS, with the exact arguments pinned. It must end with the close.
TEST_F(CsvTest, ReadsTheDataSetAsTheHostExpects) {
  RegisterClass();
  Capture capture;
  ASSERT_EQ(Write("CLASS", 0, 0, "OBS=5", capture), kStatusOk);
  std::vector<standin::DataSetCall> calls = standin::DataSetCalls(host());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].op, "kqDataSetNameParse");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(calls[0].text, "OBS=5");
  EXPECT_EQ(calls[1].op, "kqDataSetOpen");
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{0x02000001, -1, 1}));
  EXPECT_EQ(calls[1].text, "WORK.CLASS");
  // Counts the per-variable host queries and the reads, checking the arguments of each.
  int slot3 = 0, reads = 0;
  for (const auto& call : calls) {
    if (call.op == "HostFamily39Slot3") {
      slot3++;
      EXPECT_EQ(call.args[1], 70);
      // Equal to the running count, so the variables are queried in order: 1, then 2.
      EXPECT_EQ(call.args[2], slot3);  // the variable number, passed by address
      EXPECT_EQ(call.args[3], 1);
    }
    if (call.op == "read") {
      reads++;
      EXPECT_EQ(call.args[1], 0x40);
      EXPECT_EQ(call.args[2], 11);
    }
  }
  // One query per variable of CLASS.
  EXPECT_EQ(slot3, 2);
  EXPECT_EQ(reads, 2);  // the observation, then the end
  EXPECT_EQ(calls.back().op, "kqDataSetClose");
  EXPECT_EQ(calls.back().args[1], 0);
}

// OBS=2 keeps only the first two of three observations. An unknown option fails with the host's
// status, and the output is still closed.
TEST_F(CsvTest, OptionsLimitTheObservations) {
  Register("T", {NumVariable("V", "")}, {{Num(1)}, {Num(2)}, {Num(3)}});
  Capture capture;
  ASSERT_EQ(Write("T", kBare, 0, "OBS=2", capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "1\r\n2\r\n");
  Capture bad;
  EXPECT_EQ(Write("T", kBare, 0, "NOSUCH=1", bad), standin::kStatusDataSetOptionUnknown);
  EXPECT_EQ(bad.closes, 1);
}

// Registers a data set whose reads must be checked through HostFamily48Slot39. The check runs once
// per observation and once more for the end: three calls for two observations.
TEST_F(CsvTest, CheckedReadsGoThroughTheHost) {
  standin::TestDataSet set;
  set.library = "WORK";
  set.member = "T";
  set.variables = {NumVariable("V", "")};
  set.observations = {{Num(1)}, {Num(2)}};
  set.readChecked = true;
  standin::RegisterDataSet(host(), set);
  Capture capture;
  ASSERT_EQ(Write("T", kBare, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "1\r\n2\r\n");
  EXPECT_EQ(standin::DataSetCallCount(host(), "HostFamily48Slot39"), 3);

  // A note from the host's check writes the observation; the end status ends.
  standin::FailDataSetOp(host(), "HostFamily48Slot39", 0x00000123u, 2);
  Capture noted;
  ASSERT_EQ(Write("T", kBare, 0, nullptr, noted), kStatusOk);
  EXPECT_EQ(noted.bytes, "1\r\n2\r\n");
  // When the second check answers the end status, the writer stops after the first observation and
  // still returns success.
  standin::FailDataSetOp(host(), "HostFamily48Slot39", kStatusEndOfData, 2);
  Capture ended;
  ASSERT_EQ(Write("T", kBare, 0, nullptr, ended), kStatusOk);
  EXPECT_EQ(ended.bytes, "1\r\n");
}

// A variable flagged kVariableNotWritten is left out of the names, the labels and the values. One
// message with set 659 and number 351 names it. The host is queried only for the two written
// variables.
TEST_F(CsvTest, VariableNotToBeWrittenIsLeftOutAndNamed) {
  TestVariable dropped = CharVariable("SECRET", "Secret", 6);
  dropped.flags = kVariableNotWritten;
  Register("T", {NumVariable("A", "La"), dropped, NumVariable("C", "Lc")}, {{Num(1), Text("hidden"), Num(3)}});
  Capture capture;
  ASSERT_EQ(Write("T", 0, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "A,C\r\nLa,Lc\r\n1,3\r\n");
  int named = 0;
  for (const auto& m : host().Messages()) {
    if (m.set == 659 && m.number == 351) {
      named++;
      ASSERT_EQ(m.args.size(), 1u);
      EXPECT_EQ(m.args[0], "SECRET");
    }
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(standin::DataSetCallCount(host(), "HostFamily39Slot3"), 2);
}

// Only the names line is written, because of kCsvNoLabels. The 400-byte value holds a comma at
// offset 10, so it is written whole inside quotes.
TEST_F(CsvTest, UnmeasuredVariableIsWrittenInFull) {
  TestVariable wide = CharVariable("W", "Wide", 400);
  wide.unmeasured = true;
  std::string value(400, 'x');
  value[10] = ',';
  Register("T", {NumVariable("A", ""), wide}, {{Num(1), Text(value)}});
  Capture capture;
  ASSERT_EQ(Write("T", kCsvNoLabels, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "A,W\r\n1,\"" + value + "\"\r\n");
  // The host is not asked whether the noted variable can be written.
  EXPECT_EQ(standin::DataSetCallCount(host(), "HostFamily39Slot3"), 1);
}

// Three hundred quotes become 600 doubled quotes between two enclosing ones: 602 bytes for the
// field. The line buffer must grow for this, which the realloc count shows.
TEST_F(CsvTest, LineGrowsForDoubledQuotes) {
  std::string quotes(300, '"');
  Register("T", {CharVariable("Q", "", 300)}, {{Text(quotes)}});
  Capture capture;
  ASSERT_EQ(Write("T", kBare, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "\"" + std::string(600, '"') + "\"\r\n");
  EXPECT_GE(standin::PoolReallocCalls(host()), 1);

  // A failing realloc makes its status the writer's result, unchanged. The output is still closed
  // and the data set is too.
  standin::SetPoolReallocFailure(host(), 0x80FF7777u);
  Capture failed;
  EXPECT_EQ(Write("T", kBare, 0, nullptr, failed), 0x80FF7777u);
  EXPECT_EQ(failed.closes, 1);
  EXPECT_EQ(standin::OpenDataSets(host()), 0);
  // Restored so that nothing after this point sees the failing realloc.
  standin::SetPoolReallocFailure(host(), 0);
}

// Names, labels and values come in ISO-8859-1 and must leave as UTF-8. The value "\xE9t\xE9" is
// three session bytes at width 5, so it gets two blanks. Padding therefore counts session bytes,
// even though the UTF-8 value is five bytes long.
TEST_F(CsvTest, Latin1SessionIsWrittenAsUtf8) {
  standin::SetSessionCharset(host(), "ISO-8859-1");
  Register("T", {CharVariable("CAF\xC9", "Caf\xE9", 5)}, {{Text("\xE9t\xE9")}});
  Capture capture;
  ASSERT_EQ(Write("T", 0, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(capture.bytes, "CAF\xC3\x89\r\nCaf\xC3\xA9\r\n\xC3\xA9t\xC3\xA9  \r\n");
}

// The second write callback answers a failure. Only the names line, handed over by the first
// write, reaches the capture. The failure status is returned unchanged, and the output is still
// closed with no data set left open.
TEST_F(CsvTest, WriteRefusalEndsTheWriter) {
  RegisterClass();
  Capture capture;
  capture.failWrite = 2;
  capture.writeStatus = 0x80FF6666u;
  EXPECT_EQ(Write("CLASS", 0, 0, nullptr, capture), 0x80FF6666u);
  EXPECT_EQ(capture.bytes, "NAME,AGE\r\n");
  EXPECT_EQ(capture.closes, 1);
  EXPECT_EQ(standin::OpenDataSets(host()), 0);
}

// When the output refuses to open, the data set is never opened at all, yet the close callback
// still runs once.
TEST_F(CsvTest, OpenRefusalStillCloses) {
  RegisterClass();
  Capture capture;
  capture.openStatus = 0x80FF5555u;
  EXPECT_EQ(Write("CLASS", 0, 0, nullptr, capture), 0x80FF5555u);
  EXPECT_EQ(capture.closes, 1);
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 0);
}

// A member that is not registered gives the host's not-found status; the output is still closed.
TEST_F(CsvTest, UnknownDataSetFails) {
  Capture capture;
  EXPECT_EQ(Write("NOSUCH", 0, 0, nullptr, capture), standin::kStatusDataSetNotFound);
  EXPECT_EQ(capture.closes, 1);
}

// Every host service failure is the writer's result; the data set is
// closed and every buffer freed (the fixture checks the pool).
TEST_F(CsvTest, EachHostFailureIsTheResult) {
  // A character, a plain numeric and a formatted variable, so that each value getter is reached.
  TestVariable formatted = Formatted("F", 4);
  Register("T", {CharVariable("C", "Lc", 3), NumVariable("N", "Ln"), formatted},
           {{Text("abc"), Num(1.5), Text("f")}});
  // flags lets a case turn on kCsvExtended, which is needed for kqIntegerFormat to be called at
  // all.
  struct Failure {
    const char* op;
    uint32_t flags;
    StatusCode status;
  };
  // HostFamily39Slot3 is listed twice, with two different statuses; each must come back unchanged
  // as the result.
  const Failure failures[] = {
      {"kqDataSetNameParse", 0, 0x80FF9001u},     {"kqDataSetOpen", 0, 0x80FF9002u},
      {"kqDataSetVariableCount", 0, 0x80FF9003u}, {"kqVariableInfoGet", 0, 0x80FF9004u},
      {"HostFamily39Slot3", 0, 0x80FF9005u},      {"HostFamily39Slot3", 0, 0x00000005u},
      {"kqVariableTextGet", 0, 0x80FF9006u},      {"kqVariableNumberGet", 0, 0x80FF9007u},
      {"kqVariableFormattedGet", 0, 0x80FF9008u}, {"HostFamily39Slot185", 0, 0x80FF9009u},
      {"kqIntegerFormat", kCsvExtended, 0x80FF900Au}, {"read", 0, 0x80FF900Bu},
  };
  // Each entry fails the first call to its op after arming. The writer must return exactly that
  // status, close the output, close the data set and leave no pool block live.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.op);
    standin::FailDataSetOp(host(), f.op, f.status, 1);
    Capture capture;
    // OBS=1 keeps the run to a single observation.
    EXPECT_EQ(Write("T", f.flags, 0, "OBS=1", capture), f.status);
    EXPECT_EQ(capture.closes, 1);
    EXPECT_EQ(standin::OpenDataSets(host()), 0);
    EXPECT_EQ(counting().liveBlocks(), 0u);
    // Status 0 at a call number this test never reaches, so the op answers normally from here on.
    standin::FailDataSetOp(host(), f.op, 0, 1000000);
  }
  // The transcoder is armed through the encoding service rather than the data-set ops.
  standin::SetEncodingServiceFailure(host(), "kqTranscode", 0x80FF900Cu);
  Capture capture;
  EXPECT_EQ(Write("T", 0, 0, nullptr, capture), 0x80FF900Cu);
  EXPECT_EQ(standin::OpenDataSets(host()), 0);
  standin::SetEncodingServiceFailure(host(), "kqTranscode", 0);
}

// Every allocation the writer makes can fail: each failure is 0x80000803
// with nothing left allocated and the data set closed.
TEST_F(CsvTest, EachAllocationFailureIsNoMemory) {
  // A clean write first, as the reference for the run in which no allocation fails.
  RegisterClass();
  Capture reference;
  ASSERT_EQ(Write("CLASS", 0, 0, nullptr, reference), kStatusOk);
  // Fails allocation number 1, then 2, and so on. Every run until the first success must give
  // kStatusNoMemory with nothing live and the data set closed.
  for (int failing = 1;; failing++) {
    SCOPED_TRACE(failing);
    int seen = 0;
    // Counts every allocation request and fails only the one whose number is failing; both
    // arguments are ignored.
    counting().SetFailure([&](int64_t, uint32_t) { return ++seen == failing; });
    Capture capture;
    StatusCode s = Write("CLASS", 0, 0, nullptr, capture);
    // Cleared before the checks, so nothing after this write sees a failing allocation.
    counting().SetFailure(nullptr);
    EXPECT_EQ(counting().liveBlocks(), 0u);
    EXPECT_EQ(standin::OpenDataSets(host()), 0);
    // Success means the failing-th allocation never happened, so the writer made fewer allocations
    // and wrote the same bytes. Reaching this point only with failing above 4 means at least four
    // allocations were each failed in turn.
    if (s == kStatusOk) {
      EXPECT_EQ(capture.bytes, reference.bytes);
      EXPECT_GT(failing, 4);  // descriptors, flags, line, value, target
      break;
    }
    EXPECT_EQ(s, kStatusNoMemory);
  }
}

// Labels holding a comma, a quote or CR LF must be quoted so that they read back as written.
// Values keep their padding: "O'Hara, J" (9 bytes) gains three blanks at width 12, and an empty
// NOTE becomes eight blanks. The missing value written ".B" reads back as text.
TEST_F(CsvTest, TrickyValuesReadBackThroughPythonCsv) {
  Register("T",
           {CharVariable("NAME", "Full, name", 12), NumVariable("X", "Value \"x\""),
            CharVariable("NOTE", "Note\r\nline", 8)},
           {{Text("O'Hara, J"), Num(2.5), Text("a\"b")},
            {Text("line\nbreak"), TestValue::Bits(MissingBits('B')), Text("")},
            {Text(""), Num(-7), Text("x\ry")}});
  Capture capture;
  ASSERT_EQ(Write("T", 0, 0, nullptr, capture), kStatusOk);
  EXPECT_EQ(PythonCsvMismatch(capture.bytes, {{"NAME", "X", "NOTE"},
                                              {"Full, name", "Value \"x\"", "Note\r\nline"},
                                              {"O'Hara, J   ", "2.5", "a\"b     "},
                                              {"line\nbreak  ", ".B", "        "},
                                              {"            ", "-7", "x\ry     "}}),
            "");
}

// The bytes of a UTF-8 text in another charset, through iconv (as the
// stand-in host transcodes).
std::string Recode(const std::string& text, const char* charset) {
  // Converts from UTF-8 to the given charset. A failed open or conversion is reported through
  // EXPECT, and the function still returns what it has.
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four bytes per input byte plus four leaves room for any single-byte target.
  std::string out(text.size() * 4 + 4, '\0');
  // iconv advances its pointer arguments, so a non-const pointer into the text is passed to it.
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  // outLeft is the unused room, so this trims out to the bytes actually converted.
  out.resize(out.size() - outLeft);
  return out;
}

// In an EBCDIC session every separator, quote, blank, full stop and digit
// the writer adds must be the session's own, and values holding the
// session's comma or quote must be quoted: the UTF-8 output then reads
// back through Python's csv module as the rows.
TEST_F(CsvTest, EbcdicSessionsGiveCsvThatReadsBack) {
  // Two EBCDIC code pages, each registered and written in turn.
  for (const char* charset : {"CP037", "CP1047"}) {
    SCOPED_TRACE(charset);
    standin::SetSessionCharset(host(), charset);
    // Gives the session bytes of a UTF-8 text.
    auto session = [&](const std::string& text) { return Recode(text, charset); };
    // Character values come at their full width: the session pads them.
    Register("E",
             {CharVariable(session("NAME"), session("Full, name"), 8),
              NumVariable(session("AGE"), session("Age \"y\"")), CharVariable(session("NOTE"), "", 4)},
             {{Text(session("O'Hara,J")), Num(42.5), Text(session("a\"b "))},
              {Text(session("Al      ")), TestValue::Bits(MissingBits('B')), Text(session("x\ny "))},
              {Text(session("Bo      ")), TestValue::Bits(0xFFFFD20000000000ull), Text(session("    "))}});
    Capture capture;
    ASSERT_EQ(Write("E", 0, 0, nullptr, capture), kStatusOk);
    // The empty label of NOTE reads back as an empty field. The missing values read back as ".B"
    // and "._".
    EXPECT_EQ(PythonCsvMismatch(capture.bytes, {{"NAME", "AGE", "NOTE"},
                                                {"Full, name", "Age \"y\"", ""},
                                                {"O'Hara,J", "42.5", "a\"b "},
                                                {"Al      ", ".B", "x\ny "},
                                                {"Bo      ", "._", "    "}}),
              "");
    // The first 15 bytes, "NAME", "AGE" and "NOTE" with two commas and CR LF, show that the
    // writer's own separators and line end come out as UTF-8 as well.
    EXPECT_EQ(capture.bytes.substr(0, 15), "NAME,AGE,NOTE\r\n");
    // The extended numbers and another separator in the session's encoding.
    Register("N", {NumVariable(session("V"), ""), CharVariable(session("C"), "", 3)},
             {{Num(-3.25), Text(session("a;b"))}, {Num(0), Text(session("1.5"))}});
    Capture numbers;
    // The separator is passed as the session byte for ';'. "a;b" holds it and is quoted; "1.5"
    // does not and is left bare.
    ASSERT_EQ(Write("N", kBare | kCsvExtended, session(";")[0], nullptr, numbers), kStatusOk);
    EXPECT_EQ(numbers.bytes, "-3.25;\"a;b\"\r\n0;1.5\r\n");
    // A value shorter than its variable comes padded with the session's
    // blanks, and is written so.
    standin::TestVariable formatted = NumVariable(session("F"), "");
    formatted.formatWidth = 6;
    Register("P", {CharVariable(session("S"), "", 5), formatted}, {{Text(session("ab")), Text(session("1.5"))}});
    Capture padded;
    ASSERT_EQ(Write("P", kBare, 0, nullptr, padded), kStatusOk);
    // "ab" arrives as five session bytes ending in three blanks. The formatted "1.5" is padded to
    // width 6.
    EXPECT_EQ(padded.bytes, "ab   ,1.5   \r\n");
    // Checked per charset, so each pass frees every buffer it made.
    EXPECT_EQ(counting().liveBlocks(), 0u);
  }
}

// A fixed-width value cut inside a UTF-8 character: the incomplete tail is
// left out (the field padded in its place) and a note names the variable
// once; the other values and lines are written as usual.
TEST_F(CsvTest, ValueCutInsideACharacterLosesOnlyTheTail) {
  // One case: the bytes stored at exactly the variable's width, and the field expected in their
  // place.
  struct Cut {
    const char* name;
    std::string stored;    // what the data set holds (cut at the width)
    std::string expected;  // the field written
  };
  // Each incomplete tail is replaced by one blank per dropped byte, so the field keeps its width.
  // "ab\xE2\x82" (4 bytes) loses two bytes and becomes "ab  ", and the three-byte "\xF0\x9F\x98"
  // becomes three blanks.
  const std::vector<Cut> cuts = {
      {"TwoByteCut", "ab\xC3", "ab "},
      {"ThreeByteCutAfterOne", "a\xE2\x82\xAC\xE2", "a\xE2\x82\xAC "},
      {"ThreeByteCutAfterTwo", "ab\xE2\x82", "ab  "},
      {"FourByteCutAfterThree", "\xF0\x9F\x98", "   "},
      {"Whole", "a\xC3\xA9", "a\xC3\xA9"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    // Cleared so that each case counts only its own notes.
    host().ClearMessages();
    int32_t width = static_cast<int32_t>(c.stored.size());
    // Two observations carry the same cut value, yet the note count below must stay at one for the
    // whole write.
    Register("U", {CharVariable("S", "", width), NumVariable("N", "")},
             {{Text(c.stored), Num(1)}, {Text(c.stored), Num(2)}});
    Capture capture;
    ASSERT_EQ(Write("U", kBare, 0, nullptr, capture), kStatusOk);
    EXPECT_EQ(capture.bytes, c.expected + ",1\r\n" + c.expected + ",2\r\n");
    int notes = 0;
    for (const auto& m : host().Messages()) {
      if (m.set == 659 && m.number == 352) {
        notes++;
        ASSERT_EQ(m.args.size(), 1u);
        EXPECT_EQ(m.args[0], "S");
      }
    }
    // A complete value gives no note at all.
    EXPECT_EQ(notes, c.expected == c.stored ? 0 : 1);
  }
  // A byte no UTF-8 character begins with is no cut character: at the end
  // of a value, as anywhere in it, it fails the conversion with the
  // transcoder's status.
  for (const std::string& stored : {std::string("ab\xFF"), std::string("ab\xF8"), std::string("a\xFF" "b")}) {
    SCOPED_TRACE(stored);
    Register("B", {CharVariable("S", "", static_cast<int32_t>(stored.size()))}, {{Text(stored)}});
    Capture capture;
    const StatusCode s = Write("B", kBare, 0, nullptr, capture);
    // The transcoder may answer with either of two statuses; the failure output shows the status
    // in hex.
    EXPECT_TRUE(s == kStatusTranscodeNoMapping || s == kStatusTranscodeNoMapping2) << std::hex << s;
  }
}

}  // namespace
}  // namespace zor::testing
