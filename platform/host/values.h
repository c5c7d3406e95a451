#pragma once
// Stand-in host: the CallContext's value services (table at +0x08) that
// make strings and arrays of strings. Values come from a counting
// allocator of the host named "values", so a value that is neither handed
// back nor destroyed shows up as a leak when the host finishes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/value_array.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// The value-service table to plug into a CallContext.
const CallContextValueOps* ValueOpsTable();

// Makes value allocations fail: the predicate sees the size asked for.
void SetValueFailure(StandInHost& host, std::function<bool(int64_t)> fails);
// Runs the hook at the start of every value made, outside the services'
// own lock, so it may call YieldTask: making a value becomes a waiting
// point (tests of two tasks). Null removes it.
void SetValueCallHook(StandInHost& host, std::function<void()> hook);
// Value-service calls made outside the context's bracket so far.
int ValueCallsOutsideBracket(StandInHost& host);

// The element type an array was made with (0 for an array the value
// services did not make or have destroyed).
uint32_t ValueArrayElementType(const ValueArray* array);

// The cells of a string array as rows of texts (null cells as "").
std::vector<std::vector<std::string>> ValueArrayRows(const ValueArray* array);

// A CallContext for calling module code directly from tests: the value
// services above, an error setter that answers the context's status word,
// and a value-service bracket that counts its uses.
class TestCallContext {
 public:
  TestCallContext();
  ~TestCallContext();
  TestCallContext(const TestCallContext&) = delete;
  TestCallContext& operator=(const TestCallContext&) = delete;
  CallContext* get() { return &context_; }
  operator CallContext*() { return &context_; }
  int errorSetCalls() const { return errorSetCalls_; }
  int bracketBegins() const { return begins_; }
  int bracketEnds() const { return ends_; }
  // Destroys an array made through this context's services (and its strings),
  // as the element type it was made with.
  void DestroyArray(ValueArray* array, uint32_t dimensions = 2);

 private:
  struct Bracket {
    ValueServiceBracket bracket;  // first: operations cast back
    TestCallContext* owner;
  };
  static std::map<CallContext*, TestCallContext*>& contexts();
  static StatusCode ErrorSet(CallContext* context, StatusCode status);
  static void Begin(ValueServiceBracket* bracket, uint64_t, uint64_t);
  static void End(ValueServiceBracket* bracket);

  CallContext context_{};
  CallContextErrorOps errorOps_{};
  ValueServiceBracketOps bracketOps_{};
  Bracket bracket_{};
  int errorSetCalls_ = 0;
  int begins_ = 0;
  int ends_ = 0;
};

}  // namespace zor::standin
