// The routines over the task's retrieval sessions ("_GCB_JVXR"):
// PACKAGE_FIRST and PACKAGE_NEXT walk a session's packages, PACKAGE_TERM
// ends a session, PACKAGE_DESTROY destroys one retrieved package; the
// end-of-task cleanup releases the block in mode 'h'.
#include "callroutines/retrieved_packages.h"


#include "callroutines/open_packages.h"
#include "callroutines/routine_main.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/message_types.h"
#include "frame/text.h"
#include "frame/transport_table.h"

namespace zor {
namespace {

// Message issued when an output text is cut; its argument is the output's name.
constexpr uint32_t kCutMessage = 30;

// Argument 8 is not read here; the property names at 9 are followed, from 10 on, by one output
// argument per name.
enum Argument : int32_t {
  kArgSession = 1,
  kArgPackageId = 2,
  kArgEntryCount = 3,
  kArgDescription = 4,
  kArgCreation = 5,
  kArgNameValue = 6,
  kArgChannel = 7,
  kArgPropertyNames = 9,
};

// Binding reinterprets the session's retrieve storage, so that storage must be exactly the size of
// a RetrieveBinding.
static_assert(sizeof(RetrieveBinding) == sizeof(RetrievalSession::retrieve));
RetrieveBinding* Binding(RetrievalSession* session) { return reinterpret_cast<RetrieveBinding*>(session->retrieve); }

// The common start: a valid id in argument 1, the block, and the cleanup
// of a block made in mode 'h'.
StatusCode Start(CallRoutineArgumentBlock* call, StatusCode invalidId, uint32_t* id, RetrievalBlock** block) {
  // The caller picks the status for a bad id, so TERM reports an invalid session and DESTROY an
  // invalid package. The task-exit cleanup is recorded only when adding it succeeds, so a failed
  // add is tried again on the next call.
  if (!ArgumentId(call->Argument(kArgSession).number, id)) return invalidId;
  void* found = nullptr;
  StatusCode status = FindControlBlock(kRetrievalBlockName, kRetrievalBlockNameLength, &found);
  if (StatusFailed(status)) return status;
  if (found == nullptr) return kStatusNoRetrievedPackage;
  *block = static_cast<RetrievalBlock*>(found);
  if ((*block)->mode == kCallModeTaskExit && (*block)->cleanup == nullptr &&
      kqTaskExitCallbackAdd(&RetrievalBlockCleanup, *block) == 0)
    (*block)->cleanup = &RetrievalBlockCleanup;
  return kStatusOk;
}

// Linear search; the first session with the id is returned.
RetrievalSession* FindSession(RetrievalBlock* block, uint32_t id) {
  for (RetrievalSession* s = block->first; s != nullptr; s = s->next)
    if (static_cast<uint32_t>(s->id) == id) return s;
  return nullptr;
}

// A text output of a retrieved package, blanked to the variable's capacity
// first; a cut text is reported with the output's name, in the session's
// characters as every message argument is.
bool StoreOutput(const SessionCharacters& chars, CallRoutineArgumentBlock* call, int32_t a, const char* text,
                 int32_t length, const char* name) {
  bool cut = StoreCharacterOutput(chars, call, a, text, length, true);
  if (cut) {
    const SessionLiteral shown(chars, name);
    kqMessageIssue(kModuleMessageSet, kCutMessage, shown.length(), shown.text());
  }
  return cut;
}

// Only EXPIRATION_DATETIME (numeric output) and ABSTRACT (character output) are accepted; any
// other name, empty ones included, is refused. In transcode mode the names are transcoded into the
// block's scratch buffer. Two passes run: with names "ABSTRACT,FOO" the first pass fails on FOO
// before anything is stored in the ABSTRACT variable.
StatusCode TakeProperties(const SessionCharacters& chars, CallRoutineArgumentBlock* call, RetrievalBlock* block,
                          PackageRecord* package, bool* abstractCut) {
  const char* names;
  int32_t namesLength;
  if (StatusCode status = CharacterArgument(chars, call, kArgPropertyNames, &names, &namesLength)) return status;
  if (call->mode == kCallModeTranscode) {
    bool changed = false;
    StatusCode status = TranscodeRetrievalArgument(block, names, &namesLength, &changed);
    if (status != 0) return status;
    if (changed) names = block->scratch;
  }
  // Every name and its output are checked before any output is stored: a
  // call refused for a later name leaves the variables as they were.
  for (const bool store : {false, true}) {
    int32_t pos = 0;
    PropertyName property;
    for (int32_t k = 1; NextPropertyName(chars, names, namesLength, &pos, &property); ++k) {
      int32_t valueArgument = kArgPropertyNames + k;
      if (valueArgument > call->count) return kStatusMoreNamesThanValues;
      const char* name = property.text;
      const int32_t nameLength = property.length;
      CallRoutineArgument& value = call->Argument(valueArgument);
      if (nameLength > 0 && IsPropertyKeyword(chars, name, nameLength, "EXPIRATION_DATETIME")) {
        if ((value.flags & kArgumentNumeric) == 0) return kStatusExpirationOutputNotNumeric;
        // The expiration is stored only in the second pass, after every name has been checked.
        if (store) value.number = package->expiration;
      } else if (nameLength > 0 && IsPropertyKeyword(chars, name, nameLength, "ABSTRACT")) {
        if ((value.flags & kArgumentCharacter) == 0) return kStatusAbstractNotCharacter;
        if (store &&
            StoreCharacterOutput(chars, call, valueArgument, package->abstractText, package->abstractLength, true))
          *abstractCut = true;
      } else {
        return kStatusBadPropertyName;
      }
    }
  }
  return kStatusOk;
}

// FIRST starts at the session's head and NEXT at its cursor; each success moves the cursor to the
// following package. With packages A and B, FIRST returns A, NEXT returns B, and a further NEXT
// fails with kStatusNoRetrievedPackage until FIRST starts again.
StatusCode Walk(CallRoutineArgumentBlock* call, bool fromFirst) {
  uint32_t id;
  RetrievalBlock* block = nullptr;
  StatusCode status = Start(call, kStatusInvalidSessionId, &id, &block);
  if (status != 0) return status;
  RetrievalSession* session = FindSession(block, id);
  if (session == nullptr) return kStatusNoSession;
  // The walk moves only once the call succeeds.
  PackageRecord* package = fromFirst ? session->first : session->cursor;
  if (package == nullptr) return kStatusNoRetrievedPackage;

  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return status;
  bool abstractCut = false;
  // Properties are read only when argument 9, the property names, is present.
  if (call->count > 8) {
    status = TakeProperties(chars, call, block, package, &abstractCut);
    if (status != 0) return status;
  }
  call->Argument(kArgPackageId).number = static_cast<double>(package->packageId);
  call->Argument(kArgEntryCount).number = static_cast<double>(package->entryCount);
  call->Argument(kArgCreation).number = package->creation;
  bool cut =
      StoreOutput(chars, call, kArgDescription, package->description, package->descriptionLength, "DESCRIPTION");
  cut |= StoreOutput(chars, call, kArgNameValue, package->nameValue, package->nameValueLength, "NAME/VALUE");
  cut |= StoreOutput(chars, call, kArgChannel, package->channel, package->channelLength, "CHANNEL");
  // The cursor moves even when an output was cut, because a cut is reported as a status and does
  // not fail the call.
  session->cursor = package->next;
  // A cut abstract is reported ahead of any other cut output.
  if (abstractCut) return kStatusAbstractCut;
  return cut ? kStatusOutputCut : kStatusOk;
}

// Gives a session's packages back to its retrieve module, ends the module's
// session and unloads it; then frees the session. The session is off the list.
StatusCode EndSession(RetrievalBlock* block, RetrievalSession* session) {
  // Returns the module's terminate status. Packages go back through freePackage as a list from the
  // head, then the module is terminated and unloaded, and the session memory is freed last. The
  // caller must have taken the session off the list before calling.
  RetrieveBinding* binding = Binding(session);
  StatusCode status = kStatusOk;
  if (session->first != nullptr && binding->vector.freePackage != nullptr)
    binding->vector.freePackage(binding->context, session->first);
  session->first = nullptr;
  session->cursor = nullptr;
  if (binding->vector.terminate != nullptr) status = binding->vector.terminate(binding->context);
  binding->context = nullptr;
  if (session->moduleHandle != nullptr) kqModuleUnload(session->moduleHandle, 0);
  HostFree(block->pool, session, sizeof(RetrievalSession));
  return status;
}

// The pool is read before the block is freed because the block lives in it; the registry entry is
// removed last, so a later Start finds no block.
void ReleaseRetrievalBlock(RetrievalBlock* block) {
  HostAllocator* pool = block->pool;  // the block lives in its own pool
  if (block->transcoder != nullptr) kqTranscoderFree(block->transcoder);
  if (block->sideRecord != nullptr && block->sideRecord->release != nullptr) block->sideRecord->release(block->sideRecord);
  if (block->scratch != nullptr) HostFree(pool, block->scratch, block->scratchSize);
  TaskContext* task = CurrentTaskContext();
  HostFree(pool, block, sizeof(RetrievalBlock));
  kqPoolDestroy(pool);
  if (task != nullptr && task->session != nullptr)
    kqNamedObjectRemove(SessionRegistry(task->session), kRetrievalBlockName, kRetrievalBlockNameLength);
}

StatusCode FirstWork(CallRoutineArgumentBlock* call) { return Walk(call, true); }
StatusCode NextWork(CallRoutineArgumentBlock* call) { return Walk(call, false); }

}  // namespace

// Transcodes into the block's scratch buffer, which TranscodeArgument can grow in the block's
// pool; on a change the caller reads the result from block->scratch.
StatusCode TranscodeRetrievalArgument(RetrievalBlock* block, const char* text, int32_t* length, bool* changed) {
  return TranscodeArgument(block->pool, &block->scratch, &block->scratchSize, block->transcoder, text, length,
                           changed);
}

StatusCode PackageFirstWork(CallRoutineArgumentBlock* call) { return FirstWork(call); }
StatusCode PackageNextWork(CallRoutineArgumentBlock* call) { return NextWork(call); }

// The session is unlinked through a pointer to its link before it ends. Outside task-exit mode the
// block is released with its last session; in task-exit mode it stays for the task-exit cleanup.
StatusCode PackageTermWork(CallRoutineArgumentBlock* call) {
  uint32_t id;
  RetrievalBlock* block = nullptr;
  StatusCode status = Start(call, kStatusInvalidSessionId, &id, &block);
  if (status != 0) return status;
  RetrievalSession** link = &block->first;
  while (*link != nullptr && static_cast<uint32_t>((*link)->id) != id) link = &(*link)->next;
  RetrievalSession* session = *link;
  if (session == nullptr) return kStatusNoSession;
  *link = session->next;
  status = EndSession(block, session);
  if (block->mode != kCallModeTaskExit && block->first == nullptr) ReleaseRetrievalBlock(block);
  return status;
}

// Searches every session for the first package with the id. After destroyPackage runs, the package
// is unlinked, the cursor is stepped past it and the package is freed, whatever status
// destroyPackage returned.
StatusCode PackageDestroyWork(CallRoutineArgumentBlock* call) {
  uint32_t id;
  RetrievalBlock* block = nullptr;
  StatusCode status = Start(call, kStatusInvalidPackageId, &id, &block);
  if (status != 0) return status;
  for (RetrievalSession* session = block->first; session != nullptr; session = session->next) {
    for (PackageRecord** link = &session->first; *link != nullptr; link = &(*link)->next) {
      PackageRecord* package = *link;
      if (package->packageId != id) continue;
      RetrieveBinding* binding = Binding(session);
      // A module without the operation cannot destroy: nothing changes.
      if (binding->vector.destroyPackage == nullptr) return kStatusModuleCannotDestroy;
      status = binding->vector.destroyPackage(binding->context, package);
      *link = package->next;
      if (session->cursor == package) session->cursor = package->next;
      package->next = nullptr;
      if (binding->vector.freePackage != nullptr) binding->vector.freePackage(binding->context, package);
      return status;
    }
  }
  return kStatusNoRetrievedPackageOfId;
}

// Task-exit callback: ends every session from the head and ignores their statuses, then releases
// the block whatever its mode.
extern "C" void RetrievalBlockCleanup() {
  void* found = nullptr;
  FindControlBlock(kRetrievalBlockName, kRetrievalBlockNameLength, &found);  // a failed look-up finds nothing
  auto* block = static_cast<RetrievalBlock*>(found);
  if (block == nullptr) return;
  // Each session is unlinked before EndSession, as EndSession requires.
  while (RetrievalSession* session = block->first) {
    block->first = session->next;
    EndSession(block, session);
  }
  ReleaseRetrievalBlock(block);
}

}  // namespace zor
