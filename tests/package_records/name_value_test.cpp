// NameValueParse and NameValueListFree through the stand-in host: the
// transcoding around the grammar, the flags, node layout and failures.
#include <string>

#include "package/name_value.h"
#include "platform/host/encoding.h"
#include "platform/host/message_sink_create.h"
#include "platform/host/options.h"
#include "platform/host/pools.h"
#include "tests/package_records/nv_test_support.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using testing::ParseText;
using testing::ShowList;

class NameValueParseTest : public testing::HostTest {
 protected:
  // The host allocator counts live bytes and blocks, which the size and failure tests read back.
  HostAllocator* allocator() { return host().hostAllocator().get(); }
  // With the default flags of 0, names come back upper-cased. Passing an existing list merges the
  // new nodes into it.
  StatusCode Parse(NameValueNode** list, const std::string& text, uint32_t flags = 0) {
    return ParseText(hostObject(), list, text, flags, allocator());
  }
  // Parses into a fresh list, shows it and frees it.
  std::string ParseShow(const std::string& text, uint32_t flags, StatusCode* status) {
    NameValueNode* list = nullptr;
    *status = Parse(&list, text, flags);
    std::string shown = ShowList(list);
    // The list is freed even after a failure, where it is still null, so every case ends with
    // nothing allocated.
    NameValueListFree(list, allocator());
    return shown;
  }
  void TearDown() override {
    // Every pool the parser opens must be closed again by the end of each test, on success and on
    // failure alike.
    EXPECT_EQ(standin::LivePools(host()), 0);
    testing::HostTest::TearDown();
  }
};

// kNvPrepend reverses the order of nodes, and the default upper-cases names but never values.
// kNvKeepCase keeps the names as written.
TEST_F(NameValueParseTest, ParsesTextIntoNodesWithTheFlags) {
  struct Case {
    const char* text;
    uint32_t flags;
    const char* nodes;
  } cases[] = {
      {"A=1 B=(x, y) C=\"p q\" D", 0, "A=1;B=L(x|y);C=\"p q\";D"},
      {"A=1 B=(x, y) C=\"p q\" D", kNvPrepend, "D;C=\"p q\";B=L(x|y);A=1"},
      {"name=Value other='Mixed Case'", 0, "NAME=Value;OTHER='Mixed Case'"},
      {"name=Value other='Mixed Case'", kNvKeepCase, "name=Value;other='Mixed Case'"},
      {"ns1=abc ns2=(Def, ghi)", 0x60000000u, "ns1=abc;ns2=L(Def|ghi)"},
      {"xml=v1 b=2", 0xA0000000u, "b=2;xml=v1"},
      {"a=b,c", 0, "A=b,c"},
      {"A=(a,)", 0, "A=L(a,)"},
      {"opt = a b", kNvSingleValue, "OPT== a b"},
      {"A={x}", kNvBracesOrdinary, "A={x}"},
      {"'A=1'", 0, "A=1"},
  };
  for (const auto& c : cases) {
    // Preset to a nonzero value, so a call that never writes the status cannot pass as success.
    StatusCode status = 1;
    EXPECT_EQ(ParseShow(c.text, c.flags, &status), c.nodes) << c.text;
    EXPECT_EQ(status, kStatusOk) << c.text;
  }
}

TEST_F(NameValueParseTest, NewNodesGoAfterOrBeforeTheExistingOnes) {
  NameValueNode* list = nullptr;
  ASSERT_EQ(Parse(&list, "A=1 B=2"), kStatusOk);
  ASSERT_EQ(Parse(&list, "E"), kStatusOk);
  EXPECT_EQ(ShowList(list), "A=1;B=2;E");
  // Prepended nodes go before the existing ones in reverse text order: "C=3 D=4" puts D then C
  // ahead of A.
  ASSERT_EQ(Parse(&list, "C=3 D=4", kNvPrepend), kStatusOk);
  EXPECT_EQ(ShowList(list), "D=4;C=3;A=1;B=2;E");
  NameValueListFree(list, allocator());
}

// "AB=(x,yy,zzz)": 80 for a node with three values, plus 3 for AB, 2 for x, 3 for yy and 4 for
// zzz, giving 92.
TEST_F(NameValueParseTest, NodesHaveTheirFixedSizes) {
  // Fewer than two values: 48 bytes; three values: 32 + 48. Each text is
  // one byte longer than its length.
  struct Case {
    const char* text;
    int64_t bytes;
  } cases[] = {
      {"A", 48 + 2},
      {"A=x", 48 + 2 + 2},
      {"AB=(x,yy,zzz)", 80 + 3 + 2 + 3 + 4},
  };
  for (const auto& c : cases) {
    NameValueNode* list = nullptr;
    ASSERT_EQ(Parse(&list, c.text), kStatusOk);
    // Read before the free, this counts only the list, so any work memory must already be gone by
    // the time `Parse` returns.
    EXPECT_EQ(host().hostAllocator().liveBytes(), c.bytes) << c.text;
    NameValueListFree(list, allocator());
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
  }
}

TEST_F(NameValueParseTest, ParsesCjkText) {
  // Three bytes per UTF-16 unit in the session's UTF-8: converting back
  // needs more than twice the unit count, so the target grows twice.
  const std::string text = "名前=値 キー=(東京, 大阪) 説明=\"長い 説明\"";
  StatusCode status = 1;
  EXPECT_EQ(ParseShow(text, 0, &status), "名前=値;キー=L(東京|大阪);説明=\"長い 説明\"");
  EXPECT_EQ(status, kStatusOk);
  // At least one reallocation must have happened in the target buffer.
  EXPECT_GT(standin::PoolReallocCalls(host()), 0);
}

TEST_F(NameValueParseTest, NamesUpperCaseBeyondAscii) {
  StatusCode status = 1;
  // ö becomes Ö while ß is left as it is.
  EXPECT_EQ(ParseShow("größe=x", 0, &status), "GRÖßE=x");
  EXPECT_EQ(status, kStatusOk);
}

TEST_F(NameValueParseTest, SyntaxErrorsComeBackThroughTheSinkAndLeaveTheList) {
  const std::pair<const char*, StatusCode> cases[] = {
      {"A='x", 0x807FC001u}, {"A=(x", 0x807FC002u}, {"A=\"x", 0x807FC003u}, {"A=", 0x807FC004u},
      {"A=)", 0x807FC005u},  {"A=,", 0x807FC006u},  {"A=(x (y))", 0x807FC007u}, {"A=()", 0x807FC008u},
      {"=1", 0x807FC009u},
  };
  NameValueNode* list = nullptr;
  ASSERT_EQ(Parse(&list, "KEEP=1"), kStatusOk);
  // A baseline count, so that each case below must create exactly one more sink.
  int sinks = standin::MessageSinksCreated(host());
  for (const auto& [text, expected] : cases) {
    // The good nodes before the error are not kept either.
    EXPECT_EQ(Parse(&list, std::string("OK=1 ") + text), expected) << text;
    // "OK=1" parsed before the error is discarded, and the earlier "KEEP=1" is left untouched.
    EXPECT_EQ(ShowList(list), "KEEP=1") << text;
    EXPECT_EQ(standin::MessageSinksCreated(host()), ++sinks) << text;
  }
  NameValueListFree(list, allocator());
}

TEST_F(NameValueParseTest, AFailureWithoutASinkIsNoMemory) {
  // When no sink can be created, the syntax status gives way to kStatusNoMemory and the list stays
  // empty.
  standin::SetMessageSinkCreateFailure(host(), true);
  NameValueNode* list = nullptr;
  EXPECT_EQ(Parse(&list, "A="), kStatusNoMemory);
  EXPECT_EQ(list, nullptr);
}

TEST_F(NameValueParseTest, OtherEncodingsAndAbsentTextsChangeNothing) {
  NameValueNode* list = nullptr;
  int32_t length = 3;
  // Any id different from the session's encoding id will do here.
  uint32_t other = hostObject()->sessionEncoding->encodingId + 1;
  EXPECT_EQ(NameValueParse(&list, other, "A=1", &length, 0, allocator()), kStatusNotThisModulesOption);
  EXPECT_EQ(NameValueParse(&list, hostObject()->sessionEncoding->encodingId, nullptr, &length, 0, allocator()),
            kStatusOk);
  EXPECT_EQ(list, nullptr);
  // Both calls return before any pool is created.
  EXPECT_EQ(standin::PoolsCreated(host()), 0);
}

TEST_F(NameValueParseTest, UnmappableTextParsesAsFarAsConvertedOnlyWhenOption4506IsZero) {
  // With an ASCII session charset, the byte after "caf" has no mapping.
  standin::SetSessionCharset(host(), "ASCII");
  const std::string text = "A=caf\xE9 B=2";
  NameValueNode* list = nullptr;
  // Option 4506 reads 1: the conversion fails.
  EXPECT_EQ(Parse(&list, text), kStatusTranscodeNoMapping);
  EXPECT_EQ(list, nullptr);
  standin::SetOptionId(host(), 4506, 0);
  ASSERT_EQ(Parse(&list, text), kStatusOk);
  // Only the text converted before that byte is parsed: " B=2" is lost along with it.
  EXPECT_EQ(ShowList(list), "A=caf");
  NameValueListFree(list, allocator());
  list = nullptr;
  // A failing read of the option is the result.
  standin::SetOptionIdFailure(host(), 4506, 0x80FF0777u);
  // The failing status from reading the option is returned as it is.
  EXPECT_EQ(Parse(&list, text), 0x80FF0777u);
  EXPECT_EQ(list, nullptr);
  // With at most one byte converted the option is not asked.
  standin::SetOptionIdFailure(host(), 4506, 0);
  int reads = standin::OptionIdReads(host(), 4506);
  // Here the very first byte cannot be mapped, so nothing is converted and the read count must not
  // change.
  EXPECT_EQ(Parse(&list, "\xE9=1"), kStatusTranscodeNoMapping);
  EXPECT_EQ(standin::OptionIdReads(host(), 4506), reads);
}

TEST_F(NameValueParseTest, ExhaustedMemoryFailsCleanly) {
  const std::string text = "A=1 B=(x,y) C";
  NameValueNode* list = nullptr;
  standin::SetPoolCreateFailure(host(), true);
  // No pool means no memory, before any parsing starts.
  EXPECT_EQ(Parse(&list, text), kStatusNoMemory);
  standin::SetPoolCreateFailure(host(), false);

  // The UTF-16 buffer: no memory; a grammar node: the work pool's status.
  standin::SetPoolAllocFailure(host(), [](int64_t size) { return size == 26; });
  EXPECT_EQ(Parse(&list, text), kStatusNoMemory);
  standin::SetPoolAllocFailure(host(), [](int64_t size) { return size != 26; });
  EXPECT_EQ(Parse(&list, text), kNvWorkPoolExhausted);
  standin::SetPoolAllocFailure(host(), nullptr);

  // Any allocation from the caller's allocator, one after the other.
  for (int failAt = 0; failAt < 9; ++failAt) {
    int calls = 0;
    // `calls` counts every request, and only the one at index failAt is refused.
    host().hostAllocator().SetFailure([&](int64_t, uint32_t) { return calls++ == failAt; });
    EXPECT_EQ(Parse(&list, text), kStatusNoMemory) << failAt;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u) << failAt;
  }
  host().hostAllocator().SetFailure(nullptr);

  // A failing reallocation gives its own status.
  standin::SetPoolReallocFailure(host(), 0x80FF0999u);
  // A CJK name forces the UTF-8 target to grow, which reaches the failing reallocation; its status
  // is returned unchanged.
  EXPECT_EQ(Parse(&list, "名=1"), 0x80FF0999u);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace zor
