#pragma once
// The task's open-package block "_GCB_JVX": finding, making, registering
// its end-of-task cleanup and removing it; releasing one open package; and
// the two text helpers every routine of the block uses.
#include <cstdint>

#include "frame/call_routine.h"
#include "frame/host_object.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

// True when a property name is the keyword in the session's characters:
// the same length, case aside (the host's keyword compare).
bool IsPropertyKeyword(const SessionCharacters& chars, const char* name, int32_t length, const char* keyword);

// Looks up a named control block in the current task's registry. With no
// current task, or when the name is absent, *block is null and the answer
// 0. A look-up that fails otherwise answers its status; one that warns
// answers the warning with the block found.
StatusCode FindControlBlock(const char* name, int64_t length, void** block);

// Looks up the current task's block. With no current task, or when the
// name is absent, *block is null and the answer 0. A look-up that fails
// otherwise answers its status; one that warns answers the warning with
// the block found.
StatusCode FindOpenPackageBlock(OpenPackageBlock** block);

// Makes, registers and returns a new block for the current task; in mode
// 'h' also registers the end-of-task cleanup. 0x80149805 when there is no
// task or the block cannot be made or registered; nothing is left then.
StatusCode CreateOpenPackageBlock(OpenPackageBlock** block, uint8_t mode);

// Registers the end-of-task cleanup for a block that has none yet. The
// callback is kept only when the host accepted it, so that a refused
// registration is tried again by the next call.
void RegisterOpenPackageCleanup(OpenPackageBlock* block);

// Appends a package with its id to the block's list and index. 0x80149805
// when the index cannot grow; nothing is linked then.
StatusCode LinkOpenPackage(OpenPackageBlock* block, PackageRecord* record);

// The open package with this id, or null.
PackageRecord* FindOpenPackage(OpenPackageBlock* block, uint32_t id);

// Takes a linked package off the block's list and index.
void UnlinkOpenPackage(OpenPackageBlock* block, PackageRecord* record);

// Frees everything an open package owns in the block's pool (texts, lists,
// entries) and the record itself; the nested entries of open packages that
// held it lose it. The record must be off the list.
void ReleaseOpenPackage(OpenPackageBlock* block, PackageRecord* record);

// Frees the block's transcoder, scratch buffer and the block, destroys its
// pool and removes its name from the registry; a registered end-of-task
// callback is removed and its reference given back.
void RemoveOpenPackageBlock(OpenPackageBlock* block);

// The end-of-task callback of mode 'h': releases every open package of
// the current task and its block.
extern "C" void OpenPackageBlockCleanup();

// Stores a text into the character variable of argument `a`: as much of
// it as fits the variable's capacity, its length set to what was stored.
// With `blankFill` the variable is first blanked to its capacity with the
// session's blank; without, its bytes beyond the text stay as they were. A null text or a negative
// length (as a retrieve module's record may carry) is stored as an empty
// text. True when the text was cut.
bool StoreCharacterOutput(const SessionCharacters& chars, CallRoutineArgumentBlock* call, int32_t a,
                          const char* text, int64_t length, bool blankFill);

// One name of a comma-separated property-name list, as PACKAGE_BEGIN,
// PACKAGE_PUBLISH and the retrieval routines read it: the text from *pos
// to the next comma or the end, without blanks at either end (an empty
// name, or one of blanks only, has length 0); comma and blank are the
// session's. *pos moves past the comma, so a trailing comma adds no name.
// False when no text is left.
struct PropertyName {
  const char* text;
  int32_t length;
};
bool NextPropertyName(const SessionCharacters& chars, const char* names, int32_t namesLength, int32_t* pos,
                      PropertyName* name);

// Copies a text into the scratch buffer (growing it from the pool when the
// text does not fit), ends it with a zero byte and has the transcoder
// rewrite it in place. *changed tells whether the caller must use the
// buffer; the length then becomes the length up to the first zero byte.
// A buffer that cannot grow is freed and 0x80149805 answered.
StatusCode TranscodeArgument(HostAllocator* pool, char** buffer, int32_t* size, void* transcoder, const char* text,
                             int32_t* length, bool* changed);

// Makes a one-line copy of a text from the allocator: line breaks become
// single blanks (a carriage return before one is dropped, empty lines add
// nothing) and trailing blanks go. Line break, carriage return and blank
// are the session's characters: a line break not chosen yet (*lineBreak 0)
// becomes the session's line feed, and any other byte, one that is a line
// feed in another encoding among them, stays as it is. An empty result is
// null with length 0.
StatusCode JoinTextLines(const SessionCharacters& chars, const char* text, int32_t length, char** out,
                         int32_t* outLength, uint8_t* lineBreak, HostAllocator* allocator);

// A character argument of a call, taken to its length without the
// session's trailing blanks (the host pads variables with its blank).
// kStatusTextHoldsZeroByte when the text holds a zero byte: the texts the
// routines hand on (and the transcoder) end at one, so it would be cut.
StatusCode CharacterArgument(const SessionCharacters& chars, CallRoutineArgumentBlock* call, int32_t a,
                             const char** text, int32_t* length);

// A character argument taken to its trimmed length (refused as above) and,
// in mode 'x', transcoded through the block's scratch buffer.
StatusCode TakeCharacterArgument(const SessionCharacters& chars, CallRoutineArgumentBlock* call,
                                 OpenPackageBlock* block, int32_t a, const char** text, int32_t* length,
                                 bool* changed);

}  // namespace zor
