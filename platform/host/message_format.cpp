// Message texts formatted for a module (kqMessageFormat).
#include "platform/host/message_format.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "frame/host_slots.h"

namespace zor::standin {
namespace {

// The catalogue is keyed by (set, number) and starts with the set 659 texts. SetMessageFormatText
// adds or replaces entries.
struct MessageFormatState {
  std::mutex mutex;
  std::map<std::pair<uint32_t, uint32_t>, std::string> texts{
      {{659, 122}, "The file name pattern %s cannot be expanded."},
      {{659, 253}, "an unquoted name"},
      {{659, 254}, "a name"},
      {{659, 255}, "or"},
      {{659, 256}, "a value"},
  };
  int calls = 0;
  int textGetCalls = 0;
  StatusCode textGetFailure = 0;
};

// The argument is taken as exactly length bytes, so it need not end in a terminator. No terminator
// is written to the buffer either.
int64_t MessageFormat(char* buffer, int64_t size, uint32_t set, uint32_t number, int64_t length, const char* text) {
  auto& state = StandInHost::Active()->State<MessageFormatState>();
  std::string argument = text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
  std::string result;
  {
    std::lock_guard lock(state.mutex);
    state.calls++;
    auto it = state.texts.find({set, number});
    if (it == state.texts.end()) {
      result = std::to_string(set) + "/" + std::to_string(number) + ": " + argument;
    } else {
      result = it->second;
      // Only the first "%s" is replaced. Example: (659, 122) with argument "x*" gives "The file
      // name pattern x* cannot be expanded."
      if (size_t at = result.find("%s"); at != std::string::npos) result.replace(at, 2, argument);
    }
  }
  // Example: a 44-byte result with size 16 copies 16 bytes and answers 16. A size of 0 or less
  // copies nothing and answers 0.
  int64_t n = std::min<int64_t>(size > 0 ? size : 0, static_cast<int64_t>(result.size()));
  if (n > 0) std::memcpy(buffer, result.data(), static_cast<size_t>(n));
  return n;
}

StatusCode MessageTextGet(uint32_t set, uint32_t number, char** write, int64_t* room, TaskSession* /*session*/) {
  auto& state = StandInHost::Active()->State<MessageFormatState>();
  std::lock_guard lock(state.mutex);
  state.textGetCalls++;
  // A set failure is still counted as a call, and it answers before the lookup, leaving the room
  // unchanged.
  if (state.textGetFailure != 0) return state.textGetFailure;
  auto it = state.texts.find({set, number});
  if (it == state.texts.end()) return kStatusNoMessageText;
  int64_t n = std::min<int64_t>(*room > 0 ? *room : 0, static_cast<int64_t>(it->second.size()));
  if (n > 0) std::memcpy(*write, it->second.data(), static_cast<size_t>(n));
  *room = n;
  return 0;
}

void Install(StandInHost& host) {
  // Without memory for the text, no bytes are written.
  host.Serve<kqMessageFormat_HostSlot, &MessageFormat, Answering<0>>();
  host.Serve<kqMessageTextGet_HostSlot, &MessageTextGet>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetMessageFormatText(StandInHost& host, uint32_t set, uint32_t number, std::string text) {
  auto& state = host.State<MessageFormatState>();
  std::lock_guard lock(state.mutex);
  state.texts[{set, number}] = std::move(text);
}

int MessageFormatCalls(StandInHost& host) { return LockedRead(host, &MessageFormatState::calls); }

void SetMessageTextGetFailure(StandInHost& host, StatusCode status) {
  LockedWrite(host, &MessageFormatState::textGetFailure, status);
}

int MessageTextGetCalls(StandInHost& host) { return LockedRead(host, &MessageFormatState::textGetCalls); }

}  // namespace zor::standin
