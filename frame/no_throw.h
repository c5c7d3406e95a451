#pragma once
// Host calls reach this code through C, so no C++ exception may leave a
// module or a stand-in into its caller: its frames cannot unwind there,
// and whatever it holds would stay held. StatusOfWork runs one call's work
// and answers a status for an exception it ends with: memory the C++
// runtime could not give (std::bad_alloc, or a length no allocation can
// serve) is the host's out-of-memory status, anything else
// kStatusCallThrew.
#include <new>
#include <stdexcept>

#include "frame/status.h"

namespace zor {

template <typename Work>
StatusCode StatusOfWork(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  } catch (const std::length_error&) {
    return kStatusNoMemory;
  } catch (...) {
    return kStatusCallThrew;
  }
}

// A function of C's calling convention that answers a status, as a host
// or a module calls it: NoThrow<&F>::Call runs F and keeps every exception
// in, by StatusOfWork.
template <auto F>
struct NoThrow;
template <typename... Arguments, StatusCode (*F)(Arguments...)>
struct NoThrow<F> {
  static StatusCode Call(Arguments... arguments) noexcept {
    return StatusOfWork([&] { return F(arguments...); });
  }
};

}  // namespace zor
