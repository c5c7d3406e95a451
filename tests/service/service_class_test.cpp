// The ResultPackageService class: its class data (offsets, loggers and
// their request order, the module main's refusal), its COM proxies and its
// error-info answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_frame.h"
#include "frame/host_object.h"
#include "frame/timed_dispatch.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrpsci/component_main.h"
#include "src/CDOKrpsci/result_package_service_class.h"
#include "tests/support/class_data_block.h"
#include "tests/support/com_records.h"

namespace zor::testing {
namespace {

namespace ps = result_package_service_methods;
namespace pscom = result_package_service_com;

// kSize is the byte size of the class-data block under test; the last region checked, the Perf
// loggers at 0x2E8 with 11 eight-byte slots, ends at 0x2E8 + 88 = 0x340 = 832, so the layout fills
// the block exactly.
constexpr size_t kSize = 832;

using ServiceClassDataTest = ClassDataBlockTest<kSize>;

// The eleven method paths in method-number order; index k also selects the implementation,
// wrapper, dispatch and logger slots below, so reordering this list shifts every offset check.
const char* const kPaths[11] = {"Parent.Get", "BrowseResultPackage", "CreateResultPackage", "DeleteResultPackage",
                                "Init", "CreatePackage", "LookupTransport", "SendIt", "PackageId.Get",
                                "PackageId.Set", "RemoveEntry"};
// Per-method App logger name, e.g. k = 8 gives
// "App.ResultPackageService.ResultPackageService.PackageId.Get".
std::string AppName(unsigned k) { return std::string("App.ResultPackageService.ResultPackageService.") + kPaths[k]; }
// Same suffix under the Perf.ARM.DOK prefix, so App and Perf names differ only in their prefix.
std::string PerfName(unsigned k) {
  return std::string("Perf.ARM.DOK.ResultPackageService.ResultPackageService.") + kPaths[k];
}

// Init writes the whole layout into the block: a header tag and the class id, "ZOR" with length 3,
// the class name compared over 21 bytes so its terminator is included, with length 20, then the
// two header pointers to the logger arrays at 0x290 and 0x2E8.
TEST_F(ServiceClassDataTest, OffsetsOfTheClassData) {
  ASSERT_EQ(ResultPackageServiceClassDataInit(cd()), 0);
  EXPECT_EQ(At<uint32_t>(0x018), 0x44414C43u);
  EXPECT_EQ(std::memcmp(block_ + 0x01C, &kResultPackageServiceClassId, 16), 0);
  EXPECT_EQ(std::memcmp(block_ + 0x040, "ZOR", 4), 0);
  EXPECT_EQ(At<uint32_t>(0x080), 3u);
  EXPECT_EQ(std::memcmp(block_ + 0x084, "ResultPackageService", 21), 0);
  EXPECT_EQ(At<uint32_t>(0x0C4), 20u);
  EXPECT_EQ(Ptr(0x0C8), block_ + 0x290);
  EXPECT_EQ(Ptr(0x0D0), block_ + 0x2E8);
  EXPECT_EQ(Ptr(0x0D8), standin::FindLogger(host(), "App.ResultPackageService"));
  EXPECT_EQ(Ptr(0x0E0), standin::FindLogger(host(), "Perf.ARM.DOK.ResultPackageService"));
  // The only interface entry pairs the service interface id with the vtable at 0x260 in this same
  // block.
  ExpectInterfaceList({{&kResultPackageServiceInterfaceId, 0x260}});

  // Implementation table at 0x110: slot k is the bound implementation of k.
  const auto& impl = ResultPackageServiceImplementations();
  // Slot k sits at 0x110 + 8k, so slot 10 ends at 0x168, where the component destructor pointer
  // follows.
  const void* expected[11] = {
      reinterpret_cast<void*>(impl.ParentGet),       reinterpret_cast<void*>(impl.BrowseResultPackage),
      reinterpret_cast<void*>(impl.CreateResultPackage), reinterpret_cast<void*>(impl.DeleteResultPackage),
      reinterpret_cast<void*>(impl.Init),            reinterpret_cast<void*>(impl.CreatePackage),
      reinterpret_cast<void*>(impl.LookupTransport), reinterpret_cast<void*>(impl.SendIt),
      reinterpret_cast<void*>(impl.PackageIdGet),    reinterpret_cast<void*>(impl.PackageIdSet),
      reinterpret_cast<void*>(impl.RemoveEntry)};
  for (unsigned k = 0; k < 11; ++k) EXPECT_EQ(Ptr(0x110 + 8 * k), expected[k]) << k;
  // The first and last slots are also compared with the logic functions themselves, tying the
  // table to them and not only to the implementations struct.
  EXPECT_EQ(Ptr(0x110), reinterpret_cast<void*>(&ResultPackageServiceLogicParentGet));
  EXPECT_EQ(Ptr(0x110 + 8 * 10), reinterpret_cast<void*>(&ResultPackageServiceLogicRemoveEntry));
  EXPECT_EQ(Ptr(0x168), reinterpret_cast<void*>(ResultPackageService::CompDtor));
  // MethodWrapperTable at 0x170.
  EXPECT_EQ(Ptr(0x170), reinterpret_cast<void*>(ResultPackageService::Wrapper<ps::kParentGet>));
  // Wrapper k is at 0x170 + 8k: SendIt at 0x1A8 and RemoveEntry at 0x1C0, the last slot before the
  // instance frame at 0x1C8.
  EXPECT_EQ(Ptr(0x170 + 8 * 7), reinterpret_cast<void*>(ResultPackageService::Wrapper<ps::kSendIt>));
  EXPECT_EQ(Ptr(0x170 + 8 * 10), reinterpret_cast<void*>(ResultPackageService::Wrapper<ps::kRemoveEntry>));
  // Instance frame and dispatch table at 0x1C8: TimedDispatch for 0 to 3 only.
  EXPECT_EQ(Ptr(0x1C8), reinterpret_cast<void*>(&InstanceAddRef));
  EXPECT_EQ(Ptr(0x1D0), reinterpret_cast<void*>(&InstanceRelease));
  // Dispatch slots start at 0x1D8, after the two instance reference functions; methods 0 to 3
  // occupy 0x1D8 through 0x1F0.
  EXPECT_EQ(Ptr(0x1D8), reinterpret_cast<void*>(&TimedDispatch<ps::Table, 0>::Call));
  EXPECT_EQ(Ptr(0x1D8 + 8 * 3), reinterpret_cast<void*>(&TimedDispatch<ps::Table, 3>::Call));
  // Methods 4 to 10 stay null up to 0x1D8 + 80 = 0x228, whose slot ends exactly where the
  // class-object table starts at 0x230.
  for (unsigned k = 4; k < 11; ++k) EXPECT_EQ(Ptr(0x1D8 + 8 * k), nullptr) << k;
  // Class-object table at 0x230.
  const void* classOps[6] = {reinterpret_cast<void*>(&ClassAddRef), reinterpret_cast<void*>(&ClassRelease),
                             reinterpret_cast<void*>(&ResultPackageServiceFrame::ClassNew),
                             reinterpret_cast<void*>(&ClassDestroyInstance),
                             reinterpret_cast<void*>(&ClassCloseInstance), reinterpret_cast<void*>(&ClassNop)};
  // Six operations in fixed order fill 0x230 to 0x260, where the interface vtable begins; creation
  // goes through the frame's ClassNew.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Ptr(0x230 + 8 * i), classOps[i]) << i;
  // Interface vtable at 0x260: add-ref, release, then the thunks of 0 to 3.
  EXPECT_EQ(Ptr(0x260), reinterpret_cast<void*>(&InterfaceInstanceAddRef));
  EXPECT_EQ(Ptr(0x268), reinterpret_cast<void*>(&InterfaceInstanceRelease));
  // Thunks for methods 0 to 3 take 0x270 to 0x288, ending at 0x290 where the App method loggers
  // begin.
  EXPECT_EQ(Ptr(0x270), reinterpret_cast<void*>(&InterfaceEntryThunk<ps::Table, 0, 0>::Call));
  EXPECT_EQ(Ptr(0x288), reinterpret_cast<void*>(&InterfaceEntryThunk<ps::Table, 0, 3>::Call));
  // Method loggers at 0x290 and 0x2E8, to the end of the 832 bytes.
  for (unsigned k = 0; k < 11; ++k) {
    // Each slot must equal what the host hands back for that name; the Perf slots must also be
    // non-null, so a Perf lookup that returns null fails even though the equality holds.
    EXPECT_EQ(Ptr(0x290 + 8 * k), standin::FindLogger(host(), AppName(k))) << k;
    EXPECT_EQ(Ptr(0x2E8 + 8 * k), standin::FindLogger(host(), PerfName(k))) << k;
    EXPECT_NE(Ptr(0x2E8 + 8 * k), nullptr);
  }
  // Left to the host and the module main.
  EXPECT_EQ(Ptr(0x030), nullptr);
  // Init alone leaves both of these header pointers null.
  EXPECT_EQ(Ptr(0x038), nullptr);
}

// The two class loggers come first, then App and Perf alternate for methods 0 to 7; methods 8 and
// 9 break the pattern (App 8, App 9, Perf 8, Perf 9) before App 10 and Perf 10, giving 2 + 16 + 6
// = 24 requests.
TEST_F(ServiceClassDataTest, RequestsTheTwentyFourLoggersInOrder) {
  ASSERT_EQ(ResultPackageServiceClassDataInit(cd()), 0);
  std::vector<std::string> expected = {"App.ResultPackageService", "Perf.ARM.DOK.ResultPackageService"};
  for (unsigned k = 0; k < 8; ++k) {
    expected.push_back(AppName(k));
    expected.push_back(PerfName(k));
  }
  for (std::string name : {AppName(8), AppName(9), PerfName(8), PerfName(9), AppName(10), PerfName(10)})
    expected.push_back(name);
  EXPECT_EQ(standin::LoggerRequests(host()), expected);
}

TEST_F(ServiceClassDataTest, ModuleMainRefusesWhenALoggerIsRefused) {
  // The n-th request is refused: 1 is the class App logger, 12 is the Perf logger of method 4
  // (method k's Perf is request 4 + 2k for k below 8), and 24 is the last, Perf of method 10.
  for (int n : {1, 12, 24}) {
    SCOPED_TRACE(n);
    // Each n gets a fresh host, with an empty request log and no class registered.
    TearDown();
    SetUp();
    int requests = 0;
    // The counter is captured by reference and starts at zero for each n; only the n-th call
    // returns true.
    standin::SetLoggerRefusal(host(), [&](std::string_view) { return ++requests == n; });
    // Through the host's registration: the module main answers, the record
    // is freed (a leak would be reported), nothing is registered.
    ClassObject* co = nullptr;
    EXPECT_EQ(standin::RegisterClass(host(), &ResultPackageServiceU_MAIN, &co), kStatusNoMemory);
    EXPECT_EQ(co, nullptr);
    // A count equal to n shows that initialisation stops at the first refusal and asks for no
    // further loggers.
    EXPECT_EQ(standin::LoggerRequests(host()).size(), static_cast<size_t>(n)) << "no request after the refusal";
  }
}

TEST_F(ServiceClassDataTest, ModuleMainTracesAndKeepsTheMonitor) {
  // Level 3 on the class's App logger lets the lines checked below be written; the metadata is
  // added before registration.
  standin::SetLoggerLevel(host(), "App.ResultPackageService", 3);
  standin::StartServiceManager(host());
  standin::MetadataBuilderOf(host()).AddClass(kResultPackageServiceClassId, 1, 6, "A", "B", 10, {4});
  ClassObject* co = nullptr;
  ASSERT_EQ(standin::RegisterClass(host(), &ResultPackageServiceU_MAIN, &co), 0u);
  ClassData* classData = co->classData;
  EXPECT_NE(classData->monitor, nullptr);
  char made[64];
  // The class-data address printed as 16 uppercase hex digits, e.g. 0x7f0012345000 gives
  // {00007F0012345000}.
  std::snprintf(made, sizeof made, "DOK NEW-CLASSDATA ResultPackageService {%016llX}",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(classData)));
  std::vector<std::string> lines;
  for (const auto& line : host().LoggedLines())
    if (line.logger == "App.ResultPackageService") lines.push_back(line.text);
  ASSERT_GE(lines.size(), 2u);
  // rfind at position 0 tests a prefix, so any monitor value may follow the brace.
  EXPECT_EQ(lines[0].rfind("DOK ENTRY ResultPackageServiceU_MAIN() : monitor={", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], made);
  // Unregisters the class before the test ends.
  standin::UnregisterClasses(host());
}

// ---------------------------------------------------------------- COM side
using ServiceComTest = ProxyCallTest<ps::kMethodCount, 1>;

// The third entry, all null, ends the map.
TEST_F(ServiceComTest, InterfaceMapListsTheServiceInterfaceThenErrorInfo) {
  EXPECT_EQ(kInterfaceMap[0].iid, &kResultPackageServiceInterfaceId);
  EXPECT_EQ(kInterfaceMap[0].table, pscom::Interface::kFunctions);
  EXPECT_EQ(kInterfaceMap[1].iid, &kSupportErrorInfoInterfaceId);
  EXPECT_EQ(kInterfaceMap[1].table, pscom::kSupportErrorInfoTable);
  EXPECT_EQ(kInterfaceMap[2].iid, nullptr);
  EXPECT_EQ(kInterfaceMap[2].table, nullptr);
}

// Proxies sit at function-table slots 7 to 10 and carry method numbers 3 to 6; each is called with
// the distinct words 0x1000 upward, so a swapped or dropped argument shows up in the recorded
// values.
TEST_F(ServiceComTest, EachProxyReachesItsMethodWithItsSlots) {
  struct Row {
    unsigned slot;
    int propertyGet;
    std::vector<std::pair<uint32_t, uint32_t>> slots;  // type, direction
  };
  const Row rows[4] = {
      {7, 1, {{32, 2}}},
      {8, 0, {{10, 1}, {10, 1}, {11, 1}, {32, 2}}},
      {9, 0, {{10, 1}, {10, 1}, {11, 1}, {32, 2}}},
      {10, 0, {{10, 1}, {10, 1}, {11, 1}}},
  };
  for (unsigned p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    const Row& row = rows[p];
    void* self = &instance.objects[0];
    void* fn = kInterfaceMap[0].table[row.slot];
    const ProxyCallSeen& call = seen();
    HRESULT hr = kE_FAIL;
    const uint64_t w[4] = {0x1000, 0x2000, 0x3000, 0x4000};
    // The table entry is cast to a signature with as many word arguments as the row has slots;
    // only counts 1, 3 and 4 occur, and any other count leaves hr at kE_FAIL, which fails the
    // check below.
    switch (row.slots.size()) {
      case 1: hr = reinterpret_cast<HRESULT (*)(void*, uint64_t)>(fn)(self, w[0]); break;
      case 3: hr = reinterpret_cast<HRESULT (*)(void*, uint64_t, uint64_t, uint64_t)>(fn)(self, w[0], w[1], w[2]); break;
      case 4:
        hr = reinterpret_cast<HRESULT (*)(void*, uint64_t, uint64_t, uint64_t, uint64_t)>(fn)(self, w[0], w[1], w[2],
                                                                                             w[3]);
        break;
    }
    // The proxy returns the call service's answer, which is 0x1234 here.
    EXPECT_EQ(hr, 0x1234) << "the call service's result";
    // seen() is a reference whose count accumulates across iterations, so proxy p must be call p +
    // 1.
    ASSERT_EQ(call.calls, static_cast<int>(p + 1));
    const CallFrame& f = call.frame;
    EXPECT_EQ(f.compRef, &instance.compRef);
    EXPECT_EQ(f.interfaceIndex, 0);
    EXPECT_EQ(f.methodNumber, static_cast<int16_t>(3 + p));
    EXPECT_EQ(f.propertyGet, row.propertyGet);
    EXPECT_EQ(f.callerLinkKind, 4);
    ASSERT_EQ(call.slots.size(), row.slots.size());
    for (unsigned a = 0; a < row.slots.size(); ++a) {
      EXPECT_EQ(call.slots[a].type, row.slots[a].first) << a;
      EXPECT_EQ(call.slots[a].direction, row.slots[a].second) << a;
      EXPECT_EQ(call.slots[a].value, w[a]) << a;
    }
    // Class descriptor k = p (entry p + 3), interface descriptor of position p.
    EXPECT_EQ(call.envelope.classMethod, &instance.classMethods[p + 3]);
    EXPECT_EQ(call.envelope.interfaceMethod, &instance.interfaceMethods[0][p + 3]);
    EXPECT_EQ(call.envelope.comInterface, self);
  }
}

TEST_F(ServiceComTest, SupportsErrorInfoOnlyForTheServiceInterface) {
  // Entry 3 of the error-info table is called as the supports-error-info function; the test passes
  // a null self.
  auto supports = reinterpret_cast<ComSupportsErrorInfoFn>(pscom::kSupportErrorInfoTable[3]);
  void* self = nullptr;  // the error-info object's own state is not read
  EXPECT_EQ(supports(self, &kResultPackageServiceInterfaceId), kS_OK);
  // Each of these gets kS_FALSE, including IUnknown, IDispatch, the error-info interface itself,
  // the other component interfaces and the null guid.
  for (const ComGuid* other : {&IID_IDispatch, &IID_IUnknown, &kSupportErrorInfoInterfaceId, &kResultPackageInterface1Id,
                               &kResultPackageHTMLEntryInterface1Id, &kUtilitiesInterfaceId, &kNullGuid})
    EXPECT_EQ(supports(self, other), kS_FALSE);
}

}  // namespace
}  // namespace zor::testing
