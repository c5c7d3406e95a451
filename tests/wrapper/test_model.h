#pragma once
// A test stand-in for the package model behind the ResultPackage wrappers:
// every implementation slot records its call and runs the behaviour the
// test sets; PackageStateNew/Free record their calls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "frame/call_context.h"
#include "src/CDOKrpkgci/result_package_methods.h"

namespace zor::testing {

struct ImplementationCall {
  unsigned method;
  std::vector<uint64_t> words;
};

struct TestModel {
  // Runs for every implementation call; answers its status (default 0).
  std::function<StatusCode(unsigned method, std::vector<uint64_t>& words, CallContext* context)> behaviour;
  std::mutex mutex;
  std::vector<ImplementationCall> calls;
  // Calls inside an implementation at this moment, and the most at once.
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  StatusCode stateFreeStatus = 0;
  int stateFrees = 0;
};

// The model the implementations report to (one per test).
TestModel& Model();
void ResetModel();

// Slot k = the test implementation of method k.
void FillTestImplementations(void** slots);

}  // namespace zor::testing
