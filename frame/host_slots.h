#pragma once
// The named host operations the modules call, one line each:
// ZOR_HOST_SLOT(name, family, slot, signature). Operations whose family and
// slot the host fixes keep that binding; the others were assigned here.
#include <cstddef>
#include <cstdint>

#include "frame/host_access.h"

namespace zor {

// Family 1: mathematics and keywords.
ZOR_HOST_SLOT(kqMathErrorHook, 1, 2, int32_t(void*));

// Family 2: the module loader.
// kqModuleLoad(handle out, 8-character name, flags, 1, 0, task) -> status
ZOR_HOST_SLOT(kqModuleLoad, 2, 1, StatusCode(void**, const char*, uint64_t, uint64_t, uint64_t, uint64_t));
// kqModuleEntryGet(handle, entry out) -> status
ZOR_HOST_SLOT(kqModuleEntryGet, 2, 2, StatusCode(void*, void**));
// kqModuleUnload(handle, 0) -> status; the host binds it at family 0, slot 78.
ZOR_HOST_SLOT(kqModuleUnload, 0, 78, StatusCode(void*, uint64_t));

// --- Name/value lists, pools, options and collecting sinks.
struct MessageSink;
// kqPoolRealloc(allocator or pool, block, old size, address of the block
// pointer, new size, 0) -> status; moves the block to the new size.
ZOR_HOST_SLOT(kqPoolRealloc, 0, 117, StatusCode(HostAllocator*, void*, int64_t, void**, int64_t, uint64_t));
// kqOptionIdGet(option id, address of the value) -> status. Family 6 slot 1
// assigned here (the host fixes no binding).
ZOR_HOST_SLOT(kqOptionIdGet, 6, 1, StatusCode(uint32_t, int64_t*));
// kqMessageSinkCreate(0, 0) -> a collecting MessageSink or null; released
// through its operation +0x10. Family 6 slot 2 assigned here.
ZOR_HOST_SLOT(kqMessageSinkCreate, 6, 2, MessageSink*(uint64_t, uint64_t));

// --- Text helpers.
// kqCollateCompare(a, aLength, b, bLength) -> 1 when the two byte texts are
// equal under the session locale's collation, else 0.
ZOR_HOST_SLOT(kqCollateCompare, 4, 66, int32_t(const char*, int32_t, const char*, int32_t));

// --- Object-service binding, call events and instances.
// Family 5 is assigned here for the operations the host fixes no binding for.
// A callback the host runs without arguments (task exit, update callbacks).
using HostCallback = void (*)();
// kqNamedObjectGet(scope or registry, kind, name, length, address of the
// result word, 0) -> 0 when found.
ZOR_HOST_SLOT(kqNamedObjectGet, 39, 167, StatusCode(void*, uint64_t, const char*, int64_t, void**, uint64_t));
// kqNamedObjectPut(scope or registry, kind 1, name, length, object) ->
// status: registers the object under the name (names are byte strings).
ZOR_HOST_SLOT(kqNamedObjectPut, 39, 165, StatusCode(void*, uint64_t, const char*, int64_t, void*));
// kqNamedObjectRemove(scope or registry, name, length) -> status.
ZOR_HOST_SLOT(kqNamedObjectRemove, 39, 168, StatusCode(void*, const char*, int64_t));
// kqStatusMessageIssue(0, status) -> status; issues the status's message.
ZOR_HOST_SLOT(kqStatusMessageIssue, 39, 130, StatusCode(uint64_t, StatusCode));
// kqTaskExitCallbackAdd(callback, data) -> status; the callback runs once
// when the current task ends, with that task current.
ZOR_HOST_SLOT(kqTaskExitCallbackAdd, 39, 120, StatusCode(HostCallback, void*));
// kqTaskExitCallbackRemove(callback) -> status: removes the current task's
// registration of the callback. Family 5 slot 1.
ZOR_HOST_SLOT(kqTaskExitCallbackRemove, 5, 1, StatusCode(HostCallback));
// kqCallbackRelease(callback) -> status: gives back the host's reference to
// a registered callback. Family 5 slot 2.
ZOR_HOST_SLOT(kqCallbackRelease, 5, 2, StatusCode(HostCallback));
// kqStatusPost(status) -> status: records a failure status for the
// current task. Family 5 slot 3.
ZOR_HOST_SLOT(kqStatusPost, 5, 3, StatusCode(StatusCode));
// kqCallFrameBind(24-byte block, address of a call record's second word)
// -> status. Family 5 slot 4.
ZOR_HOST_SLOT(kqCallFrameBind, 5, 4, StatusCode(void*, void**));
// kqCallFrameEnd(result area, 1, 1, call record) -> status. Family 5 slot 5.
ZOR_HOST_SLOT(kqCallFrameEnd, 5, 5, StatusCode(void*, uint64_t, uint64_t, void*));
// HostFamily0Slot349(1, address of the object word) -> status: the current
// task's object for a call event's context object.
ZOR_HOST_SLOT(HostFamily0Slot349, 0, 349, StatusCode(uint64_t, void**));
// HostFamily0Slot199(address of a ComponentImpl's 40-byte host area):
// called once for every new instance.
ZOR_HOST_SLOT(HostFamily0Slot199, 0, 199, StatusCode(void*));

// --- OLE Automation: the platform functions of the COM binding. The host
// passes them through unchanged, so that a module links nothing of the
// platform. Family 10 slots 0 and 1, assigned here.
struct ComGuid;
struct ComTypeLib;
struct ComErrorInfo;
// LoadRegTypeLib(library id, major, minor, locale id, address of the
// library) -> HRESULT.
ZOR_HOST_SLOT(LoadRegTypeLib, 10, 0, int32_t(const ComGuid*, uint16_t, uint16_t, uint32_t, ComTypeLib**));
// SetErrorInfo(0, error information or null) -> HRESULT.
ZOR_HOST_SLOT(SetErrorInfo, 10, 1, int32_t(uint32_t, ComErrorInfo*));

// --- Method wrapper: instance locks and memory contexts. The host fixes
// no binding for these; family 9 is assigned here.
struct HostLock;
struct LockOwnerNode;
struct MemoryContext;
// kqLockAcquire(lock, mode) -> status: mode 3 waits for the lock; 0 when
// taken, 0x3010 when the calling task already holds it (the hold is
// counted and given back by the matching kqLockRelease). Family 9 slot 1.
ZOR_HOST_SLOT(kqLockAcquire, 9, 1, StatusCode(HostLock*, uint64_t));
// kqLockRelease(lock) -> status: gives back one hold of the calling task.
// Family 9 slot 2.
ZOR_HOST_SLOT(kqLockRelease, 9, 2, StatusCode(HostLock*));
// kqLockNodeCreate() -> a new LockOwnerNode for the caller, on no list, or
// null; the caller recycles it through the HostObject's free list.
// Family 9 slot 3.
ZOR_HOST_SLOT(kqLockNodeCreate, 9, 3, LockOwnerNode*());
// kqMemoryContextSwap(task identity, context, address of the swap state
// word) -> the task's previous memory context; makes the context current
// for the task. Family 9 slot 4.
ZOR_HOST_SLOT(kqMemoryContextSwap, 9, 4, MemoryContext*(void*, MemoryContext*, uint64_t*));

// --- Publishing engine: memory streams, the clock of the host's
// date-times, the message setting of the release steps. Family 27 is
// assigned here for the operations the host fixes no binding for.
// A host memory stream made by kqStreamOpen: the bytes written so far.
struct HostMemoryStream {
  uint8_t* data;     // +0x00
  int64_t length;    // +0x08 bytes written
  int64_t capacity;  // +0x10
};
static_assert(offsetof(HostMemoryStream, data) == 0x00);
static_assert(offsetof(HostMemoryStream, length) == 0x08);
static_assert(offsetof(HostMemoryStream, capacity) == 0x10);
// kqStreamOpen(address of the stream word, initial size, 4, 1, TaskSession)
// -> status; stores a new, empty memory stream. Family 27 slot 1.
ZOR_HOST_SLOT(kqStreamOpen, 27, 1, StatusCode(HostMemoryStream**, int64_t, uint64_t, uint64_t, TaskSession*));
// kqStreamWrite(stream, bytes, count) -> status: appends. Family 27 slot 2.
ZOR_HOST_SLOT(kqStreamWrite, 27, 2, StatusCode(HostMemoryStream*, const void*, int64_t));
// kqStreamClose(stream) -> status: frees the stream. Family 27 slot 3.
ZOR_HOST_SLOT(kqStreamClose, 27, 3, StatusCode(HostMemoryStream*));
// kqDateTimeNow() -> the current date-time, seconds since 1 January 1960.
// Family 27 slot 4.
ZOR_HOST_SLOT(kqDateTimeNow, 27, 4, double());
// HostFamily0Slot140(setting) -> the previous setting; the publishing side
// sets 1 for its release steps and restores what it got back.
ZOR_HOST_SLOT(HostFamily0Slot140, 0, 140, uint64_t(uint64_t));

// --- Package service: pools, status arguments, notes, formats.
// HostFamily0Slot118(address of the pool, 0, 1024, 0, memory object of the
// current task) -> status: a private pool, an allocator whose blocks all go
// with kqPoolDestroy.
ZOR_HOST_SLOT(HostFamily0Slot118, 0, 118, StatusCode(HostAllocator**, uint64_t, int64_t, uint64_t, void*));
// kqPoolDestroy(pool) -> status: frees the pool and every block still in it.
ZOR_HOST_SLOT(kqPoolDestroy, 0, 113, StatusCode(HostAllocator*));
// kqStatusArgsSet(count, then per argument its address and its size) ->
// status: attaches message arguments to the failure the caller is about to
// return. A size of 4 is an integer argument, otherwise the length of a
// text. Up to four arguments; pass null and 0 for those past the count.
ZOR_HOST_SLOT(kqStatusArgsSet, 0, 144,
              StatusCode(int32_t, const void*, int64_t, const void*, int64_t, const void*, int64_t, const void*,
                         int64_t));
// kqMessageIssue(message set, number, argument length, argument text) ->
// status: issues a catalogue message; a message without argument passes
// 0 and null.
ZOR_HOST_SLOT(kqMessageIssue, 39, 70, StatusCode(uint32_t, uint32_t, int64_t, const char*));
// kqFormatLookup(scope, name, name length, kind, 0, address of the format)
// -> status: kind 73 a reader of value text, 70 a writer. Family 22 slot 1.
ZOR_HOST_SLOT(kqFormatLookup, 22, 1, StatusCode(void*, const char*, int64_t, int32_t, uint64_t, void**));
// kqFormatApply(value, width, decimals, writer, field) -> status: writes the
// value right-aligned into the first width bytes of the field. Family 22
// slot 2.
ZOR_HOST_SLOT(kqFormatApply, 22, 2, StatusCode(double, int32_t, int32_t, void*, char*));
// HostFamily39Slot20(read request, reader) -> status: reads a value text
// through a reader into the request's target (ValueReadRequest).
ZOR_HOST_SLOT(HostFamily39Slot20, 39, 20, StatusCode(void*, void*));

// --- Data-set services: open a data set, describe its variables, read its
// observations and format its numbers. Family 24 is assigned here for the
// operations the host fixes no binding for.
struct DataSetHandle;
struct DataSetOpenRequest;
struct DataSetReadCursor;
struct NumberFormatRequest;
struct VariableDescriptor;
// kqDataSetNameParse(1, options text, open request, 1) -> status: fills the
// request from a NUL-terminated data-set options text; negative on an
// option it cannot take. Family 24 slot 1.
ZOR_HOST_SLOT(kqDataSetNameParse, 24, 1, StatusCode(uint64_t, const char*, DataSetOpenRequest*, uint64_t));
// kqDataSetOpen(address of the handle, open request) -> status. Family 24 slot 2.
ZOR_HOST_SLOT(kqDataSetOpen, 24, 2, StatusCode(DataSetHandle**, DataSetOpenRequest*));
// kqDataSetVariableCount(handle, address of the count) -> status. Family 24 slot 3.
ZOR_HOST_SLOT(kqDataSetVariableCount, 24, 3, StatusCode(DataSetHandle*, int32_t*));
// kqVariableInfoGet(handle, variable number from 1, address of the
// descriptor pointer) -> status; the descriptor belongs to the handle.
// Family 24 slot 4.
ZOR_HOST_SLOT(kqVariableInfoGet, 24, 4, StatusCode(DataSetHandle*, int32_t, VariableDescriptor**));
// kqVariableFormattedGet(handle, number, width, buffer) -> status: width
// bytes of the current observation's value through the variable's format.
// Family 24 slot 5.
ZOR_HOST_SLOT(kqVariableFormattedGet, 24, 5, StatusCode(DataSetHandle*, int32_t, int32_t, char*));
// kqVariableTextGet(handle, number, width, buffer) -> status: width bytes of
// the current observation's character value. Family 24 slot 6.
ZOR_HOST_SLOT(kqVariableTextGet, 24, 6, StatusCode(DataSetHandle*, int32_t, int32_t, char*));
// kqVariableNumberGet(handle, number, address of the value) -> status.
// Family 24 slot 7.
ZOR_HOST_SLOT(kqVariableNumberGet, 24, 7, StatusCode(DataSetHandle*, int32_t, double*));
// kqDoubleFormat(value, buffer) -> the count of characters written: the
// value's integer part with its sign. Family 24 slot 8.
ZOR_HOST_SLOT(kqDoubleFormat, 24, 8, int32_t(double, char*));
// kqIntegerFormat(value, digit limit, address of the count, buffer) ->
// status: the value's fraction digits, at most the limit, without trailing
// zeros; the count may be 0. Family 24 slot 9.
ZOR_HOST_SLOT(kqIntegerFormat, 24, 9, StatusCode(double, int32_t, int32_t*, char*));
// kqDataSetClose(handle, 0) -> status. Family 24 slot 10.
ZOR_HOST_SLOT(kqDataSetClose, 24, 10, StatusCode(DataSetHandle*, uint64_t));
// HostFamily39Slot3(handle, 70, address of the variable number, 1) -> 0
// when the variable can be written.
ZOR_HOST_SLOT(HostFamily39Slot3, 39, 3, StatusCode(DataSetHandle*, uint64_t, int32_t*, uint64_t));
// HostFamily39Slot185(format request) -> status; the text and its width in
// the request.
ZOR_HOST_SLOT(HostFamily39Slot185, 39, 185, StatusCode(NumberFormatRequest*));
// HostFamily48Slot39(cursor, read status, 1) -> the status to act on after
// an observation read.
ZOR_HOST_SLOT(HostFamily48Slot39, 48, 39, StatusCode(DataSetReadCursor*, StatusCode, uint64_t));

// --- Text to integer, keyword comparison, case and message texts.
// kqUpcase(text, length) -> status: upper-cases the bytes in place.
ZOR_HOST_SLOT(kqUpcase, 0, 331, StatusCode(char*, int64_t));
// kqMessageTextGet(message set, number, address of the write pointer,
// address of the room left, the current task's TaskSession) -> status:
// writes the message's text in the task's language at the write pointer,
// at most the room's bytes, and replaces the room with the count written.
ZOR_HOST_SLOT(kqMessageTextGet, 0, 96, StatusCode(uint32_t, uint32_t, char**, int64_t*, TaskSession*));

// --- Call routines: status, caller environment, sessions, pools,
// transcoders and start-up options.
struct CallerContext;
// kqStatusMap(status, 0) -> the host's integer form of the status.
ZOR_HOST_SLOT(kqStatusMap, 72, 132, int32_t(StatusCode, uint64_t));
// kqStatusTextGet(caller context, buffer, status, buffer size, 0, 0) ->
// number of bytes of the status's message text written.
ZOR_HOST_SLOT(kqStatusTextGet, 39, 104, int32_t(CallerContext*, char*, StatusCode, int32_t, uint64_t, uint64_t));
// kqAbort(code, 0): a fatal stop of the host; does not return.
ZOR_HOST_SLOT(kqAbort, 39, 4, void(int32_t, uint64_t));
// kqTaskSlotSet(caller context, slot number, value) -> status.
ZOR_HOST_SLOT(kqTaskSlotSet, 0, 192, StatusCode(CallerContext*, int32_t, void*));
// kqOptionTextGet(0, text id, 0, 0, 0, address of the buffer pointer,
// address of the length: the buffer's size in, the text's length out, 0,
// session record) -> status.
ZOR_HOST_SLOT(kqOptionTextGet, 39, 56,
              StatusCode(uint64_t, uint32_t, uint64_t, uint64_t, uint64_t, char**, int32_t*, uint64_t, TaskSession*));
// HostFamily39Slot194(address of an 8-character field): the host fills it.
ZOR_HOST_SLOT(HostFamily39Slot194, 39, 194, void(char*));
// HostFamily39Slot108(0, flag) and HostFamily39Slot138(0, 28, 1): called
// in order after a start-up option was found.
ZOR_HOST_SLOT(HostFamily39Slot108, 39, 108, void(uint64_t, int64_t));
ZOR_HOST_SLOT(HostFamily39Slot138, 39, 138, void(uint64_t, int64_t, int64_t));
// kqTextToInteger(text, length, 0, &characters used, &value) -> status.
ZOR_HOST_SLOT(kqTextToInteger, 0, 320, StatusCode(const char*, int64_t, uint64_t, int64_t*, int64_t*));
// kqKeywordCompare(text, keyword, n) -> 0 when the n bytes are equal
// ignoring case.
ZOR_HOST_SLOT(kqKeywordCompare, 1, 44, int32_t(const char*, const char*, int64_t));

// kqSessionGet() -> the current host session.
ZOR_HOST_SLOT(kqSessionGet, 39, 161, void*());
// kqPoolCreate(page size, increment, flags, session) -> a pool, served as
// a HostAllocator (allocate with size and flags, free with size), or null.
ZOR_HOST_SLOT(kqPoolCreate, 0, 112, HostAllocator*(int64_t, int64_t, uint32_t, void*));
// kqTranscoderCreate(registry) -> transcoder or null;
// kqTranscoderApply(transcoder, zero-terminated text) -> nonzero when it
// rewrote the text in place; kqTranscoderFree(transcoder).
ZOR_HOST_SLOT(kqTranscoderCreate, 40, 26, void*(NamedObjectRegistry*));
ZOR_HOST_SLOT(kqTranscoderApply, 40, 96, int32_t(void*, char*));
ZOR_HOST_SLOT(kqTranscoderFree, 40, 27, void(void*));

}  // namespace zor

namespace zor {

// --- Files, directories, encodings, options and message texts. The
// bindings in families 0 and 39 are the host's; family 23 is assigned here.
// Records and statuses: frame/host_files.h.
struct HostFile;
struct FileOpenOptions;
struct FileInformation;
struct DirectoryMemberInfo;
struct EncodingDescription;
// kqFileNamePathGet(260-byte buffer, in/out length, name, name length,
// unused word, unused word) -> status: the physical path of a path or of an
// assigned reference name.
ZOR_HOST_SLOT(kqFileNamePathGet, 0, 261, StatusCode(char*, int32_t*, const char*, int64_t, int64_t*, int64_t*));
// kqFileInfo(open file or null, reference, scope, kind, 0, information) -> status.
ZOR_HOST_SLOT(kqFileInfo, 39, 204, StatusCode(HostFile*, const char*, void*, uint32_t, uint32_t, FileInformation*));
// kqFileNameAssign(8-character reference in/out, scope, engine ("DISK    ",
// "TEMP    ", or null / blanks for none), text, length, 0) -> status; a blank
// reference gets a name chosen by the host.
ZOR_HOST_SLOT(kqFileNameAssign, 39, 197, StatusCode(char*, void*, const char*, const char*, int64_t, uint64_t));
// kqFileNameDeassign(reference, scope) -> status.
ZOR_HOST_SLOT(kqFileNameDeassign, 39, 198, StatusCode(const char*, void*));
// HostFamily39Slot221(reference, scope) -> status: called on the second file
// reference a copy module leaves in a publish's call record, before that
// reference is deassigned.
ZOR_HOST_SLOT(HostFamily39Slot221, 39, 221, StatusCode(const char*, void*));
// kqDirectoryOpen(out listing, reference, scope) -> status.
ZOR_HOST_SLOT(kqDirectoryOpen, 39, 215, StatusCode(void**, const char*, void*));
// kqDirectoryMemberFind(listing, name, length, eight blanks) -> 0 when the
// directory holds a file of that name.
ZOR_HOST_SLOT(kqDirectoryMemberFind, 39, 217, StatusCode(void*, const char*, int64_t, const char*));
// kqDirectoryClose(listing) -> status.
ZOR_HOST_SLOT(kqDirectoryClose, 39, 211, StatusCode(void*));
// kqPathSplit(file-name buffer, in/out length, path, path length, directory
// buffer, in/out length) -> status.
ZOR_HOST_SLOT(kqPathSplit, 39, 238, StatusCode(char*, int32_t*, const char*, int64_t, char*, int32_t*));
// kqPathBuild(result buffer, in/out length, member, member length, eight
// blanks, directory, directory length) -> status.
ZOR_HOST_SLOT(kqPathBuild, 39, 201,
              StatusCode(char*, int32_t*, const char*, int64_t, const char*, const char*, int64_t));
// kqMessageFormat(buffer, size, set, number, text length, text) -> the
// formatted length (at most size).
ZOR_HOST_SLOT(kqMessageFormat, 39, 74, int64_t(char*, int64_t, uint32_t, uint32_t, int64_t, const char*));
// kqOptionGet(name, length, 0, 0, 0, address of the 8-byte value, 0,
// context) -> status; a nonzero answer with bit 31 clear is a note.
ZOR_HOST_SLOT(kqOptionGet, 39, 57,
              StatusCode(const char*, int64_t, uint64_t, uint64_t, uint64_t, int64_t*, uint64_t, void*));
// kqDirectoryRead(out member word, listing, 260-byte name buffer, out name
// length, out word not used, 9, information area of eleven records) ->
// status; masked 0x00000802 at the end of the listing. Family 23 slot 1.
ZOR_HOST_SLOT(kqDirectoryRead, 23, 1,
              StatusCode(void**, void*, char*, int32_t*, int64_t*, uint32_t, DirectoryMemberInfo*));
// kqFileOpen(out file, reference, scope, options) -> status. Slot 2.
ZOR_HOST_SLOT(kqFileOpen, 23, 2, StatusCode(HostFile**, const char*, void*, const FileOpenOptions*));
// kqFileClose(file) -> status. Slot 3.
ZOR_HOST_SLOT(kqFileClose, 23, 3, StatusCode(HostFile*));
// kqTranscode(source, length, source encoding id, target, in/out target
// length, target encoding id, out needed length) -> 0, or 0x80002011 with
// the needed length when the target is too small. Slot 4.
ZOR_HOST_SLOT(kqTranscode, 23, 4, StatusCode(const char*, int64_t, uint32_t, char*, int64_t*, uint32_t, int64_t*));
// kqEncodingOpen(name, length, kind, out encoding id) -> status. Slot 5.
ZOR_HOST_SLOT(kqEncodingOpen, 23, 5, StatusCode(const char*, int64_t, uint32_t, uint32_t*));
// kqEncodingOpenById(encoding id, kind, 12-byte key buffer, out key length)
// -> status. Slot 6.
ZOR_HOST_SLOT(kqEncodingOpenById, 23, 6, StatusCode(uint32_t, uint32_t, char*, int32_t*));
// kqEncodingInfoGet(session, description) -> status. Slot 7.
ZOR_HOST_SLOT(kqEncodingInfoGet, 23, 7, StatusCode(TaskSession*, EncodingDescription*));
// kqEncodingAttributeGet(kind (1: by 4-byte name key, 2: by open key), key,
// key length, attribute) -> the host's NUL-terminated text, or null. Slot 8.
ZOR_HOST_SLOT(kqEncodingAttributeGet, 23, 8, const char*(uint32_t, const char*, int64_t, uint32_t));

}  // namespace zor
