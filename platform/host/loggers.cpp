// The kernel's logger factory and loggers of the stand-in host.
#include "platform/host/loggers.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/messages.h"
#include "platform/host/text_format.h"

namespace zor::standin {
namespace {

// Each logger the factory hands out lives in one of these records. The records sit in
// LoggerState::loggers behind unique_ptr, and no code here erases them, so a Logger pointer stays
// valid for the host's life.
struct LoggerRecord {
  Logger logger{};  // first: the operations cast back
  StandInHost* host = nullptr;
  std::string name;
  // This level answers EnabledOp. It comes only from SetLoggerEnabledLevel for this exact name,
  // with no inheritance, and 0 admits nothing.
  uint32_t enabledLevel = 0;
};

// LoggerGet casts the LoggerFactory pointer back to this record to find its host, so the factory
// must stay the first member.
struct FactoryRecord {
  LoggerFactory factory{};
  StandInHost* host = nullptr;
};

// There is one per host. Every map, the root level and the formatted texts are read and written
// under its mutex.
struct LoggerState {
  std::mutex mutex;
  FactoryRecord factory;
  // The transparent comparator lets FindLogger look names up by string_view without building a
  // std::string.
  std::map<std::string, std::unique_ptr<LoggerRecord>, std::less<>> loggers;
  // A value of 0 stored here counts as unset for inheritance. LevelOf answers 0 for a missing name
  // too, and the ancestor walk skips 0.
  std::map<std::string, uint32_t, std::less<>> explicitLevels;
  std::map<std::string, uint32_t, std::less<>> enabledLevels;
  uint32_t rootLevel = 0;
  // This is copied out under the mutex and called after the lock is dropped, so the predicate may
  // itself call the setters without deadlocking.
  std::function<bool(std::string_view)> refuses;
  std::vector<std::string> requests;
  // Formatted records belong to the host; they live as long as it does.
  std::vector<std::unique_ptr<LoggerText>> formatted;
};

LoggerRecord* From(Logger* logger) { return reinterpret_cast<LoggerRecord*>(logger); }

// An absent name answers 0, the same as a name stored with level 0.
uint32_t LevelOf(const std::map<std::string, uint32_t, std::less<>>& levels, std::string_view name) {
  auto it = levels.find(name);
  return it == levels.end() ? 0 : it->second;
}

// Caller holds the state's mutex.
void ApplyLevels(LoggerState& state, LoggerRecord& record) {
  // Example for "App.A.B": rfind finds the dot at 5, which gives "App.A". If that level is 0, the
  // walk goes on to "App". If that is 0 too, no dot is left and the root level stays. The logger's
  // own name is never used for the inherited level.
  record.logger.explicitLevel = LevelOf(state.explicitLevels, record.name);
  uint32_t inherited = state.rootLevel;
  std::string_view name = record.name;
  for (size_t dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.')) {
    name = name.substr(0, dot);
    uint32_t level = LevelOf(state.explicitLevels, name);
    if (level != 0) {
      inherited = level;
      break;
    }
  }
  record.logger.inheritedLevel = inherited;
  record.enabledLevel = LevelOf(state.enabledLevels, record.name);
}

// This runs after every setter, so loggers already made see a new level. Loggers made later get
// theirs from LoggerGet.
void ApplyAll(LoggerState& state) {
  for (auto& [name, record] : state.loggers) ApplyLevels(state, *record);
}

// The text is stored in the host's formatted list, so the returned pointer outlives the call.
void* Keep(StandInHost* host, std::string text) { return NewLoggerText(*host, std::move(text)); }

// This declaration is needed because Operations names FormatMessageOp before its definition below.
void* FormatMessageOp(Logger* logger, int64_t number, va_list args);

void* FormatTextOp(Logger* logger, uint64_t /*word*/, const char16_t* format, int64_t length, va_list args) {
  LoggerRecord* record = From(logger);
  // A null format gives a null text, which WriteOp then leaves out of the line.
  if (format == nullptr) return nullptr;
  return Keep(record->host, FormatHostText(format, length, args).text);
}

int32_t EnabledOp(Logger* logger, int32_t level) noexcept {
  LoggerRecord* record = From(logger);
  std::lock_guard<std::mutex> lock(record->host->State<LoggerState>().mutex);
  // Example with enabledLevel 3: level 2 answers 0, while levels 3 and 5 answer 1. It takes the
  // lock because the setters rewrite enabledLevel under it.
  return record->enabledLevel != 0 && record->enabledLevel <= static_cast<uint32_t>(level) ? 1 : 0;
}

StatusCode WriteOp(Logger* logger, int32_t level, uint64_t, uint64_t, uint64_t, const char* /*sourceLine*/,
                   const char* /*sourceUnit*/, int32_t /*kind*/, void* text, void* message) {
  LoggerRecord* record = From(logger);
  LoggedLine line;
  line.logger = record->name;
  line.level = level;
  if (text != nullptr) line.text = static_cast<LoggerText*>(text)->text;
  if (message != nullptr) {
    // The space goes in only when both parts have text. A message alone is written without a
    // leading space.
    if (!line.text.empty()) line.text += ' ';
    line.text += static_cast<LoggerText*>(message)->text;
  }
  record->host->Log(std::move(line));
  // The source line, source unit and kind are ignored, and every write answers 0.
  return 0;
}

// This table is built once and shared by every logger. Each LoggerRecord's ops points at it.
const LoggerOps& Operations() {
  static const LoggerOps ops = [] {
    LoggerOps o{};
    o.formatMessage = kGuarded<&FormatMessageOp>;
    o.enabled = kGuarded<&EnabledOp>;
    o.formatText = kGuarded<&FormatTextOp>;
    o.write = kGuarded<&WriteOp>;
    return o;
  }();
  return ops;
}

void* FormatMessageOp(Logger* logger, int64_t number, va_list args) {
  LoggerRecord* record = From(logger);
  auto status = static_cast<StatusCode>(number);
  std::u16string format = MessageText(*record->host, status);
  if (!format.empty()) {
    return Keep(record->host, FormatHostText(format.c_str(), static_cast<int64_t>(format.size()), args).text);
  }
  char buffer[32];
  // "message 0x" plus 8 hex digits and the terminator takes 19 bytes, which fits the 32-byte
  // buffer.
  std::snprintf(buffer, sizeof buffer, "message 0x%08X", status);
  return Keep(record->host, buffer);
}

Logger* LoggerGet(LoggerFactory* factory, const char16_t* name16, int64_t length) {
  StandInHost* host = reinterpret_cast<FactoryRecord*>(factory)->host;
  // A null name or a negative length answers null before the request is recorded.
  if (name16 == nullptr || length < 0) return nullptr;
  std::string name = Utf16ToUtf8(std::u16string_view(name16, static_cast<size_t>(length)));
  LoggerState& state = host->State<LoggerState>();
  std::function<bool(std::string_view)> refuses;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.requests.push_back(name);
    refuses = state.refuses;
  }
  // The refusal comes before the lookup, so a name that is refused answers null even when its
  // logger already exists.
  if (refuses && refuses(name)) return nullptr;
  std::lock_guard<std::mutex> lock(state.mutex);
  // The mutex was released around the predicate, so this lookup is repeated. Two calls for the
  // same name end with one record and the same pointer.
  auto it = state.loggers.find(name);
  if (it == state.loggers.end()) {
    auto record = std::make_unique<LoggerRecord>();
    record->host = host;
    record->name = name;
    record->logger.ops = &Operations();
    record->logger.firstWord = record.get();
    // Levels are applied under the mutex before insertion, so a new logger starts with the current
    // explicit, inherited and enabled levels.
    ApplyLevels(state, *record);
    it = state.loggers.emplace(name, std::move(record)).first;
  }
  return &it->second->logger;
}

void Install(StandInHost& host) {
  LoggerState& state = host.State<LoggerState>();
  state.factory.host = &host;
  state.factory.factory.loggerGet = kGuarded<&LoggerGet>;
  // Pointing the kernel at the factory inside the host's state means that loggers obtained through
  // the kernel share this state.
  host.kernel()->loggerFactory = &state.factory.factory;
}
HostServiceRegistrar registrar(&Install);

}  // namespace

LoggerFactory* KernelLoggers(StandInHost& host) { return &host.State<LoggerState>().factory.factory; }

void SetLoggerLevel(StandInHost& host, std::string_view name, uint32_t level) {
  LoggerState& state = host.State<LoggerState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Storing 0 keeps the entry. The logger's explicit level becomes 0, and its descendants inherit
  // past it.
  state.explicitLevels[std::string(name)] = level;
  ApplyAll(state);
}

void SetRootLoggerLevel(StandInHost& host, uint32_t level) {
  LoggerState& state = host.State<LoggerState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.rootLevel = level;
  ApplyAll(state);
}

void SetLoggerEnabledLevel(StandInHost& host, std::string_view name, uint32_t level) {
  LoggerState& state = host.State<LoggerState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.enabledLevels[std::string(name)] = level;
  ApplyAll(state);
}

void SetLoggerRefusal(StandInHost& host, std::function<bool(std::string_view)> refuses) {
  LockedWrite(host, &LoggerState::refuses, std::move(refuses));
}

Logger* FindLogger(StandInHost& host, std::string_view name) {
  LoggerState& state = host.State<LoggerState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.loggers.find(name);
  return it == state.loggers.end() ? nullptr : &it->second->logger;
}

// This returns a copy taken under the mutex.
std::vector<std::string> LoggerRequests(StandInHost& host) { return LockedRead(host, &LoggerState::requests); }

LoggerText* NewLoggerText(StandInHost& host, std::string text) {
  LoggerState& state = host.State<LoggerState>();
  // The text is allocated before the lock is taken. The vector owns it through unique_ptr, so
  // growth of the vector never moves the text that callers point to.
  auto record = std::make_unique<LoggerText>();
  record->text = std::move(text);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.formatted.push_back(std::move(record));
  return state.formatted.back().get();
}

}  // namespace zor::standin
