/*
 * Builds and tears down the ResultPackage instance that the wrapper tests drive, and reads back
 * what the host recorded. SetUp runs in a fixed order: the host first, then a fresh model, then
 * class data allocated from the host allocator and filled by ResultPackageClassDataInit. After
 * that come the class object, component and instance handle, linked to each other and to the test
 * implementations, and last a call context. The query helpers filter the host's logged lines by a
 * method's application or performance logger name, or its delivered events by the method-call
 * kind.
 */
#include "tests/wrapper/wrapper_fixture.h"

#include <cstdio>

#include "platform/host/loggers.h"
#include "platform/host/trace_values.h"

namespace zor::testing {

namespace rp = zor::result_package_methods;

void WrapperTest::SetUp() {
  HostTest::SetUp();
  ResetModel();
  standin::KernelLoggers(host());
  // The size given here must match the size HostFree gets in TearDown.
  classData_ = static_cast<ClassData*>(HostAllocate(host().hostAllocator().get(), 2536, 2));
  // A failed init stops SetUp here, before the class object is built from the class data.
  ASSERT_EQ(ResultPackageClassDataInit(classData_), 0);

  metadata_.methods = descriptors_;
  classObject_.ops = ResultPackageFrame::ClassVtable(classData_);
  classObject_.classData = classData_;
  classObject_.metadata = &metadata_;
  classObject_.refCount = 1;
  classObject_.wrappers = ResultPackageFrame::Wrappers(classData_);

  FillTestImplementations(implementations_);
  instanceMemory_ = host().NewMemoryContext(host().NewAllocator("package instance").get());
  component_.implementations = implementations_;
  component_.classObject = &classObject_;
  component_.memory = instanceMemory_;
  component_.allocator = instanceMemory_->allocator;
  component_.compRef = &compRef_;

  compRef_.classObject = &classObject_;
  compRef_.component = &component_;
  compRef_.refCount = 1;
  compRef_.lock.tag = kHostLockFastTag;
  compRef_.instanceContext = reinterpret_cast<void*>(uintptr_t{0x5151});

  context_ = std::make_unique<WrapperCallContext>(host());
}

void WrapperTest::TearDown() {
  // The context goes first, while the host it was made from still exists.
  context_.reset();
  HostFree(host().hostAllocator().get(), classData_, 2536);
  // Resetting again drops any behaviour lambda that captured a finished test's locals by
  // reference.
  ResetModel();
  HostTest::TearDown();
}

std::string WrapperTest::AppLoggerName(unsigned k) {
  return "App.ResultPackage.ResultPackage." + std::string(rp::kMethods[k].loggerPath);
}

std::vector<std::string> WrapperTest::TraceLines(unsigned k, int level) {
  std::vector<std::string> lines;
  for (const auto& line : host().LoggedLines()) {
    // A negative level keeps lines of every level from that logger.
    if (line.logger == AppLoggerName(k) && (level < 0 || line.level == level)) lines.push_back(line.text);
  }
  return lines;
}

std::vector<std::string> WrapperTest::MeasureLines(unsigned k) {
  std::vector<std::string> lines;
  for (const auto& line : host().LoggedLines()) {
    if (line.logger == "Perf.ARM.DOK.ResultPackage.ResultPackage." + std::string(rp::kMethods[k].loggerPath))
      lines.push_back(line.text);
  }
  return lines;
}

std::vector<int> WrapperTest::CallEventStates() {
  std::vector<int> states;
  for (const auto& event : standin::DeliveredEvents(host())) {
    if (event.kind == kEventKindMethodCall) states.push_back(event.state);
  }
  return states;
}

std::string WrapperTest::CompRefText() const {
  // The name is zero-padded to 16 uppercase hex digits, the form the traces print for compRef; 24
  // bytes hold that and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&compRef_)));
  return text;
}

void WrapperTest::Level(const std::string& name, uint32_t level) { standin::SetLoggerLevel(host(), name, level); }

}  // namespace zor::testing
