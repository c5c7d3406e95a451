#pragma once
// The class ResultPackage on the class frame: its class data, its method
// wrappers (ResultPackage::<method>) and its instance destructor
// ResultPackage::CompDtor.
#include <cstddef>
#include <cstdint>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpkgci/result_package_model.h"

namespace zor {

// Fills a freshly allocated 2536-byte ClassData of ResultPackage (all but
// the three class-level functions and the monitor, which the module main
// writes). 0 when complete; 2 when the logger factory refuses a logger, in
// which case the two logger-array pointers (+0xC8, +0xD0) stay unwritten.
int ResultPackageClassDataInit(ClassData* classData);

struct ResultPackageClass : MethodTableClass<result_package_methods::Table> {
  static constexpr ComGuid kClassId = kResultPackageClassId;
  static constexpr const auto& kInterfaceIds = result_package_com::kInterfaceIds;
  static constexpr size_t kClassDataSize = 2536;
  static int BuildClassData(ClassData* classData) { return ResultPackageClassDataInit(classData); }
  static StatusCode InstanceNew(ComponentImpl* component, CallContext* context) {
    return PackageStateNew(component, context);
  }
  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    return PackageStateFree(component, context);
  }
  static void InstallInterfaceMap(ClassObject* classObject);
};

using ResultPackageFrame = ClassFrame<ResultPackageClass>;

namespace ResultPackage {
// The instance destructor, reached through ClassData +0x260.
inline constexpr CompDtorFn CompDtor = &ResultPackageFrame::CompDtor;
// The wrapper of method k, e.g. ResultPackage::Wrapper<result_package_methods::kPublish>.
template <unsigned K>
inline constexpr auto Wrapper = &MethodWrapper<result_package_methods::Table, K>::Call;
}  // namespace ResultPackage

// Offsets of the ResultPackage class data.
inline constexpr ClassLayout kResultPackageLayout = ResultPackageFrame::kLayout;
static_assert(kResultPackageLayout.implementations() == 0x140);
static_assert(kResultPackageLayout.compDtor() == 0x260);
static_assert(kResultPackageLayout.wrappers() == 0x268);
static_assert(kResultPackageLayout.dispatch() == 0x388);
static_assert(kResultPackageLayout.classVtable() == 0x4B8);
static_assert(kResultPackageLayout.interfaceVtable(0) == 0x4E8);
static_assert(kResultPackageLayout.interfaceVtable(1) == 0x5C0);
static_assert(kResultPackageLayout.interfaceVtable(2) == 0x6B0);
static_assert(kResultPackageLayout.appLoggers() == 0x7A8);
static_assert(kResultPackageLayout.perfLoggers() == 0x8C8);
static_assert(kResultPackageLayout.size() == 0x9E8);

}  // namespace zor
