#pragma once
// The call recorder shared by the stand-in transport modules and the
// tests. Every call of a module's entry function or vector slot is
// recorded here, in order, with its arguments; a test can script any slot
// to fail with a status of its choosing, to answer 0 without doing its
// work, or to be left null by the entry function.
//
// The recorder is process-wide (a shared library both sides link); tests
// call Reset() before they start. Calls are kept as the stand-in host's
// other records are (platform/host/recording.h): only while the active
// host records, and at most its record limit of them, the oldest dropped
// first.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/no_throw.h"
#include "frame/status.h"

namespace zor {
struct SubscriberStoreObject;
}

namespace zor::standin {

// An entry of the package a publish module was handed, as it saw it:
// nested packages' entries follow their nested-package entry, one level
// deeper.
struct PublishedEntry {
  uint32_t type = 0;
  int depth = 0;       // 0: an entry of the published package itself
  std::string name;    // a file's name, a data set's LIBRARY.MEMBER, a nested package's nested name
  // A file entry's size and, when the recorder keeps published bytes, its
  // content: its file found through the host.
  int64_t size = 0;
  std::string bytes;
  bool readable = false;  // the file could be found and read
};

// A destination node as a subscriber store saw it: its destination, the
// SubscriberList it carried (its address, to compare with another taken while
// the same publish ran, and each record's text).
struct StoreNode {
  std::string destination;
  const void* subscribers = nullptr;
  std::vector<std::string> subscriberTexts;
};

// One recorded call. Slot names: "Entry"; publish and event modules
// "AddTarget", "SetOption", "Publish", "PublishReturning", "EndPublish",
// "Terminate"; retrieve modules "Open", "SetProperty", "RetrievePackage",
// "LoadNestedPackage", "Slot5" to "Slot12", "AssignEntryFile", "Slot14", "DestroyPackage",
// "FreePackage", "Delete", "Terminate".
struct ModuleCall {
  std::string module;                // trimmed module name, e.g. "ZORPUBQ"
  std::string slot;
  void* context = nullptr;           // the module context (Entry: the new one)
  // The arguments as passed, in order; for an AddTarget with a block, the
  // block's three words after them.
  std::vector<uint64_t> words;
  std::vector<std::string> texts;    // text arguments, taken with their lengths
  // Publish, PublishReturning, EndPublish: the destinations of the target
  // chain the call saw (following word 1), and the options of the option
  // list it saw as "name=value".
  std::vector<std::string> targets;
  std::vector<std::string> options;
  // Publish and PublishReturning of a publish module: the call record's
  // archive-copy and WebDAV-copy words; Publish of an event module: the
  // subscriber-event word in archiveCopy.
  int32_t archiveCopy = 0;
  int32_t webdavCopy = 0;
  StatusCode result = 0;
  // Publish of an event module: the document in the event record's
  // memory stream, as many bytes as the record counts.
  std::string document;
  // Publish and PublishReturning of a publish module: the package's entries.
  std::vector<PublishedEntry> entries;
  // Entry of a subscriber store: the request's destination nodes in order;
  // ZORPSTOR's as it left them (the first with the list it made), ZORESTOR's
  // as it received them (with the list the event carried in).
  std::vector<StoreNode> nodes;
};

// A subscriber of a channel in a repository the stores read.
struct StoreSubscriber {
  std::string keyword;      // a transport or event keyword, e.g. "QUEUE", "HTTP", "ARCHIVE"
  std::string destination;  // offered to the row's module as a target
  int32_t locationKind = 0; // 3 WebDAV, 6 archive; 0 no location item
  std::string location;     // the location item's text
  std::string archivePath;  // the archive path of the first node, when not empty
};
struct StoreChannel {
  std::vector<StoreSubscriber> subscribers;
  // When not empty, the store answers kStatusStoreDenied unless the
  // request carries this user and password.
  std::string user;
  std::string password;
};
struct StoreRepository {
  std::vector<std::pair<std::string, StoreChannel>> channels;
};

// Runs `keep`, which only keeps something beside a call (its record, a
// count, a shortcut): when it cannot get memory (or ends with any other
// exception), what it was to keep is lost, never the call it serves.
template <typename Keep>
void IfMemoryAllows(Keep&& keep) noexcept {
  StatusOfWork([&] {
    keep();
    return kStatusOk;
  });
}

// How a scripted slot answers.
struct SlotOutcome {
  bool act = true;        // false: answer `status` without doing the work
  StatusCode status = 0;
};

// The release operation of the store objects the subscriber stores leave
// in destination nodes. It lives here, not in a store, because a store is
// unloaded right after its call. The object is a block of `size` bytes
// from `pool`, whose word at +0xF0 is that pool. It cannot fail: it is
// handed across as it is.
void ReleaseStoreObject(SubscriberStoreObject* object) noexcept;
inline constexpr size_t kStoreObjectSize = 0xF8;

// The texts of a scripted copy: texts 3 to 6, then the two arrays
// (null where a text is empty).
struct CopyOutputTexts {
  const char* text3 = "copy-three";
  const char* text4 = "copy-four!";
  const char* text5 = "copy-five";
  const char* text6 = "copy-six, terminated";
  const char* array1[3] = {"first", nullptr, "third"};
  const char* array2[3] = {nullptr, nullptr, "third-value"};
};
inline constexpr CopyOutputTexts kCopyOutputTexts{};

class ModuleRecorder {
 public:
  static ModuleRecorder& Get();

  // Forgets every call, script, empty slot and hook, the subscriber
  // repositories (SetRepository), the work counted and what the module
  // side was asked for (copy outputs, nested loading and places, entry
  // files, running out of memory), stops keeping published bytes and takes
  // relative archive paths from the working directory again. Live contexts
  // are counted on.
  void Reset();

  // Whether calls are recorded now: the active host's recording switch
  // (on without a host).
  bool Recording() const;
  // Publish calls keep each file entry's bytes (PublishedEntry::bytes);
  // off, they record its name and size only, reading nothing.
  void KeepPublishedBytes(bool keep);
  bool KeepsPublishedBytes() const;

  std::vector<ModuleCall> Calls() const;
  std::vector<ModuleCall> Calls(std::string_view module) const;
  // "MODULE.Slot" for every call, in order.
  std::vector<std::string> Trace() const;

  // The slot of the module answers `status` without doing its work. With
  // `text`, only calls whose first text argument equals it (an option
  // name, a destination, a property name); `times` limits how many calls
  // are answered so (negative: every call).
  void Fail(std::string module, std::string slot, StatusCode status, std::string text = {},
            int times = -1);
  // Every call of the slot of the module runs `hook` first, outside the
  // recorder's lock, as a module reading its storage waits there: a test
  // may let other host tasks run inside the call (YieldTask). Null removes it.
  void OnCall(std::string module, std::string slot, std::function<void()> hook);
  // Every package record a retrieve module of that name hands out
  // (RetrievePackage, LoadNestedPackage) goes through `handed` first, which
  // may change it as a careless module would before the caller sees it;
  // every record given back to it (FreePackage, each of a chain) goes
  // through `returned` before the module frees it. Null hooks remove them.
  void OnRetrieved(std::string module, std::function<void(void* record)> handed,
                   std::function<void(void* record)> returned);
  // The slot answers 0 without doing its work (AddTarget stores no record).
  void Idle(std::string module, std::string slot, std::string text = {}, int times = -1);
  // The module's entry function leaves the slot null.
  void LeaveEmpty(std::string module, std::string slot);
  // During an archive or WebDAV copy the module fills every copy output of
  // the call record: three file references assigned through the host
  // (temporary files), texts 3 to 6, and the two text arrays with null
  // entries (kCopyOutputTexts), all from the call's pool.
  void FillCopyOutputs(std::string module);
  bool FillsCopyOutputs(std::string_view module) const;
  // The archive retrieve module's LoadNestedPackage reads one level only:
  // the nested package's own nested packages are left for later loads (so
  // a store whose nested packages refer back to each other hands back a
  // chain without end, one level per call).
  void LoadNestedOneLevel(std::string module);
  bool LoadsNestedOneLevel(std::string_view module) const;
  // The archive retrieve module, as a host's own module may, writes at +72
  // of every nested entry it hands out what `place` makes of the nested
  // package's directory (one text for every entry, the directory's own
  // name, ...) and finds the directory again by the entry when it loads
  // the package. Null: the directory itself, the archive's own text.
  void PlaceNested(std::string module, std::function<std::string(const std::string& directory)> place);
  std::function<std::string(const std::string&)> NestedPlace(std::string_view module) const;
  // The archive modules' reading runs out of memory in the C++ runtime
  // (std::bad_alloc, as in a process whose address space is limited) once
  // it has read `packages` more package records, counted over every
  // archive module; 0 stops it. Each record read takes one count.
  void RunOutOfMemoryAfterReading(int packages);
  // Called by the archive's reading for each package record it read: true
  // when this read is the one that runs out of memory.
  bool TakesLastMemory();
  // The retrieve module's entry function fills AssignEntryFile (slot 13,
  // else left null): each call is recorded (words: context, memory context,
  // entry record, the place of the reference, the place of the second
  // result; texts: the reference answered), writes `fileRef` (cut or
  // blank-padded to 8 characters) into the place and 0 into the second
  // result, and answers 0 (or what a script says, writing nothing).
  void AssignEntryFiles(std::string module, std::string fileRef);
  std::optional<std::string> EntryFileAnswer(std::string_view module) const;

  // The archive modules take a relative path (an archive path, a first
  // destination, the path of a stored package to open or delete) under
  // `directory` instead of the working directory; empty, the default, is
  // the working directory.
  void RelativeArchivePathsUnder(std::string directory);
  std::string ArchiveBaseDirectory() const;
  // The number the archive's last stored copy of a package took in a
  // directory, by a key of the two (0: none known). Kept here, not in the
  // archive modules, so that it outlives their unloads, which a host
  // program's publish makes after every call; Reset forgets it.
  uint64_t LastCopyNumber(const std::string& key) const;
  void SetLastCopyNumber(const std::string& key, uint64_t number);

  // The repository the subscriber stores find at an address (its text as
  // the URI service gives it). An address without one is an empty
  // repository.
  void SetRepository(std::string address, StoreRepository repository);
  StoreRepository Repository(const std::string& address) const;

  // Module contexts made by entry functions and not yet terminated, in
  // this process.
  int LiveContexts() const;

  // The work a stand-in module counted under a name since the last Reset
  // (e.g. the tracker's items examined), while calls are recorded.
  int64_t Work(std::string_view module, std::string_view what) const;

  // --- module side
  SlotOutcome Decide(std::string_view module, std::string_view slot, std::string_view text);
  bool Empty(std::string_view module, std::string_view slot) const;
  void Retrieved(std::string_view module, void* record);
  void Returned(std::string_view module, void* record);
  // Keeps the call; without memory for it the call is lost (and counted
  // as dropped by the host), never the module's work.
  void Record(ModuleCall call) noexcept;
  void ContextMade();
  void ContextEnded();
  // Adds to a count of work (only while calls are recorded); without
  // memory for a new count nothing is counted.
  void CountWork(std::string_view module, std::string_view what, int64_t n) noexcept;

 private:
  // Runs the handed or the returned hook of the module's records, outside the lock.
  void RunRetrievedHook(std::string_view module, void* record, bool handed);
  struct Script {
    std::string module;
    std::string slot;
    std::string text;
    SlotOutcome outcome;
    int times = -1;
  };
  mutable std::mutex mutex_;
  std::vector<ModuleCall> calls_;
  std::vector<Script> scripts_;
  std::vector<std::pair<std::string, std::string>> empty_;
  std::vector<std::string> fillCopy_;
  std::vector<std::string> nestedOneLevel_;
  std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> nestedPlaces_;
  std::vector<std::pair<std::string, std::string>> entryFiles_;
  struct Hook {
    std::string module;
    std::string slot;
    std::function<void()> run;
  };
  std::vector<Hook> hooks_;
  struct RetrievedHooks {
    std::string module;
    std::function<void(void*)> handed;
    std::function<void(void*)> returned;
  };
  std::vector<RetrievedHooks> retrievedHooks_;
  int liveContexts_ = 0;
  int readsBeforeNoMemory_ = 0;  // 0: the reading never runs out of memory
  bool keepBytes_ = false;
  std::string archiveBase_;
  std::unordered_map<std::string, uint64_t> copyNumbers_;
  std::vector<std::pair<std::string, StoreRepository>> repositories_;
  std::vector<std::pair<std::string, int64_t>> work_;  // "MODULE.what", count
};

}  // namespace zor::standin
