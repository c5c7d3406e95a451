#pragma once
// Stand-in host: the kernel's call service (kqCallService, KernelObject
// +0x100), which a COM proxy hands its CallEnvelope.
//
// It finds the called method k from the envelope's class-level
// MethodDescriptor (entry k + 3 of the class metadata), converts the COM
// values of the frame's slots into the host's (BSTR to session text, safe
// array to ValueArray, DATE to the host's date-time in seconds since
// 1 January 1960; the frame already carries booleans as one byte; objects
// pass unchanged), runs the class's dispatch function (dispatch table
// entry 2 + k) or, where the class has none, its MethodWrapper of slot k
// with the unpacked words, converts the outputs back (a boolean to
// VARIANT_BOOL -1 or 0) and writes the client's result: S_OK for status
// 0, a failure status unchanged, E_FAIL for any other status. A text the
// session cannot hold answers DISP_E_TYPEMISMATCH: as an input (a string
// or an element of a string array, a text with a NUL inside among them)
// before anything runs; as an output (session bytes that are no text of
// the session) after the call, with none of its texts or arrays handed
// out. The refused argument is noted for the OLE stand-in's Invoke
// (NoteRefusedArgument), which names its place to the client.
#include <cstdint>
#include <functional>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/method_table.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// Where the CallContext of a call comes from (default: a CallContext of
// the host, filled and released around each call).
void SetCallServiceContext(StandInHost& host, std::function<CallContext*()> acquire,
                           std::function<void(CallContext*)> release);

// The method table of a class, from which the call service takes the
// element type of array outputs (arrays of integers or of strings). Without
// one, array outputs are arrays of strings.
void SetCallServiceMethods(StandInHost& host, const ClassObject* classObject, const ClassMethodTable* table);

struct ServedCall {
  int method = -1;          // k, or -1 when it could not be found
  bool dispatched = false;  // through the dispatch table (else the wrapper)
  StatusCode status = 0;
  int32_t result = 0;
  // The CallContext the method ran in and what it held as the method began
  // (recorded while the host records).
  const CallContext* context = nullptr;
  uint32_t contextStatus = 0;
  const void* contextErrorRecord = nullptr;
  const void* contextMethod = nullptr;
  int64_t monitorCalls = 0;
};
std::vector<ServedCall> ServedCalls(StandInHost& host);

int32_t CallServiceResultOf(StatusCode status);

}  // namespace zor::standin
