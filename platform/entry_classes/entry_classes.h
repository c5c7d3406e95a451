#pragma once
// Stand-ins for the four outside entry classes whose objects stand for a
// package's file, library member, reference and viewer entries. Each is a
// class on the class frame with one interface; its initialisation method
// (file 8, library member 8, reference 7, viewer 0) keeps and records
// (package, record, index, transport, browse-only flag), its record
// method (9, 9, 8, 11) stores the record; both run under the object's
// lock, as a method wrapper would. Every other slot answers 0x80004001.
// An initialised object that ends tells its package (RemoveEntry with its
// tracking kind), so that a closed object leaves the package's table.
#include <cstdint>
#include <vector>

#include "frame/class_records.h"
#include "frame/com_types.h"
#include "platform/host/standin_host.h"

namespace zor {
struct EntryRecord;
struct TransportEntry;
}  // namespace zor

namespace zor::standin {

// Registers the four classes (their metadata and class objects).
StatusCode RegisterEntryClasses(StandInHost& host);

struct EntryObjectInitCall {
  ComGuid classId;
  InstanceHandle* object;
  InstanceHandle* package;
  EntryRecord* record;
  int64_t index;
  TransportEntry* transport;
  int64_t browseOnly;
};

struct EntryClassCounts {
  std::vector<EntryObjectInitCall> inits;
  int recordCalls = 0;
  int ends = 0;
  int removeCalls = 0;  // RemoveEntry calls made by ending objects
  int live = 0;         // instances made and not ended
};
EntryClassCounts EntryClassCountsOf(StandInHost& host);

// The status every initialisation answers from now on (0: succeed).
void SetEntryInitStatus(StandInHost& host, StatusCode status);

// The record an entry object stands for (null before its initialisation).
EntryRecord* EntryObjectRecord(InstanceHandle* object);

}  // namespace zor::standin
