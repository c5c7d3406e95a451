#pragma once
// The class ResultPackageHTMLEntry on the class frame: its class data, its
// method wrappers (ResultPackageHTMLEntry::<method>) and its instance
// destructor ResultPackageHTMLEntry::CompDtor.
#include <cstddef>
#include <cstdint>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "htmlentry/html_entry.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrehci/html_entry_methods.h"

namespace zor {

// Fills a freshly allocated 1808-byte ClassData of ResultPackageHTMLEntry
// (all but the three class-level functions and the monitor, which the
// module main writes). 0 when complete; 2 when the logger factory refuses
// a logger, in which case the two logger-array pointers stay unwritten.
int HtmlEntryClassDataInit(ClassData* classData);

struct HtmlEntryClass : MethodTableClass<html_entry_methods::Table> {
  static constexpr ComGuid kClassId = kResultPackageHTMLEntryClassId;
  static constexpr const auto& kInterfaceIds = html_entry_com::kInterfaceIds;
  static constexpr size_t kClassDataSize = 1808;
  static int BuildClassData(ClassData* classData) { return HtmlEntryClassDataInit(classData); }
  static StatusCode InstanceNew(ComponentImpl* component, CallContext* context) {
    return HtmlEntryInstanceNew(component, context);
  }
  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    return HtmlEntryInstanceFree(component, context);
  }
  static void InstallInterfaceMap(ClassObject* classObject);
};

using HtmlEntryFrame = ClassFrame<HtmlEntryClass>;

namespace ResultPackageHTMLEntry {
// The instance destructor, reached through ClassData +0x1F8.
inline constexpr CompDtorFn CompDtor = &HtmlEntryFrame::CompDtor;
// The wrapper of method k, e.g. ResultPackageHTMLEntry::Wrapper<html_entry_methods::kListBodyItems>.
template <unsigned K>
inline constexpr auto Wrapper = &MethodWrapper<html_entry_methods::Table, K>::Call;
}  // namespace ResultPackageHTMLEntry

// Offsets of the ResultPackageHTMLEntry class data.
inline constexpr ClassLayout kHtmlEntryLayout = HtmlEntryFrame::kLayout;
static_assert(kHtmlEntryLayout.implementations() == 0x128);
static_assert(kHtmlEntryLayout.compDtor() == 0x1F8);
static_assert(kHtmlEntryLayout.wrappers() == 0x200);
static_assert(kHtmlEntryLayout.dispatch() == 0x2D0);
static_assert(kHtmlEntryLayout.classVtable() == 0x3B0);
static_assert(kHtmlEntryLayout.interfaceVtable(0) == 0x3E0);
static_assert(kHtmlEntryLayout.interfaceVtable(1) == 0x4A0);
static_assert(kHtmlEntryLayout.appLoggers() == 0x570);
static_assert(kHtmlEntryLayout.perfLoggers() == 0x640);
static_assert(kHtmlEntryLayout.size() == 1808);

}  // namespace zor
