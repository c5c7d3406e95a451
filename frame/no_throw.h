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
#include <type_traits>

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

// What a function handed across answers for an exception it ends with, by
// its result: a status answers StatusOfWork's status, a pointer null (an
// allocation or a lookup that failed). A function of any other result
// either cannot throw (it is declared noexcept) or is given an answer of
// its own: an answer type whose Of<Result>(status) gives it, or
// Of<Result>(status, arguments...) when it needs the call's arguments
// (for a function that answers nothing, Of<void> notes the status where
// the host will see it).
template <typename Result>
inline constexpr bool kNoThrownAnswer = false;
struct ThrownAnswer {
  template <typename Result>
  static Result Of(StatusCode status) noexcept {
    if constexpr (std::is_same_v<Result, StatusCode>) {
      return status;
    } else if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else {
      static_assert(kNoThrownAnswer<Result>,
                    "no answer for an exception of a function of this result: declare it noexcept, or install it "
                    "with an answer of its own");
    }
  }
};

// The guard of a function of C's calling convention handed across, as a
// host or a module calls it: NoThrow<&F>::Call runs F and keeps every
// exception in, answering the Answer's answer for it. Call is itself
// noexcept, so that a record whose slots take only functions that cannot
// throw takes it and refuses F. A function declared noexcept needs no
// guard: Guarded() is then F itself.
template <auto F, typename Answer = ThrownAnswer>
struct NoThrow;
template <typename Result, typename... Arguments, bool kCannotThrow, Result (*F)(Arguments...) noexcept(kCannotThrow),
          typename Answer>
struct NoThrow<F, Answer> {
  static constexpr auto Guarded() {
    if constexpr (kCannotThrow) {
      return F;
    } else {
      return &Call;
    }
  }
  static Result Call(Arguments... arguments) noexcept {
    if constexpr (kCannotThrow) {
      return F(arguments...);
    } else if constexpr (std::is_void_v<Result>) {
      const StatusCode thrown = StatusOfWork([&] {
        F(arguments...);
        return kStatusOk;
      });
      if (thrown != kStatusOk) Answered(thrown, arguments...);
    } else {
      Result result{};
      const StatusCode thrown = StatusOfWork([&] {
        result = F(arguments...);
        return kStatusOk;
      });
      return thrown == kStatusOk ? result : Answered(thrown, arguments...);
    }
  }

 private:
  static Result Answered(StatusCode thrown, Arguments... arguments) noexcept {
    if constexpr (requires { Answer::template Of<Result>(thrown, arguments...); }) {
      return Answer::template Of<Result>(thrown, arguments...);
    } else {
      return Answer::template Of<Result>(thrown);
    }
  }
};

// The guarded form of F, as a record's slot or a table's entry takes it.
template <auto F, typename Answer = ThrownAnswer>
inline constexpr auto kNoThrow = NoThrow<F, Answer>::Guarded();

}  // namespace zor
