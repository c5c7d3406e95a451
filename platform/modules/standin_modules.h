#pragma once
// The stand-in transport modules: one implementation of the publish,
// retrieve and event module protocols that every stand-in module library
// enters through its module main. Every call is recorded with the
// ModuleRecorder and can be scripted from a test.
#include "frame/host_object.h"

namespace zor::standin {

// What a module does besides recording its calls.
enum class ModuleRole {
  kPlain,    // accepts every option and property; keeps nothing
  kArchive,  // stores published packages under a directory and reads them back
  kWebdav,   // fills the package URL of a WebDAV copy
};

// Entry functions: fill the context word and the vector behind it.
StatusCode PublishModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                              void** context);
StatusCode RetrieveModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                               void** context);
StatusCode EventModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                            void** context);

// Statuses of the stand-in modules' own failures.
inline constexpr StatusCode kStatusArchiveNoPath = 0x80FF0101u;     // no archive directory given
inline constexpr StatusCode kStatusArchiveIo = 0x80FF0102u;         // a file could not be written or copied
inline constexpr StatusCode kStatusArchiveNotStored = 0x80FF0103u;  // no stored package there
inline constexpr StatusCode kStatusArchiveDamaged = 0x80FF0104u;    // the manifest cannot be read
inline constexpr StatusCode kStatusUnknownRecord = 0x80FF0105u;     // a record the module did not make
inline constexpr StatusCode kStatusTrackerSlotUnused = 0x80FF0106u;  // a tracker slot nobody calls

}  // namespace zor::standin
