#pragma once
// The archive the stand-in ARCHIVE modules keep on disk: a published
// package becomes a directory holding a manifest of its records and
// entries, copies of its files and one subdirectory per nested package
// (layout in README.md of this folder).
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "frame/host_object.h"

namespace zor {
struct PackageRecord;
struct EntryRecord;
struct FileEntry;
}  // namespace zor

namespace zor::standin::archive {

// The records a module made and has not freed yet: looked up and left in
// constant time each, so that releasing a store of any size is linear.
using LiveRecords = std::unordered_set<PackageRecord*>;

// The file behind a file entry (text or binary): its resolved path, its
// name when that is a path, else the file its reference names (kind 2: the
// name, kind 4: the temporary reference) as the host resolves it. Empty
// when there is none.
std::string EntryFilePath(const FileEntry* entry);
// The name a stored copy of the entry's file takes: the file-name part, on
// the machine, of the entry's name for a file behind a temporary reference
// (kind 4), else of the path of the file found.
std::string EntryFileName(const FileEntry* entry, const std::string& path);

// Stores the package in a new directory under root (made when missing);
// *packageDir receives the new directory's absolute path. Once the
// directory's name is chosen, and before anything is written, `named` is
// called with it; a nonzero answer fails the store. On failure nothing of
// the new directory is left.
StatusCode StorePackage(const PackageRecord* package, const std::string& root,
                        std::string* packageDir,
                        const std::function<StatusCode(const std::string&)>& named);

// The number n of the name package-<id>-<n> the next stored copy of the
// id takes under the directory `base`: one past the number the id's last
// copy there took while `taken` still answers true for that one, else
// from 1; every number `taken` answers true for is passed over. Numbers
// have no bound. The names tried are counted as the work "NamesProbed"
// of ZORPUBAR. CopyNumberGiven records the number a stored copy took (in
// the recorder, which outlives the module's unloads).
uint64_t NextCopyNumber(const std::string& base, uint32_t id, const std::function<bool(uint64_t)>& taken);
void CopyNumberGiven(const std::string& base, uint32_t id, uint64_t number);

// True when dir holds a stored package.
bool IsStoredPackage(const std::string& dir);

// The machine's path of a path given as session text (ARCHIVE_PATH, the
// location a retrieve module opens), empty when it has none; and the
// session's text of a machine path, as the module hands one back.
std::string MachinePathOf(const std::string& session);
std::string SessionPathOf(const std::string& machine);

// Reads the package stored in dir into records from the allocator. Nested
// packages are read as well unless deferNested; a nested entry's text at
// +72 names its directory either way, for ReadNestedPackage. Every record
// made is added to *made.
StatusCode ReadPackage(HostAllocator* allocator, const std::string& dir, bool deferNested,
                       LiveRecords* made, PackageRecord** out);
// Reads the package of a nested entry read back by ReadPackage.
StatusCode ReadNestedPackage(HostAllocator* allocator, const EntryRecord* entry, bool deferNested,
                             LiveRecords* made, PackageRecord** out);

// Frees a record made by ReadPackage with all it holds, nested records
// included as long as they are still in *live; every record freed leaves
// *live. A record not in *live is not touched.
void FreePackage(HostAllocator* allocator, PackageRecord* package,
                 LiveRecords* live);

// Removes a stored package's directory; only a directory that holds a
// stored package is removed.
StatusCode DeletePackage(const std::string& dir);

// Takes back a copy StorePackage made, when what follows the store fails:
// its directory goes, with no memory asked for, so that a publish failing
// for want of memory leaves no copy behind.
void TakeBack(const std::string& packageDir) noexcept;

}  // namespace zor::standin::archive
