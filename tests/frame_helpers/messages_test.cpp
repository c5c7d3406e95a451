#include <string>

#include <gtest/gtest.h>

#include "frame/host_access.h"
#include "frame/loggers.h"
#include "frame/messages.h"
#include "platform/host/loggers.h"
#include "platform/host/messages.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using MessagesTest = testing::HostTest;

TEST_F(MessagesTest, PrintForwardsFormatAndArguments) {
  MessageSink* sink = KernelMessageSink();
  ASSERT_NE(sink, nullptr);
  // Trace: %hs takes the single-byte "kqnrtget", %.*S takes 3 characters of u"ABCDEF", %s takes
  // the UTF-16 "v", and %lli gives -5. %3i pads 7 to width 3, and %8x writes 255 as ff in width 8.
  EXPECT_EQ(MessagePrint(sink, 4, u"%hs(%.*S)='%s' %lli %3i:%8x", 0, "kqnrtget", 3, u"ABCDEF", u"v", -5ll, 7, 255u),
            0u);
  auto messages = host().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].severity, 4);
  EXPECT_EQ(messages[0].text, "kqnrtget(ABC)='v' -5   7:      ff");
}

TEST_F(MessagesTest, ReportCarriesStatusAndSignExtendedNumber) {
  standin::SetMessageText(host(), 0x803FE002u, u"Extension %hs could not be loaded.");
  MessageSink* sink = KernelMessageSink();
  // For 0x803FE002 the host records number 2 and the set StatusMessageSet derives from that
  // status. The bare 0x0000000B is recorded as number 11.
  EXPECT_EQ(MessageReport(sink, 4, kStatusExtensionNotLoaded, "kqdoken"), 0u);
  EXPECT_EQ(MessageReport(sink, 2, 0x0000000Bu), 0u);
  auto messages = host().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].set, StatusMessageSet(0x803FE002u));
  EXPECT_EQ(messages[0].number, 2u);
  EXPECT_EQ(messages[0].severity, 4);
  ASSERT_EQ(messages[0].args.size(), 1u);
  EXPECT_EQ(messages[0].args[0], "kqdoken");
  EXPECT_EQ(messages[1].severity, 2);
  EXPECT_EQ(messages[1].number, 11u);

  // The sink's own result comes back from MessagePrint unchanged.
  standin::SetSinkResult(host(), 0x80000805u);
  EXPECT_EQ(MessagePrint(sink, 1, u"x", 0), 0x80000805u);
}

TEST_F(MessagesTest, CollectingSinkKeepsReportedStatus) {
  // A collecting sink keeps the reported status instead of passing messages to the host, so the
  // host's message list stays empty.
  MessageSink* sink = standin::NewCollectingSink(host());
  EXPECT_EQ(sink->tag, kCollectingSinkTag);
  StatusCode collected = 1;
  sink->statusGet(sink, &collected);
  EXPECT_EQ(collected, 0u);
  // The status goes in as int32_t and statusGet hands back the same bits, 0x80149805.
  MessageReport(sink, 4, static_cast<int32_t>(0x80149805u));
  sink->statusGet(sink, &collected);
  EXPECT_EQ(collected, 0x80149805u);
  EXPECT_TRUE(host().Messages().empty());
  // The sink is created for this test and released here.
  sink->release(sink);
}

TEST_F(MessagesTest, FormatTextWritesIntoBuffer) {
  MessageSink* sink = KernelMessageSink();
  char16_t buffer[24];
  int64_t length = -1;
  // length receives the number of characters written, 14 here, and the buffer holds a zero right
  // after them.
  EXPECT_EQ(MessageFormatText(sink, u"%lli", buffer, 24, &length, -1234567890123ll), 0u);
  EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(length)), u"-1234567890123");
  EXPECT_EQ(buffer[length], 0);
}

TEST_F(MessagesTest, LoggerLevelsFollowExplicitInheritedAndEnabled) {
  LoggerFactory* factory = KernelLoggerFactory();
  ASSERT_NE(factory, nullptr);
  const std::u16string name = u"App.ResultPackage.ResultPackage.Publish";
  // loggerGet returns one object per name, so the levels set later by that name reach this same
  // logger.
  Logger* logger = factory->loggerGet(factory, name.data(), static_cast<int64_t>(name.size()));
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(factory->loggerGet(factory, name.data(), static_cast<int64_t>(name.size())), logger);
  EXPECT_FALSE(LoggerAdmits(logger, 3));  // nothing set: the enabled operation says no
  EXPECT_FALSE(LoggerAdmits(nullptr, 6));

  standin::SetLoggerEnabledLevel(host(), "App.ResultPackage.ResultPackage.Publish", 3);
  // A level is admitted when it is at least the threshold: enabled at 3 admits 3 but not 2.
  EXPECT_TRUE(LoggerAdmits(logger, 3));
  EXPECT_FALSE(LoggerAdmits(logger, 2));

  standin::SetLoggerLevel(host(), "App.ResultPackage", 2);  // an ancestor: inherited
  EXPECT_EQ(logger->explicitLevel, 0u);
  EXPECT_EQ(logger->inheritedLevel, 2u);
  EXPECT_TRUE(LoggerAdmits(logger, 2));
  EXPECT_FALSE(LoggerAdmits(logger, 1));

  standin::SetLoggerLevel(host(), "App.ResultPackage.ResultPackage.Publish", 4);  // explicit wins
  EXPECT_EQ(logger->explicitLevel, 4u);
  // Explicit 4 takes over from inherited 2 and enabled 3, so 3 is now refused.
  EXPECT_FALSE(LoggerAdmits(logger, 3));
  EXPECT_TRUE(LoggerAdmits(logger, 4));
}

TEST_F(MessagesTest, LoggerFormatsAndWritesRecords) {
  LoggerFactory* factory = KernelLoggerFactory();
  const std::u16string name = u"App.ResultPackage";
  Logger* logger = factory->loggerGet(factory, name.data(), static_cast<int64_t>(name.size()));
  const std::u16string format = u"DOK RETURN %d={compRef:%p}->ResultPackage::Publish(): text=%.*s";
  void* compRef = reinterpret_cast<void*>(uintptr_t{0xABC});
  // The arguments follow the format. 8 fills %d, and compRef fills %p, shown as 16 hex digits.
  // Then 3 and the text fill %.*s, which keeps only "bad".
  void* text = LoggerFormatString(logger, format.data(), static_cast<int64_t>(format.size()), 8, compRef, 3,
                                  u"bad text");
  ASSERT_NE(text, nullptr);
  void* message = LoggerFormatMessage(logger, static_cast<int32_t>(0x807FC4ECu), logger->firstWord);
  ASSERT_NE(message, nullptr);
  // Each write passes either formatted text or a formatted message, with the other null. The host
  // shows a message as its status in hex.
  logger->ops->write(logger, 3, 0, 0, 0, "120", "src/CDOKrpkgci", 25, text, nullptr);
  logger->ops->write(logger, 3, 0, 0, 0, "121", "src/CDOKrpkgci", 25, nullptr, message);
  auto lines = host().LoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].logger, "App.ResultPackage");
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, "DOK RETURN 8={compRef:0000000000000ABC}->ResultPackage::Publish(): text=bad");
  EXPECT_EQ(lines[1].text, "message 0x807FC4EC");
}

TEST_F(MessagesTest, FactoryRefusesNamesOnRequest) {
  // Names starting with "Perf." are refused and loggerGet returns null, yet the host still lists
  // both requests in order.
  standin::SetLoggerRefusal(host(), [](std::string_view n) { return n.rfind("Perf.", 0) == 0; });
  LoggerFactory* factory = KernelLoggerFactory();
  const std::u16string perf = u"Perf.ARM.DOK.ResultPackage";
  const std::u16string app = u"App.ResultPackage";
  EXPECT_EQ(factory->loggerGet(factory, perf.data(), static_cast<int64_t>(perf.size())), nullptr);
  EXPECT_NE(factory->loggerGet(factory, app.data(), static_cast<int64_t>(app.size())), nullptr);
  EXPECT_EQ(standin::LoggerRequests(host()), (std::vector<std::string>{"Perf.ARM.DOK.ResultPackage", "App.ResultPackage"}));
}

}  // namespace
}  // namespace zor
