/*
 * Registers the real HTML entry class from its module, after adding host metadata built from the
 * module's own method and interface counts. It counts Init and EntryAddr calls from the host's
 * log. Raising those two loggers to level 3 makes the wrappers write their call texts, which
 * CallTexts counts.
 */
#include "tests/support/html_entry_module.h"

#include <string>

#include "frame/com_ids.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "src/CDOKrehci/html_entry_methods.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;

constexpr std::string_view kInitLogger = "App.ResultPackageHTMLEntry.ResultPackageHTMLEntry.Init";
constexpr std::string_view kEntryAddrLogger = "App.ResultPackageHTMLEntry.ResultPackageHTMLEntry.EntryAddr";

// Counts lines of the given logger whose text starts with "DOK CALL "; rfind at position 0 acts as
// a prefix test.
int CallTexts(standin::StandInHost& host, std::string_view logger) {
  int calls = 0;
  for (const auto& line : host.LoggedLines())
    if (line.logger == logger && line.text.rfind("DOK CALL ", 0) == 0) ++calls;
  return calls;
}

}  // namespace

StatusCode RegisterHtmlEntryModule(standin::StandInHost& host, ClassObject** classObject) {
  standin::MetadataBuilderOf(host).AddClass(kResultPackageHTMLEntryClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR",
                                            he::kMethodCount,
                                            {he::kInterfaces[0].methodCount, he::kInterfaces[1].methodCount});
  standin::SetLoggerLevel(host, kInitLogger, 3);
  standin::SetLoggerLevel(host, kEntryAddrLogger, 3);
  return standin::RegisterModuleClass(host, "PUBHTML ", classObject);
}

int HtmlEntryInits(standin::StandInHost& host) { return CallTexts(host, kInitLogger); }
int HtmlEntryAddrCalls(standin::StandInHost& host) { return CallTexts(host, kEntryAddrLogger); }

}  // namespace zor::testing
