// The stand-in host's encoding services, named options and message texts.
#include <gtest/gtest.h>

#include <string>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/message_format.h"
#include "platform/host/options.h"
#include "platform/host/text_format.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using EncodingServicesTest = testing::HostTest;

// The first call offers only 4 bytes of room. The four Latin-1 bytes need five in UTF-8, since
// only the last is above 0x7F and takes two bytes, so the call returns the needs-room status and
// reports 5 in needed. The second call, given the whole 8-byte array, succeeds, and length comes
// back as the count of bytes written.
TEST_F(EncodingServicesTest, TranscodeReportsTheNeededLengthWhenTheTargetIsShort) {
  const std::string latin1 = "caf\xE9";
  char target[8];
  int64_t length = 4;
  int64_t needed = 0;
  EXPECT_EQ(kqTranscode(latin1.data(), 4, kEncodingLatin1, target, &length, kEncodingUtf8, &needed),
            kStatusTranscodeNeedsRoom);
  EXPECT_EQ(needed, 5);
  // length is read as the target's room, so it is reset to the full array before the call that
  // must succeed.
  length = sizeof target;
  ASSERT_EQ(kqTranscode(latin1.data(), 4, kEncodingLatin1, target, &length, kEncodingUtf8, &needed), kStatusOk);
  EXPECT_EQ(std::string(target, static_cast<size_t>(length)), "caf\xC3\xA9");
  // Keywords into EBCDIC 037 and back.
  uint32_t ebcdic = 0;
  // The opened encoding's id lands in ebcdic and is then passed as the target encoding of
  // kqTranscode. A name the host does not know returns the unknown-encoding status instead.
  ASSERT_EQ(kqEncodingOpen("EBCDIC037", 9, 2, &ebcdic), kStatusOk);
  length = sizeof target;
  ASSERT_EQ(kqTranscode("META", 4, kEncodingLatin1, target, &length, ebcdic, &needed), kStatusOk);
  EXPECT_EQ(std::string(target, 4), "\xD4\xC5\xE3\xC1");
  EXPECT_EQ(kqEncodingOpen("NOSUCH", 6, 2, &ebcdic), standin::kStatusEncodingUnknown);
}

// UTF-8 that names no character: refused by the UTF-8 to UTF-8 transcoding
// (the system converter alone lets code points past U+10FFFF through), and
// decoded to U+FFFD by the host's own UTF-16 conversion.
TEST_F(EncodingServicesTest, Utf8ThatNamesNoCharacterIsRefusedOrReplaced) {
  struct Case {
    std::string bytes;
    StatusCode transcoded;
    std::u16string decoded;
  };
  // Where a sequence would decode past U+10FFFF, the UTF-16 side gives one U+FFFD per byte, four
  // for four. The truncated three-byte lead gives two. The two-byte lead 0xC1 replaces only
  // itself, so the next byte, 0x3B, still decodes as ';'.
  const Case cases[] = {
      {"a\xC3\xA9", kStatusOk, u"a\u00E9"},
      {"\xF4\x8F\xBF\xBF", kStatusOk, u"\U0010FFFF"},
      {"\xF4\x90\x80\x80", kStatusTranscodeNoMapping, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+110000
      {"\xF4\x98\x90\x8B", kStatusTranscodeNoMapping, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"x\xF5\x80\x80\x80", kStatusTranscodeNoMapping, u"x\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC1\x3B", kStatusTranscodeNoMapping, u"\uFFFD;"},
      {"\xED\xA0\x80", kStatusTranscodeNoMapping, u"\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82", kStatusTranscodeNoMapping, u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    // Names the case's bytes in any failure, since the loop alone would not tell which case
    // failed.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    char target[16];
    // A fresh 16-byte target and room for each case, so one case's result cannot shape the next.
    int64_t length = sizeof target;
    int64_t needed = 0;
    const auto size = static_cast<int64_t>(c.bytes.size());
    EXPECT_EQ(kqTranscode(c.bytes.data(), size, kEncodingUtf8, target, &length, kEncodingUtf8, &needed),
              c.transcoded);
    EXPECT_EQ(standin::Utf8ToUtf16(c.bytes), c.decoded);
  }
}

TEST_F(EncodingServicesTest, SessionEncodingFollowsTheSessionCharset) {
  // The pointer is taken once, so after SetSessionCharset the ids are expected to change on the
  // same object.
  SessionEncoding* session = hostObject()->sessionEncoding;
  EXPECT_EQ(session->encodingId, kEncodingUtf8);
  EXPECT_EQ(session->languageEncodingId, kEncodingUtf8);
  standin::SetSessionCharset(host(), "ISO-8859-1");
  EXPECT_EQ(session->encodingId, kEncodingLatin1);
  EXPECT_EQ(session->languageEncodingId, kEncodingLatin1);

  // The name is an 8-byte field with no terminator, so it is compared as exactly 8 bytes. Its
  // bytes 4 to 7 go to kqEncodingAttributeGet with length 4.
  EncodingDescription description{};
  ASSERT_EQ(kqEncodingInfoGet(nullptr, &description), kStatusOk);
  EXPECT_EQ(std::string(description.name, 8), "SESSLAT1");
  EXPECT_STREQ(kqEncodingAttributeGet(1, description.name + 4, 4, kEncodingAttributeCharset), "iso-8859-1");
  char key[12];
  int32_t keyLength = 0;
  // Opening by id writes the key and its length. Both attribute lookups must give the same
  // charset.
  ASSERT_EQ(kqEncodingOpenById(session->encodingId, 2, key, &keyLength), kStatusOk);
  EXPECT_EQ(std::string(key, static_cast<size_t>(keyLength)), "LATIN1");
  EXPECT_STREQ(kqEncodingAttributeGet(2, key, keyLength, kEncodingAttributeCharset), "iso-8859-1");
  // Once the session encoding is no longer named, the info call still succeeds, but the 8-byte
  // name is all blanks.
  standin::SetSessionEncodingNamed(host(), false);
  ASSERT_EQ(kqEncodingInfoGet(nullptr, &description), kStatusOk);
  EXPECT_EQ(std::string(description.name, 8), "        ");
}

// kqOptionGet returns whatever status SetOption gave the option. With 0x00149999 the value 1 is
// written; with 0x80149999 value keeps the -1 set before the call.
TEST_F(EncodingServicesTest, NamedOptionsAnswerAsSet) {
  int64_t value = -1;
  EXPECT_EQ(kqOptionGet("generic", 7, 0, 0, 0, &value, 0, nullptr), kStatusOk);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(kqOptionGet("YEARCUTOFF", 10, 0, 0, 0, &value, 0, nullptr), kStatusOk);
  EXPECT_EQ(value, 1940);
  standin::SetOption(host(), "GENERIC", 1, 0x00149999u);
  EXPECT_EQ(kqOptionGet("GENERIC", 7, 0, 0, 0, &value, 0, nullptr), 0x00149999u);
  EXPECT_EQ(value, 1);
  value = -1;
  standin::SetOption(host(), "GENERIC", 1, 0x80149999u);
  EXPECT_EQ(kqOptionGet("GENERIC", 7, 0, 0, 0, &value, 0, nullptr), 0x80149999u);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(kqOptionGet("NOSUCH", 6, 0, 0, 0, &value, 0, nullptr), standin::kStatusOptionUnknown);
  // "generic" was read three times (the first call and the two GENERIC calls), so option names are
  // matched without regard to case. The YEARCUTOFF and NOSUCH reads are not counted here.
  EXPECT_EQ(standin::OptionReads(host(), "generic"), 3);
}

// The return is the count of bytes written. With a 6-byte buffer it is 6, the text cut to the
// buffer's size.
TEST_F(EncodingServicesTest, MessageTextsFormatIntoTheBufferCutToItsSize) {
  char buffer[324];
  int64_t n = kqMessageFormat(buffer, sizeof buffer, 659, 122, 5, "*.htm");
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "The file name pattern *.htm cannot be expanded.");
  EXPECT_EQ(kqMessageFormat(buffer, 6, 659, 122, 5, "*.htm"), 6);
  n = kqMessageFormat(buffer, sizeof buffer, 1, 2, 1, "x");
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "1/2: x");
}

}  // namespace
}  // namespace zor
