// The ResultPackage class data (offsets, loggers and their request order)
// and its instance destructor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "platform/host/loggers.h"
#include "platform/host/object_service.h"
#include "src/CDOKrpkgci/result_package_class.h"
#include "tests/support/class_data_block.h"
#include "tests/wrapper/test_model.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;

using ResultPackageClassDataTest = ClassDataBlockTest<2536>;

// Request order: the two class loggers, then the App and Perf loggers of each method in turn. That
// is 2 + 2 × 36 = 74 names.
std::vector<std::string> ExpectedLoggerNames() {
  std::vector<std::string> names = {"App.ResultPackage", "Perf.ARM.DOK.ResultPackage"};
  for (unsigned k = 0; k < rp::kMethodCount; ++k) {
    names.push_back("App.ResultPackage.ResultPackage." + std::string(rp::kMethods[k].loggerPath));
    names.push_back("Perf.ARM.DOK.ResultPackage.ResultPackage." + std::string(rp::kMethods[k].loggerPath));
  }
  return names;
}

TEST_F(ResultPackageClassDataTest, OffsetsOfTheClassData) {
  ASSERT_EQ(ResultPackageClassDataInit(cd()), 0);
  EXPECT_EQ(At<uint32_t>(0x018), 0x44414C43u);
  EXPECT_EQ(std::memcmp(block_ + 0x01C, &kResultPackageClassId, 16), 0);
  EXPECT_EQ(std::memcmp(block_ + 0x040, "ZOR", 3), 0);
  EXPECT_EQ(block_[0x043], 0);
  // Each name is stored after its 32-bit length and ends with a zero byte: "ZOR" at 0x040 has
  // length 3 and its zero at 0x043, and "ResultPackage" at 0x084 has length 13 and its zero at
  // 0x091.
  EXPECT_EQ(At<uint32_t>(0x080), 3u);
  EXPECT_EQ(std::memcmp(block_ + 0x084, "ResultPackage", 13), 0);
  EXPECT_EQ(block_[0x091], 0);
  EXPECT_EQ(At<uint32_t>(0x0C4), 13u);
  // Both point into the block itself. The App logger array of 36 slots runs from 0x7A8 to 0x8C8,
  // where the Perf array starts; that array ends at 0x9E8, which is 2536, the block size.
  EXPECT_EQ(Ptr(0x0C8), block_ + 0x7A8);
  EXPECT_EQ(Ptr(0x0D0), block_ + 0x8C8);
  EXPECT_EQ(Ptr(0x0D8), standin::FindLogger(host(), "App.ResultPackage"));
  EXPECT_EQ(Ptr(0x0E0), standin::FindLogger(host(), "Perf.ARM.DOK.ResultPackage"));
  ExpectInterfaceList({{&kResultPackageInterface1Id, 0x4E8},
                       {&kResultPackageInterface2Id, 0x5C0},
                       {&kResultPackageInterface3Id, 0x6B0}});
  // Implementation table: the bound implementations in their slots.
  EXPECT_EQ(Ptr(0x140 + 8 * rp::kPublish), reinterpret_cast<void*>(ResultPackageImplementations().Publish));
  EXPECT_EQ(Ptr(0x140 + 8 * rp::kGetEntry), reinterpret_cast<void*>(ResultPackageImplementations().GetEntry));
  EXPECT_EQ(Ptr(0x140 + 8 * rp::kClose), nullptr);
  EXPECT_EQ(Ptr(0x260), reinterpret_cast<void*>(ResultPackage::CompDtor));
  // MethodWrapperTable: slot k is the wrapper of method k.
  EXPECT_EQ(Ptr(0x268 + 8 * rp::kContainerGet), reinterpret_cast<void*>(ResultPackage::Wrapper<rp::kContainerGet>));
  EXPECT_EQ(Ptr(0x268 + 8 * rp::kPublish), reinterpret_cast<void*>(ResultPackage::Wrapper<rp::kPublish>));
  EXPECT_EQ(Ptr(0x268 + 8 * rp::kPackageExistsGet),
            reinterpret_cast<void*>(ResultPackage::Wrapper<rp::kPackageExistsGet>));
  for (unsigned k = 0; k < rp::kMethodCount; ++k) EXPECT_NE(Ptr(0x268 + 8 * k), nullptr) << k;
  // Class-object vtable.
  const void* classOps[6] = {reinterpret_cast<void*>(&ClassAddRef), reinterpret_cast<void*>(&ClassRelease),
                             reinterpret_cast<void*>(&ResultPackageFrame::ClassNew),
                             reinterpret_cast<void*>(&ClassDestroyInstance),
                             reinterpret_cast<void*>(&ClassCloseInstance), reinterpret_cast<void*>(&ClassNop)};
  // The six class operations fill 0x4B8 up to 0x4E8, exactly where the first interface entry
  // begins.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Ptr(0x4B8 + 8 * i), classOps[i]) << i;
  // Per-method loggers at slot k.
  for (unsigned k = 0; k < rp::kMethodCount; ++k) {
    EXPECT_EQ(Ptr(0x7A8 + 8 * k),
              standin::FindLogger(host(), "App.ResultPackage.ResultPackage." + std::string(rp::kMethods[k].loggerPath)));
    EXPECT_EQ(Ptr(0x8C8 + 8 * k), standin::FindLogger(host(), "Perf.ARM.DOK.ResultPackage.ResultPackage." +
                                                                  std::string(rp::kMethods[k].loggerPath)));
  }
  // Methods 32 to 34 have the logger names of 15 to 17 but their own requests.
  EXPECT_EQ(Ptr(0x7A8 + 8 * rp::kAddEntry_2), Ptr(0x7A8 + 8 * rp::kAddEntry));
  // Not written by the builder.
  for (size_t o = 0x02C; o < 0x038; ++o) EXPECT_EQ(block_[o], 0) << o;
  EXPECT_EQ(Ptr(0x038), nullptr);
  EXPECT_EQ(Ptr(0x0E8), nullptr);
}

TEST_F(ResultPackageClassDataTest, RequestsTheSeventyFourLoggersInOrder) {
  ASSERT_EQ(ResultPackageClassDataInit(cd()), 0);
  EXPECT_EQ(standin::LoggerRequests(host()), ExpectedLoggerNames());
}

// A refusal at request 1, a middle request or the last one must end Init with 2 and no further
// requests.
TEST_F(ResultPackageClassDataTest, NthLoggerRefusedEndsWithTwo) {
  for (int n : {1, 10, 74}) {
    SCOPED_TRACE(n);
    // TearDown then SetUp gives each n a fresh host, block and request log.
    TearDown();
    SetUp();
    int requests = 0;
    // The counter refuses exactly the nth request and grants all the others.
    standin::SetLoggerRefusal(host(), [&](std::string_view) { return ++requests == n; });
    EXPECT_EQ(ResultPackageClassDataInit(cd()), 2);
    auto names = standin::LoggerRequests(host());
    EXPECT_EQ(names.size(), static_cast<size_t>(n)) << "no request after the refused one";
    // The two logger-array pointers stay null even when earlier requests succeeded, so they are
    // written only after every logger has been obtained.
    EXPECT_EQ(Ptr(0x0C8), nullptr);
    EXPECT_EQ(Ptr(0x0D0), nullptr);
    // Requests before the refused one filled their slots.
    if (n == 10) {
      // Requests 3..9: App/Perf of methods 0 to 2 and App of method 3.
      EXPECT_NE(Ptr(0x7A8 + 8 * 3), nullptr);
      EXPECT_NE(Ptr(0x8C8 + 8 * 2), nullptr);
      EXPECT_EQ(Ptr(0x8C8 + 8 * 3), nullptr);
      EXPECT_EQ(Ptr(0x7A8 + 8 * 4), nullptr);
    }
    if (n == 74) {
      // The 74th request is the Perf logger of method 35, the last slot.
      EXPECT_EQ(Ptr(0x8C8 + 8 * 35), nullptr);
    }
    if (n == 1) {
      EXPECT_EQ(Ptr(0x0D8), nullptr);
    }
  }
}

// ------------------------------------------------------------------ CompDtor
class ResultPackageCompDtorTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ResetModel();
    standin::KernelLoggers(host());
    // The class data is allocated with the same 2536 bytes that TearDown frees.
    classData_ = static_cast<ClassData*>(HostAllocate(host().hostAllocator().get(), 2536, 2));
    ASSERT_EQ(ResultPackageClassDataInit(classData_), 0);
    classObject_.ops = ResultPackageFrame::ClassVtable(classData_);
    classObject_.classData = classData_;
    classObject_.wrappers = ResultPackageFrame::Wrappers(classData_);
    // CompDtor drops one class reference, so the count is started at 2 to leave the host's
    // reference.
    classObject_.refCount = 2;  // the host's reference stays
    context_ = std::make_unique<standin::HostCallContext>(host());
    ASSERT_EQ(ContextInstanceCreate(*context_, &classObject_, &compRef_), 0u);
    MemoryContext* memory = context_->get()->memory;
    component_ = static_cast<ComponentImpl*>(HostAllocate(memory->allocator, sizeof(ComponentImpl), 2));
    component_->classObject = &classObject_;
    component_->memory = memory;
    component_->allocator = memory->allocator;
    component_->compRef = compRef_;
    compRef_->component = component_;
    compRef_->refCount++;  // the ComponentImpl's reference
    ContextComponentCountAdd(*context_, 1);
  }
  void TearDown() override {
    if (compRef_ != nullptr) {
      // Clears the component pointer before releasing, because CompDtor has already ended the
      // component.
      compRef_->component = nullptr;  // ended by the destructor (the host's dispose clears it)
      CompRefRelease(compRef_, *context_);
    }
    context_.reset();
    HostFree(host().hostAllocator().get(), classData_, 2536);
    ResetModel();
    HostTest::TearDown();
  }
  ClassData* classData_ = nullptr;
  ClassObject classObject_{};
  InstanceHandle* compRef_ = nullptr;
  ComponentImpl* component_ = nullptr;
  std::unique_ptr<standin::HostCallContext> context_;
};

TEST_F(ResultPackageCompDtorTest, WithoutStateOrLinks) {
  standin::SetLoggerLevel(host(), "App.ResultPackage", 3);
  EXPECT_EQ(ResultPackage::CompDtor(component_, *context_), 0u);
  EXPECT_EQ(Model().stateFrees, 0);
  EXPECT_TRUE(standin::DeliveredEvents(host()).empty());
  // Each count drops by one: the class object from 2 to 1, and the instance handle back to its own
  // single reference.
  EXPECT_EQ(classObject_.refCount, 1);
  EXPECT_EQ(compRef_->refCount, 1);
  char ref[24];
  // The instance handle is printed as 16 uppercase hex digits, the form the ENTRY and RETURN lines
  // use.
  std::snprintf(ref, sizeof ref, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(compRef_)));
  std::vector<std::string> lines;
  for (const auto& l : host().LoggedLines())
    if (l.logger == "App.ResultPackage") lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"DOK ENTRY ResultPackage {compRef:" + std::string(ref) + "}->CompDtor()",
                                             "DOK RETURN ResultPackage 0={compRef:" + std::string(ref) +
                                                 "}->CompDtor()"}));
}

TEST_F(ResultPackageCompDtorTest, SevenLinksAndAFailingStateFree) {
  int state = 1;
  component_->instance = &state;
  Model().stateFreeStatus = 0x80000805u;
  for (int i = 0; i < 7; ++i) compRef_->eventLinks[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + i));
  // The failing state-free status is returned while all seven link events are still delivered.
  EXPECT_EQ(ResultPackage::CompDtor(component_, *context_), 0x80000805u);
  EXPECT_EQ(Model().stateFrees, 1);
  auto events = standin::DeliveredEvents(host());
  ASSERT_EQ(events.size(), 7u);
  // Events are numbered 1 to 7 with these fixed modes, and only the first is delivered directly.
  const uint16_t modes[7] = {0, 1, 2, 1, 1, 2, 1};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(events[i].number, i + 1);
    EXPECT_EQ(events[i].kind, kEventKindLinkReleased);
    EXPECT_EQ(events[i].mode, modes[i]);
    EXPECT_EQ(events[i].direct, i == 0);
    EXPECT_EQ(events[i].payloadWord, compRef_);
  }
}

TEST_F(ResultPackageCompDtorTest, FailingLinkMakesTheResultOne) {
  compRef_->eventLinks[3] = reinterpret_cast<void*>(uintptr_t{0x100});
  // A delivery answering 4 for the link at index 3 turns the destructor's result into 1.
  standin::SetEventResult(host(), 4);
  EXPECT_EQ(ResultPackage::CompDtor(component_, *context_), 1u);
}

}  // namespace
}  // namespace zor::testing
