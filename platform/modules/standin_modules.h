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

}  // namespace zor::standin
