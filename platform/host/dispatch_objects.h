#pragma once
// Stand-in host: the objects that a dispatched call meets besides the
// called instance.
//
// - kqInstanceRelease (CallContext table +0x08, entry +0xA0): gives back one
//   reference of an instance; the last one destroys it (kqInstanceDestroy).
// - kqObjectImport (CallContext table +0x10, entry +0x40): turns a foreign
//   object (NewForeignObject) into an InterfaceInstance of the stand-in's
//   import class; any other object is refused with kStatusNotImportable.
// - Link classes: objects of a host class flagged 0x40 whose link operation
//   (method-table position 1) hands out their link record, counting it up
//   by 1 with an atomic add.
// Both stand-in classes end an object's use for a call at method-table
// position 2 (counted). Their InterfaceInstances release their instance's
// reference when their own count reaches 0.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// The two operations, installed into every CallContext's tables.
decltype(CallContextValueOps::instanceRelease) DispatchInstanceReleaseOp();
decltype(CallContextObjectOps::objectImport) DispatchObjectImportOp();

// A foreign object (not tagged "DOKI") that kqObjectImport accepts; owned
// by the host.
void* NewForeignObject(StandInHost& host);
// A status kqObjectImport answers instead of importing (0: import).
void SetObjectImportStatus(StandInHost& host, StatusCode status);

// An object of the link class: its instance, the InterfaceInstance a
// method returns (count 1) and its link record (owned by the host; null
// when made without one, in which case the link operation stores nothing).
struct LinkObject {
  InstanceHandle* compRef = nullptr;
  InterfaceInstance* instance = nullptr;
  LinkRecord* link = nullptr;
};
LinkObject NewLinkObject(StandInHost& host, uint16_t kind, void* linkObject, bool withRecord = true);
// An InterfaceInstance of the import class, as kqObjectImport makes them
// (an instance of a host class without the link flag).
InterfaceInstance* NewPlainObject(StandInHost& host);

const ClassObject* LinkClassOf(StandInHost& host);
const ClassObject* ImportClassOf(StandInHost& host);

struct DispatchObjectCounts {
  int imports = 0;            // kqObjectImport calls
  int importsMade = 0;        // InterfaceInstances it made
  int useEnded = 0;           // method-table position 2 calls
  int linkLookups = 0;        // link operation calls
  int interfaceReleases = 0;  // releases of the stand-in's InterfaceInstances
  int instanceReleases = 0;   // kqInstanceRelease calls
};
DispatchObjectCounts DispatchObjectCountsOf(StandInHost& host);

}  // namespace zor::standin
