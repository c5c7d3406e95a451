#pragma once
// The class ResultPackageService on the class frame: its class data, its
// method wrappers (ResultPackageService::<method>) and its instance
// destructor ResultPackageService::CompDtor.
#include <cstddef>
#include <cstdint>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "service/service_state.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor {

// Fills a freshly allocated 832-byte ClassData of ResultPackageService (all
// but the three class-level functions and the monitor, which the module
// main writes). 0 when complete; 2 when the logger factory refuses a
// logger.
int ResultPackageServiceClassDataInit(ClassData* classData);

struct ResultPackageServiceClass : MethodTableClass<result_package_service_methods::Table> {
  static constexpr ComGuid kClassId = kResultPackageServiceClassId;
  static constexpr const auto& kInterfaceIds = result_package_service_com::kInterfaceIds;
  static constexpr size_t kClassDataSize = 832;
  static int BuildClassData(ClassData* classData) { return ResultPackageServiceClassDataInit(classData); }
  static StatusCode InstanceNew(ComponentImpl* component, CallContext* context) {
    return ServiceStateNew(component, context);
  }
  static StatusCode InstanceFree(ComponentImpl* component, CallContext* context) {
    return ServiceStateFree(component, context);
  }
  static void InstallInterfaceMap(ClassObject* classObject);
};

using ResultPackageServiceFrame = ClassFrame<ResultPackageServiceClass>;

namespace ResultPackageService {
// The instance destructor, reached through ClassData +0x168.
inline constexpr CompDtorFn CompDtor = &ResultPackageServiceFrame::CompDtor;
// The wrapper of method k, e.g. ResultPackageService::Wrapper<result_package_service_methods::kSendIt>.
template <unsigned K>
inline constexpr auto Wrapper = &MethodWrapper<result_package_service_methods::Table, K>::Call;
}  // namespace ResultPackageService

// Offsets of the ResultPackageService class data.
inline constexpr ClassLayout kResultPackageServiceLayout = ResultPackageServiceFrame::kLayout;
static_assert(kResultPackageServiceLayout.interfaceEntries() == 0xF8);
static_assert(kResultPackageServiceLayout.implementations() == 0x110);
static_assert(kResultPackageServiceLayout.compDtor() == 0x168);
static_assert(kResultPackageServiceLayout.wrappers() == 0x170);
static_assert(kResultPackageServiceLayout.dispatch() == 0x1C8);
static_assert(kResultPackageServiceLayout.classVtable() == 0x230);
static_assert(kResultPackageServiceLayout.interfaceVtable(0) == 0x260);
static_assert(kResultPackageServiceLayout.appLoggers() == 0x290);
static_assert(kResultPackageServiceLayout.perfLoggers() == 0x2E8);
static_assert(kResultPackageServiceLayout.size() == 832);

}  // namespace zor
