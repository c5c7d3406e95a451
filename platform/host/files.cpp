// File references, files, directory listings and paths on the machine's
// file system. The machine names files in UTF-8; like a real host, the
// services take every path and member name in the session's encoding and
// hand them back in it, converting to and from the file system's names.
#include "platform/host/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/extension_state.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

namespace fs = std::filesystem;

struct FileRef {
  std::string path;  // the file system's name
  bool temp = false;
  void* scope = nullptr;
  std::string sessionPath;  // the path as kqFileInfo last handed it out
};

struct OpenFile {
  HostFile record{};  // first: the file and its stream word are this object
  std::string ref;
  std::string path;
  std::string sessionPath;  // the path as kqFileInfo last handed it out
  std::FILE* stream = nullptr;
  bool writing = false;
  int32_t recordLength = 0;
  std::vector<char> buffer;
};

struct Listing {
  std::string path;
  std::vector<std::pair<std::string, bool>> members;  // name, is a file
  size_t next = 0;
};

struct Failure {
  StatusCode status = 0;
  int call = 0;  // 0: every call
};

// The operations, counted and made to fail by this number; kOpNames gives
// each its name in the log and for tests.
enum Op : size_t {
  kOpAssign, kOpDeassign, kOpSlot221, kOpRead, kOpWrite, kOpOpen, kOpClose, kOpInfo, kOpPathGet,
  kOpDirectoryOpen, kOpDirectoryRead, kOpMemberFind, kOpDirectoryClose, kOpPathSplit, kOpPathBuild, kOpCount
};
constexpr std::array<const char*, kOpCount> kOpNames = {
    "kqFileNameAssign", "kqFileNameDeassign", "HostFamily39Slot221", "read",
    "write",            "kqFileOpen",         "kqFileClose",         "kqFileInfo",
    "kqFileNamePathGet", "kqDirectoryOpen",   "kqDirectoryRead",     "kqDirectoryMemberFind",
    "kqDirectoryClose", "kqPathSplit",        "kqPathBuild"};

// The operation of a name, or kOpCount.
size_t OpOfName(const std::string& name) {
  for (size_t op = 0; op < kOpCount; ++op)
    if (name == kOpNames[op]) return op;
  return kOpCount;
}

struct FileState {
  std::mutex mutex;
  std::map<std::string, FileRef> refs;
  int nextName = 1;
  std::array<Failure, kOpCount> failures{};
  std::array<int, kOpCount> calls{};
  // The log and the write sizes go through Record(): bounded, and kept
  // only while the host records.
  std::vector<std::string> log;
  std::set<OpenFile*> files;
  std::set<Listing*> listings;
  std::map<std::string, int32_t> recordLengths;
  bool streamTableOnly = false;
  std::vector<int64_t> writePieces;
  std::string tempDir;
  int nextTemp = 1;
};

FileState& State() { return StandInHost::Active()->State<FileState>(); }

// Counts one call and logs it while the host records (a detail given as a
// function is made only then); answers the failure chosen for it, or 0.
template <typename Detail>
StatusCode Enter(FileState& state, Op op, const Detail& detail) noexcept {
  const int n = ++state.calls[op];
  StandInHost& host = *StandInHost::Active();
  RecordMade(host, state.log, [&] {
    std::string text;
    if constexpr (std::is_invocable_v<const Detail&>) text = detail();
    else text = detail;
    return text.empty() ? std::string(kOpNames[op]) : kOpNames[op] + (" " + text);
  });
  const Failure& failure = state.failures[op];
  if (failure.status == 0) return kStatusOk;
  if (failure.call != 0 && failure.call != n) return kStatusOk;
  return failure.status;
}

std::string Text(const char* text, int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

// The session's encoding id when its texts name files in other bytes than
// the file system's (UTF-8); 0 when they are the same bytes: a UTF-8 or an
// ASCII session, whose bytes the file system takes as they are.
uint32_t ConvertingSession(StandInHost& host) {
  const SessionEncoding* e = host.host()->sessionEncoding;
  if (e == nullptr || e->encodingId == kEncodingUtf8 || e->encodingId == kEncodingAscii) return 0;
  return e->encodingId;
}

// A name between the session's text and the file system's (toMachine:
// from the session); false when a character has no form on the other side.
bool ConvertName(bool toMachine, const std::string& name, std::string* out) {
  StandInHost& host = *StandInHost::Active();
  const uint32_t id = ConvertingSession(host);
  if (id == 0) {
    *out = name;
    return true;
  }
  return toMachine ? ConvertToUtf8(host, id, name, out) : ConvertFromUtf8(host, id, name, out);
}
// The file system's name of a path or member name the session gives, and
// the session's text of one the file system has.
bool MachineName(const std::string& session, std::string* machine) { return ConvertName(true, session, machine); }
bool SessionName(const std::string& machine, std::string* session) { return ConvertName(false, machine, session); }
// The session's text of a file system name for kqFileInfo, which always
// names the file: the name's bytes when the session has no form for it.
const std::string& SessionNameInto(const std::string& machine, std::string* session) {
  if (!SessionName(machine, session)) *session = machine;
  return *session;
}

// Copies a text the service hands back into the caller's buffer of
// *length bytes: the session's text of the file system name.
StatusCode HandBack(const std::string& machine, char* buffer, int32_t* length) {
  std::string text;
  if (!SessionName(machine, &text)) return kStatusTranscodeNoMapping;
  if (static_cast<int64_t>(text.size()) > *length) return kStatusPathTooLong;
  std::memcpy(buffer, text.data(), text.size());
  *length = static_cast<int32_t>(text.size());
  return kStatusOk;
}

bool IsBlankEngine(const char* engine) {
  if (engine == nullptr) return true;
  for (int i = 0; i < kFileRefLength; ++i)
    if (engine[i] != ' ' && engine[i] != '\0') return false;
  return true;
}

std::string& TempDirLocked(FileState& state) {
  if (state.tempDir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "zorhost-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) state.tempDir = buf.data();
  }
  return state.tempDir;
}

// Needs no memory: a deassign, a release path, cannot fail for want of it.
void RemoveTemp(const FileRef& ref) noexcept {
  if (ref.temp) std::remove(ref.path.c_str());
}

StatusCode FileNameAssign(char* name8, void* scope, const char* engine, const char* text, int64_t length,
                          uint64_t) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string engineText = IsBlankEngine(engine) ? std::string() : std::string(engine, kFileRefLength);
  std::string given = Text(text, length);
  std::string path;
  const bool named = MachineName(given, &path);
  if (StatusCode s = Enter(state, kOpAssign, (engineText.empty() ? "-" : engineText) + " " + (named ? path : given)))
    return s;
  FileRef ref;
  ref.scope = scope;
  if (engineText == kEngineTemp) {
    std::string dir = TempDirLocked(state);
    if (dir.empty()) return kStatusFileNotFound;
    ref.path = dir + "/temp" + std::to_string(state.nextTemp) + ".tmp";
    ref.temp = true;
  } else {
    if (!named || path.empty()) return kStatusFileNotFound;
    ref.path = path;
  }
  std::string name = FileRefName(name8);
  // A chosen name is handed back as the session's text of it, which names
  // it again.
  std::string chosenText;
  if (name == kBlankFileRef) {
    char chosen[16];
    std::snprintf(chosen, sizeof chosen, "#LN%05d", state.nextName++ % 100000);
    name = chosen;
    if (!SessionName(name, &chosenText) || chosenText.size() != static_cast<size_t>(kFileRefLength)) chosenText = name;
  }
  // The table's entry is made before the file: nothing after it can fail
  // but the file, whose failure takes a new entry out again.
  auto [entry, made] = state.refs.try_emplace(name);
  if (ref.temp) {
    std::FILE* f = std::fopen(ref.path.c_str(), "wb");
    if (f == nullptr) {
      if (made) state.refs.erase(entry);
      return kStatusFileNotFound;
    }
    std::fclose(f);
    state.nextTemp++;
  }
  if (!made) RemoveTemp(entry->second);
  entry->second = std::move(ref);
  if (!chosenText.empty()) std::memcpy(name8, chosenText.data(), kFileRefLength);
  return kStatusOk;
}

StatusCode FileNameDeassign(const char* name8, void*) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string name = FileRefName(name8);
  if (StatusCode s = Enter(state, kOpDeassign, name)) return s;
  auto it = state.refs.find(name);
  if (it == state.refs.end()) return kStatusFileRefUnknown;
  RemoveTemp(it->second);
  state.refs.erase(it);
  return kStatusOk;
}

// Called before a copy module's second file reference is deassigned;
// recorded only.
StatusCode Family39Slot221(const char* name8, void*) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return Enter(state, kOpSlot221, FileRefName(name8));
}

// The reference table's key of a name in the stand-in's own characters
// (UTF-8): ASCII letters upper case, blank-padded to 8 bytes.
std::string KeyOfName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name.size() < static_cast<size_t>(kFileRefLength)) name.resize(kFileRefLength, ' ');
  return name;
}
// The key of a name a test gives in the stand-in's characters.
std::string KeyOfTestName(const std::string& name) { return KeyOfName(name.substr(0, kFileRefLength)); }

// The path of an assigned reference, or null: by the session's name, or
// by the table's key.
FileRef* FindKey(FileState& state, const std::string& key) {
  auto it = state.refs.find(key);
  return it == state.refs.end() ? nullptr : &it->second;
}
FileRef* FindRef(FileState& state, const char* name8) { return FindKey(state, FileRefName(name8)); }

// Reads up to `want` bytes at the stream's position. A hole of a sparse
// file reads as zeros written here, without the system filling pages for
// it, so that a test can scan gigabytes of one.
size_t ReadSkippingHoles(std::FILE* stream, char* buffer, size_t want) {
  const off_t at = ftello(stream);
  const int fd = fileno(stream);
  if (at >= 0 && fd >= 0) {
    off_t data = lseek(fd, at, SEEK_DATA);
    struct stat st{};
    // No data after the position: a hole up to the end, or the end itself.
    if (data < 0 && errno == ENXIO && fstat(fd, &st) == 0) data = st.st_size;
    // The stream takes its position back from the descriptor's.
    if (fseeko(stream, at, SEEK_SET) == 0 && data > at) {
      const size_t zeros = std::min(want, static_cast<size_t>(data - at));
      std::memset(buffer, 0, zeros);
      if (fseeko(stream, at + static_cast<off_t>(zeros), SEEK_SET) == 0) return zeros;
    }
  }
  return std::fread(buffer, 1, want, stream);
}

StatusCode FileRead(void* self, const char** data, int32_t* length, int64_t* unused) {
  auto* file = static_cast<OpenFile*>(self);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (unused != nullptr) *unused = 0;
  if (StatusCode s = Enter(state, kOpRead, file->ref)) return s;
  if (file->writing) return kStatusFileOptions;
  int32_t want = file->recordLength > 0 ? file->recordLength : 8192;
  if (*length > 0 && *length < want) want = *length;
  file->buffer.resize(static_cast<size_t>(want));
  size_t got = ReadSkippingHoles(file->stream, file->buffer.data(), file->buffer.size());
  *data = file->buffer.data();
  *length = static_cast<int32_t>(got);
  if (got != 0) return kStatusOk;
  // Nothing read: the end of the file, or a read the system failed. The
  // error stays set, so every later read fails too.
  return std::ferror(file->stream) != 0 ? kStatusFileReadFailed : kStatusEndOfFile;
}

StatusCode FileWrite(void* self, const void* bytes, int64_t count, uint64_t) {
  auto* file = static_cast<OpenFile*>(self);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (StatusCode s = Enter(state, kOpWrite, [&] { return file->ref + " " + std::to_string(count); })) return s;
  if (!file->writing) return kStatusFileOptions;
  RecordMade(*StandInHost::Active(), state.writePieces, [&] { return count; });
  if (count > 0 && std::fwrite(bytes, 1, static_cast<size_t>(count), file->stream) != static_cast<size_t>(count))
    return kStatusFileNotFound;
  return kStatusOk;
}

const HostFileOps g_fileOps = [] {
  HostFileOps ops{};
  ops.read = kGuarded<&FileRead>;
  ops.write = kGuarded<&FileWrite>;
  return ops;
}();
const HostFileStreamOps g_streamOps = [] {
  HostFileStreamOps ops{};
  ops.read = kGuarded<&FileRead>;
  ops.write = kGuarded<&FileWrite>;
  return ops;
}();

StatusCode FileOpen(HostFile** out, const char* name8, void*, const FileOpenOptions* options) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  *out = nullptr;
  std::string name = FileRefName(name8);
  bool writing = options != nullptr && options->mode == kFileOpenWrite;
  if (StatusCode s = Enter(state, kOpOpen, name + (writing ? " w" : " r"))) return s;
  if (options == nullptr || (options->mode != kFileOpenRead && options->mode != kFileOpenWrite))
    return kStatusFileOptions;
  const FileRef* ref = FindRef(state, name8);
  if (ref == nullptr) return kStatusFileRefUnknown;
  // A directory opens for reading as a file would, and reads as nothing:
  // it is no file.
  std::error_code error;
  if (fs::is_directory(ref->path, error)) return kStatusIsADirectory;
  std::FILE* stream = std::fopen(ref->path.c_str(), writing ? "ab" : "rb");
  if (stream == nullptr) return kStatusFileNotFound;
  auto file = std::make_unique<OpenFile>();
  file->ref = name;
  file->path = ref->path;
  file->stream = stream;
  file->writing = writing;
  file->recordLength = static_cast<int32_t>(options->recordLength);
  if (auto r = state.recordLengths.find(ref->path); r != state.recordLengths.end())
    file->recordLength = r->second;
  file->record.streamWord = file.get();
  file->record.streamOps = &g_streamOps;
  file->record.ops = state.streamTableOnly ? nullptr : &g_fileOps;
  state.files.insert(file.get());
  *out = &file.release()->record;
  return kStatusOk;
}

// Closes the stream; false when its buffered bytes could not be written.
bool CloseFile(OpenFile* file) {
  bool closed = std::fclose(file->stream) == 0;
  delete file;
  return closed;
}

StatusCode FileClose(HostFile* handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* file = reinterpret_cast<OpenFile*>(handle);
  StatusCode scripted = Enter(state, kOpClose, [&] { return file != nullptr ? file->ref : std::string(); });
  if (file == nullptr || state.files.erase(file) == 0) return scripted != 0 ? scripted : kStatusBadHandle;
  bool closed = CloseFile(file);
  if (scripted != 0) return scripted;
  return closed ? kStatusOk : kStatusFileCloseFailed;
}

StatusCode FileInfo(HostFile* handle, const char* name8, void*, uint32_t kind, uint32_t, FileInformation* info) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string name = handle != nullptr ? reinterpret_cast<OpenFile*>(handle)->ref : FileRefName(name8);
  if (StatusCode s = Enter(state, kOpInfo, name + " " + std::to_string(kind))) return s;
  if (handle != nullptr) {
    auto* file = reinterpret_cast<OpenFile*>(handle);
    if (state.files.count(file) == 0) return kStatusBadHandle;
    const std::string& name = SessionNameInto(file->path, &file->sessionPath);
    info->physicalName = name.c_str();
    info->physicalNameLength = static_cast<int32_t>(name.size());
    info->recordLength = file->recordLength;
    return kStatusOk;
  }
  FileRef* ref = FindRef(state, name8);
  if (ref == nullptr) return kStatusFileRefUnknown;
  const std::string& physical = SessionNameInto(ref->path, &ref->sessionPath);
  info->physicalName = physical.c_str();
  info->physicalNameLength = static_cast<int32_t>(physical.size());
  auto r = state.recordLengths.find(ref->path);
  info->recordLength = r != state.recordLengths.end() ? r->second : 0;
  return kStatusOk;
}

StatusCode FileNamePathGet(char* buffer, int32_t* length, const char* name, int64_t nameLength, int64_t*,
                           int64_t*) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string text = Text(name, nameLength);
  if (StatusCode s = Enter(state, kOpPathGet, text)) return s;
  std::string path;
  // The name is the session's text, padded with the session's blank.
  const char blank = SessionBlank();
  std::string trimmed = text.substr(0, text.find_last_not_of(blank) + 1);
  if (!trimmed.empty() && trimmed.size() <= static_cast<size_t>(kFileRefLength)) {
    std::string name8(kFileRefLength, blank);
    name8.replace(0, trimmed.size(), trimmed);
    if (const FileRef* ref = FindRef(state, name8.c_str())) path = ref->path;
  }
  if (path.empty()) {
    std::string machine;
    if (trimmed.empty() || !MachineName(trimmed, &machine)) return kStatusFileNotFound;
    std::error_code ec;
    fs::path p = fs::absolute(machine, ec);
    if (ec || !fs::exists(p, ec)) return kStatusFileNotFound;
    path = p.lexically_normal().string();
  }
  return HandBack(path, buffer, length);
}

StatusCode DirectoryOpen(void** out, const char* name8, void*) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  *out = nullptr;
  if (StatusCode s = Enter(state, kOpDirectoryOpen, FileRefName(name8))) return s;
  const FileRef* ref = FindRef(state, name8);
  if (ref == nullptr) return kStatusFileRefUnknown;
  std::error_code ec;
  if (!fs::is_directory(ref->path, ec)) return kStatusNotADirectory;
  auto listing = std::make_unique<Listing>();
  listing->path = ref->path;
  // Read with opendir and readdir: the C++ library's directory iterator
  // makes each entry inside a function that may not throw, so memory
  // running out there would end the process.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(ref->path.c_str()), &closedir);
  if (dir == nullptr) return errno == ENOMEM ? kStatusNoMemory : kStatusNotADirectory;
  for (errno = 0; const dirent* member = readdir(dir.get()); errno = 0) {
    if (std::strcmp(member->d_name, ".") == 0 || std::strcmp(member->d_name, "..") == 0) continue;
    // A link counts as what it leads to.
    bool isFile = member->d_type == DT_REG;
    if (member->d_type == DT_LNK || member->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFile = fstatat(dirfd(dir.get()), member->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    listing->members.emplace_back(member->d_name, isFile);
  }
  if (errno == ENOMEM) return kStatusNoMemory;
  std::sort(listing->members.begin(), listing->members.end());
  state.listings.insert(listing.get());
  *out = listing.release();
  return kStatusOk;
}

StatusCode DirectoryRead(void** member, void* handle, char* name, int32_t* nameLength, int64_t* unused, uint32_t,
                         DirectoryMemberInfo* info) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* listing = static_cast<Listing*>(handle);
  if (StatusCode s = Enter(state, kOpDirectoryRead, listing != nullptr ? listing->path : std::string())) return s;
  if (listing == nullptr || state.listings.count(listing) == 0) return kStatusBadHandle;
  if (unused != nullptr) *unused = 0;
  if (listing->next >= listing->members.size()) return kStatusEndOfListing;
  const auto& [text, isFile] = listing->members[listing->next++];
  int32_t room = kHostPathMax;
  if (StatusCode s = HandBack(text, name, &room)) return s;
  *nameLength = room;
  if (member != nullptr) *member = listing;
  info[0].kindFlags = isFile ? kMemberIsFile : 0x02;
  return kStatusOk;
}

StatusCode DirectoryMemberFind(void* handle, const char* name, int64_t length, const char*) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string text = Text(name, length);
  if (StatusCode s = Enter(state, kOpMemberFind, text)) return s;
  auto* listing = static_cast<Listing*>(handle);
  if (listing == nullptr || state.listings.count(listing) == 0) return kStatusBadHandle;
  std::string machine;
  if (!MachineName(text, &machine)) return kStatusMemberNotFound;
  // The members are in order (DirectoryOpen sorts them): a file of that
  // name is found by a search of the order, not a walk of the listing.
  const bool found = std::binary_search(listing->members.begin(), listing->members.end(),
                                        std::pair<std::string, bool>(std::move(machine), true));
  return found ? kStatusOk : kStatusMemberNotFound;
}

StatusCode DirectoryClose(void* handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* listing = static_cast<Listing*>(handle);
  if (StatusCode s =
          Enter(state, kOpDirectoryClose, [&] { return listing != nullptr ? listing->path : std::string(); }))
    return s;
  if (listing == nullptr || state.listings.erase(listing) == 0) return kStatusBadHandle;
  delete listing;
  return kStatusOk;
}

StatusCode PathSplit(char* nameBuffer, int32_t* nameLength, const char* path, int64_t pathLength,
                     char* dirBuffer, int32_t* dirLength) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string given = Text(path, pathLength);
  if (StatusCode s = Enter(state, kOpPathSplit, given)) return s;
  std::string text;
  if (!MachineName(given, &text)) return kStatusFileNotFound;
  size_t slash = text.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : text.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  std::string sessionName, sessionDir;
  if (!SessionName(name, &sessionName) || !SessionName(dir, &sessionDir)) return kStatusTranscodeNoMapping;
  if (static_cast<int64_t>(sessionName.size()) > *nameLength || static_cast<int64_t>(sessionDir.size()) > *dirLength)
    return kStatusPathTooLong;
  std::memcpy(nameBuffer, sessionName.data(), sessionName.size());
  *nameLength = static_cast<int32_t>(sessionName.size());
  std::memcpy(dirBuffer, sessionDir.data(), sessionDir.size());
  *dirLength = static_cast<int32_t>(sessionDir.size());
  return kStatusOk;
}

StatusCode PathBuild(char* buffer, int32_t* length, const char* member, int64_t memberLength, const char*,
                     const char* dir, int64_t dirLength) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::string name = Text(member, memberLength);
  std::string directory = Text(dir, dirLength);
  if (StatusCode s = Enter(state, kOpPathBuild, directory + " " + name)) return s;
  std::string path, memberName;
  if (!MachineName(directory, &path) || !MachineName(name, &memberName)) return kStatusFileNotFound;
  if (!path.empty() && path.back() != '/') path += '/';
  path += memberName;
  return HandBack(path, buffer, length);
}

void Install(StandInHost& host) {
  host.Serve<kqFileNameAssign_HostSlot, &FileNameAssign>();
  host.Serve<kqFileNameDeassign_HostSlot, &FileNameDeassign>();
  host.Serve<kqFileNamePathGet_HostSlot, &FileNamePathGet>();
  host.Serve<HostFamily39Slot221_HostSlot, &Family39Slot221>();
  host.Serve<kqFileInfo_HostSlot, &FileInfo>();
  host.Serve<kqFileOpen_HostSlot, &FileOpen>();
  host.Serve<kqFileClose_HostSlot, &FileClose>();
  host.Serve<kqDirectoryOpen_HostSlot, &DirectoryOpen>();
  host.Serve<kqDirectoryRead_HostSlot, &DirectoryRead>();
  host.Serve<kqDirectoryMemberFind_HostSlot, &DirectoryMemberFind>();
  host.Serve<kqDirectoryClose_HostSlot, &DirectoryClose>();
  host.Serve<kqPathSplit_HostSlot, &PathSplit>();
  host.Serve<kqPathBuild_HostSlot, &PathBuild>();
  StandInHost* h = &host;
  host.AtFinish([h] {
    auto& state = h->State<FileState>();
    std::lock_guard lock(state.mutex);
    for (OpenFile* file : state.files) {
      h->Report("host file still open: " + file->ref);
      CloseFile(file);
    }
    state.files.clear();
    for (Listing* listing : state.listings) {
      h->Report("directory listing still open: " + listing->path);
      delete listing;
    }
    state.listings.clear();
    for (auto& [name, ref] : state.refs) {
      h->Report("file reference still assigned: " + name + (ref.temp ? " (temporary file)" : ""));
      RemoveTemp(ref);
    }
    state.refs.clear();
    if (!state.tempDir.empty()) {
      std::error_code ec;
      fs::remove_all(state.tempDir, ec);
    }
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

std::string FileRefName(const char* name8) {
  if (name8 == nullptr) return kBlankFileRef;
  // Zero bytes, the session's blank and (the unassigned name a module
  // starts from) ASCII blanks only: no name yet.
  const char blank = SessionBlank();
  std::string text(name8, kFileRefLength);
  for (char& c : text)
    if (c == '\0') c = blank;
  if (text.find_first_not_of(std::string{blank, ' '}) == std::string::npos) return kBlankFileRef;
  // The session's text of the name, trailing blanks off, in the table's
  // characters; bytes the session has no character for stay as they are.
  text.resize(text.find_last_not_of(blank) + 1);
  std::string own;
  if (!MachineName(text, &own)) own = text;
  return KeyOfName(std::move(own));
}

// The service answers for the active host, as the slot does.
StatusCode DeassignFileRef(StandInHost&, const char* name8, void* scope) { return FileNameDeassign(name8, scope); }

void SetFileServiceFailure(StandInHost& host, const std::string& operation, StatusCode status) {
  SetFileServiceFailureAt(host, operation, 0, status);
}

void SetFileServiceFailureAt(StandInHost& host, const std::string& operation, int call, StatusCode status) {
  auto& state = host.State<FileState>();
  const size_t op = OpOfName(operation);
  if (op == kOpCount) return;
  std::lock_guard lock(state.mutex);
  state.failures[op] = Failure{status, call};
}

int FileServiceCalls(StandInHost& host, const std::string& operation) {
  auto& state = host.State<FileState>();
  const size_t op = OpOfName(operation);
  if (op == kOpCount) return 0;
  std::lock_guard lock(state.mutex);
  return state.calls[op];
}

std::vector<std::string> FileServiceLog(StandInHost& host) { return LockedRead(host, &FileState::log); }

void AssignFileRef(StandInHost& host, const std::string& name, const std::string& path) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  FileRef ref;
  ref.path = path;
  state.refs[KeyOfTestName(name)] = ref;
}

std::optional<std::string> FileRefPath(StandInHost& host, const std::string& name) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  const FileRef* ref = FindKey(state, KeyOfTestName(name));
  if (ref == nullptr) return std::nullopt;
  return ref->path;
}

void* FileRefScope(StandInHost& host, const std::string& name) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  const FileRef* ref = FindKey(state, KeyOfTestName(name));
  return ref == nullptr ? nullptr : ref->scope;
}

std::vector<std::string> AssignedFileRefs(StandInHost& host) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  std::vector<std::string> names;
  for (const auto& [name, ref] : state.refs) names.push_back(name);
  return names;
}

void SetFileRecordLength(StandInHost& host, const std::string& path, int32_t length) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  state.recordLengths[path] = length;
}

void SetFileStreamTableOnly(StandInHost& host, bool only) { LockedWrite(host, &FileState::streamTableOnly, only); }

std::vector<int64_t> FileWritePieces(StandInHost& host) { return LockedRead(host, &FileState::writePieces); }

int OpenFiles(StandInHost& host) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  return static_cast<int>(state.files.size());
}

int OpenListings(StandInHost& host) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  return static_cast<int>(state.listings.size());
}

std::string TempFileDir(StandInHost& host) {
  auto& state = host.State<FileState>();
  std::lock_guard lock(state.mutex);
  return TempDirLocked(state);
}

}  // namespace zor::standin
