#pragma once
// The one guard of every function the stand-in host, its stand-in modules
// and its OLE stand-in hand to a module or a program through a record or
// a table: kGuarded<&F> is F behind frame/no_throw.h's NoThrow. Records
// the host fills take only functions that cannot throw (their slots are
// declared noexcept in frame/), so F itself does not fit one: only its
// guarded form does, or F declared noexcept. The host's slot tables take
// their functions through StandInHost::Serve<Slot, &F>, which installs
// this form alone.
#include <type_traits>

#include "frame/no_throw.h"
#include "frame/status.h"

namespace zor::standin {

// Notes an exception that ended a function that answers nothing (a
// release, a notice): the host reports how many there were
// (StandInHost::TakeReports), since whatever the function was to give
// back may still be held.
void NoteThrownWithoutAnswer(StatusCode status) noexcept;

// The stand-in's answers: a status or null as ThrownAnswer gives them,
// and for a function that answers nothing the note above.
struct StandInAnswer {
  template <typename Result>
  static Result Of(StatusCode status) noexcept {
    if constexpr (std::is_void_v<Result>) {
      NoteThrownWithoutAnswer(status);
    } else {
      return ThrownAnswer::Of<Result>(status);
    }
  }
};

// An answer of a function's own, for a result that is neither a status nor
// a pointer: `value` (no bytes written, a name not set, a leave needed).
template <auto kValue>
struct Answering {
  template <typename Result>
  static Result Of(StatusCode) noexcept {
    return static_cast<Result>(kValue);
  }
};

template <auto F, typename Answer = StandInAnswer>
inline constexpr auto kGuarded = kNoThrow<F, Answer>;

// An entry of a table of words (a COM interface's table, a class's
// wrappers), which takes any function: the guarded form of F alone.
template <auto F, typename Answer = StandInAnswer>
void* GuardedWord() {
  return reinterpret_cast<void*>(kGuarded<F, Answer>);
}

}  // namespace zor::standin
