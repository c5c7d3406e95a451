#pragma once
// The HTML entry class as the host has it: pubhtml loaded by name and its
// class ResultPackageHTMLEntry registered from the module's descriptor,
// with the class metadata the host keeps for it. Only one class may hold
// the HTML entry class id in a host.
#include <string_view>

#include "frame/class_records.h"
#include "platform/host/standin_host.h"

namespace zor::testing {

StatusCode RegisterHtmlEntryModule(standin::StandInHost& host, ClassObject** classObject = nullptr);

// Calls of the HTML entry objects' in-process methods Init and EntryAddr
// made so far: the wrappers' call texts, which RegisterHtmlEntryModule
// enables at level 3.
int HtmlEntryInits(standin::StandInHost& host);
int HtmlEntryAddrCalls(standin::StandInHost& host);

}  // namespace zor::testing
