#pragma once
// Stand-in host: calling programs and the call routines they call.
//
// A caller has its own counting allocator and 40 slots; ending it frees
// what its slot 37 holds (the environment record, its random-number
// stream, its two tables and the status record), which belong to the host.
// Loading a routine module asks its main for the definitions (type 1) and
// the handlers (type 2); the descriptors are freed when the host finishes.
// CallRoutine checks a call as the host does (argument count, types,
// receiving arguments), builds the argument block, calls the handler and
// copies the variables back.
//
// The services the routines call are served here and recorded: the status
// map (72/132), status texts (39/104), the fatal stop (39/4), task slots
// (0/192), the start-up option text (39/56), host slots 39/194, 39/108 and
// 39/138, text to integer (0/320), keyword compare (1/44), the current
// session (39/161), pools (0/112) and transcoders (40/26, 40/96, 40/27).
// The character-class table at HostObject +0x40 is settable.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/call_routine.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// The exit code of the process after kqAbort.
inline constexpr int kAbortExitCode = 86;

// --- calling programs
CallerContext* NewCaller(StandInHost& host);
// Ends a caller: frees what slot 37 holds and reports what its allocator
// still holds. Callers still alive are ended when the host finishes.
void EndCaller(StandInHost& host, CallerContext* caller);
CountingAllocator& CallerAllocator(StandInHost& host, CallerContext* caller);
// kqTaskSlotSet's answer (default 0); nonzero stores nothing.
void SetTaskSlotSetStatus(StandInHost& host, StatusCode status);

// --- routine modules
using RoutineModuleMain = const void* (*)(int64_t requestType);
// Registers the routines a module main describes. 0, or kStatusModuleInvalid
// when the main answers no descriptors.
StatusCode RegisterRoutines(StandInHost& host, RoutineModuleMain main);
// Loads a routine module by name and registers its routines.
LoadedModule* LoadRoutineModule(StandInHost& host, std::string_view name8, StatusCode* status = nullptr);
// The definition row of a registered routine, or null.
const RoutineDefinition* RoutineRow(StandInHost& host, std::string_view name);

// One argument of a call: a number or a text, a variable or a literal.
struct RoutineArgument {
  bool numeric = true;
  bool variable = false;
  double number = 0;
  std::string text;
  int64_t capacity = 0;  // of a character variable; at least the text's length

  static RoutineArgument Number(double value) { return {true, false, value, {}, 0}; }
  static RoutineArgument NumberVariable(double value = 0) { return {true, true, value, {}, 0}; }
  static RoutineArgument Text(std::string value) { return {false, false, 0, std::move(value), 0}; }
  static RoutineArgument TextVariable(std::string value = {}, int64_t capacity = 200) {
    return {false, true, 0, std::move(value), capacity};
  }
};

// Calls a routine by name for the caller in a mode ('x', '8', 'h' or 0).
// kStatusRoutineUnknown (no routine of that name), kStatusRoutineArgumentCount
// (more or fewer arguments than the routine takes) or kStatusRoutineRefused
// (an argument of a type the routine does not take there, or a literal
// where it stores) when the host would not call it (no handler runs); else
// the handler's answer. Variables receive
// what the routine stored (character variables their whole length).
StatusCode CallRoutine(StandInHost& host, CallerContext* caller, char mode, std::string_view name,
                       std::vector<RoutineArgument>& arguments);
// Handlers run so far.
int RoutineHandlerCalls(StandInHost& host);
// Called with true just before every handler runs and with false when it
// has returned, around the handler alone (the host's building of the call
// and its copy back are outside); null: none.
void SetHandlerWatch(StandInHost& host, std::function<void(bool running)> watch);

// --- the requester of the running program
// Registers a RequesterBlock as "__JVX_REQUESTER" in the current task's
// registry, with the two flags (+184 arguments, +204 arguments and target)
// and an argument block of its own built from the arguments in the mode,
// for a caller of its own (returned). A requester set before is cleared.
CallerContext* SetRequester(StandInHost& host, int32_t suppliesArguments, int32_t suppliesTarget, char mode,
                            std::vector<RoutineArgument> arguments);
// The requester's arguments, variables as the routines left them.
std::vector<RoutineArgument> RequesterArguments(StandInHost& host);
// Removes the requester's block and ends its caller (also done when the
// host finishes).
void ClearRequester(StandInHost& host);

// --- status services
// kqStatusMap's answer for a status (default: the status's bits inverted).
void SetStatusMap(StandInHost& host, StatusCode status, int32_t value);
// kqStatusTextGet's text for a status, in UTF-8 (default "status " and the
// status described by its row of frame/status.def, see status_names.h); the
// program receives it in the session's characters.
void SetStatusText(StandInHost& host, StatusCode status, std::string text);
// Codes kqAbort was called with (seen only before it ends the process).
std::vector<int32_t> AbortCodes(StandInHost& host);

// --- options and session
// The start-up option text (text id 4163) and a failure of its read.
void SetStartupOptionText(StandInHost& host, std::string text);
void SetStartupOptionTextStatus(StandInHost& host, StatusCode status);
// The session record the last start-up option read was given.
TaskSession* LastStartupOptionSession(StandInHost& host);
// The 8 characters host slot 39/194 fills in (default "STANDIN ").
void SetSlot194Field(StandInHost& host, std::string field);
// Calls of 39/108 and 39/138 in order, as "108(0,-1)", "138(0,28,1)".
std::vector<std::string> StartupSlotCalls(StandInHost& host);
// Marks a character in the character-class table (HostObject +0x40).
void SetCharacterClass(StandInHost& host, uint8_t character, uint8_t bits);

// --- pools: kqPoolCreate makes a counting pool (platform/host/counting_pools.h).
// Makes kqPoolCreate answer null while set.
void SetRoutinePoolCreateFailure(StandInHost& host, bool fails);

// --- transcoders
// The byte map of kqTranscoderApply (identity by default); a byte mapped to
// 0 ends the text there.
void SetTranscoderMap(StandInHost& host, uint8_t from, uint8_t to);
void SetTranscoderCreateFailure(StandInHost& host, bool fails);
int LiveTranscoders(StandInHost& host);

}  // namespace zor::standin
