#pragma once
// The call records the publishing side hands to a transport module's
// Publish and PublishReturning (PublishCall) and to an event module's
// Publish (EventPublishCall). Both are shared with the modules outside the
// system, so every offset is fixed.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"

namespace zor {

struct PackageRecord;
struct TargetRecord;
struct DestinationNode;
struct EventRecord;

// One per publish, allocated zero-filled from the request's pool. The
// fields from +0x28 on are written by the ARCHIVE or WEBDAV module during
// an archive or WebDAV copy; every text there comes from the pool and is
// freed by the publishing side with the size its length implies.
struct PublishCall {
  HostAllocator* pool;               // +0x00 the request's pool
  PackageRecord* package;            // +0x08
  TargetRecord* targets;             // +0x10 first target for the module called
  void* options;                     // +0x18 option-list word of the row called
  int32_t archiveCopy;               // +0x20 1 from the archive copy onwards
  int32_t webdavCopy;                // +0x24 1 during and after a WebDAV copy
  char fileRef1[8];                  // +0x28 host file reference; 0 = none
  char* packagePath;                 // +0x30 freed with its length
  int32_t packagePathLength;         // +0x38
  char fileRef2[8];                  // +0x3C
  uint8_t pad44[4];
  char* text3;                       // +0x48
  int32_t text3Length;               // +0x50
  uint32_t word54;                   // +0x54 not used by the publishing side
  DestinationNode* destinationNodes; // +0x58 first node of a subscriber publish
  char* packageUrl;                  // +0x60 freed with its length
  int32_t packageUrlLength;          // +0x68
  int32_t urlAsItStands;             // +0x6C
  char fileRef3[8];                  // +0x70
  char* text4;                       // +0x78
  int32_t text4Length;               // +0x80
  uint8_t pad84[4];
  char* text5;                       // +0x88
  int32_t text5Length;               // +0x90
  uint8_t pad94[4];
  char* text6;                       // +0x98 NUL-terminated
  int32_t text6Length;               // +0xA0 without the NUL
  int32_t textCount;                 // +0xA4 entries of the two arrays
  char** textArray1;                 // +0xA8
  char** textArray2;                 // +0xB0 may be null
};
static_assert(sizeof(PublishCall) == 184);
static_assert(offsetof(PublishCall, pool) == 0x00);
static_assert(offsetof(PublishCall, package) == 0x08);
static_assert(offsetof(PublishCall, targets) == 0x10);
static_assert(offsetof(PublishCall, options) == 0x18);
static_assert(offsetof(PublishCall, archiveCopy) == 0x20);
static_assert(offsetof(PublishCall, webdavCopy) == 0x24);
static_assert(offsetof(PublishCall, fileRef1) == 0x28);
static_assert(offsetof(PublishCall, packagePath) == 0x30);
static_assert(offsetof(PublishCall, packagePathLength) == 0x38);
static_assert(offsetof(PublishCall, fileRef2) == 0x3C);
static_assert(offsetof(PublishCall, text3) == 0x48);
static_assert(offsetof(PublishCall, text3Length) == 0x50);
static_assert(offsetof(PublishCall, word54) == 0x54);
static_assert(offsetof(PublishCall, destinationNodes) == 0x58);
static_assert(offsetof(PublishCall, packageUrl) == 0x60);
static_assert(offsetof(PublishCall, packageUrlLength) == 0x68);
static_assert(offsetof(PublishCall, urlAsItStands) == 0x6C);
static_assert(offsetof(PublishCall, fileRef3) == 0x70);
static_assert(offsetof(PublishCall, text4) == 0x78);
static_assert(offsetof(PublishCall, text4Length) == 0x80);
static_assert(offsetof(PublishCall, text5) == 0x88);
static_assert(offsetof(PublishCall, text5Length) == 0x90);
static_assert(offsetof(PublishCall, text6) == 0x98);
static_assert(offsetof(PublishCall, text6Length) == 0xA0);
static_assert(offsetof(PublishCall, textCount) == 0xA4);
static_assert(offsetof(PublishCall, textArray1) == 0xA8);
static_assert(offsetof(PublishCall, textArray2) == 0xB0);

// Handed to every event module's Publish, allocated zero-filled.
struct EventPublishCall {
  HostAllocator* pool;        // +0x00
  EventRecord* eventRecord;   // +0x08
  TargetRecord* targets;      // +0x10 the row's target slot word
  void* options;              // +0x18 the row's option-list word
  uint64_t zero20;            // +0x20
  int32_t subscriberEvent;    // +0x28 1 = to subscribers
  int32_t zero2C;             // +0x2C
};
static_assert(sizeof(EventPublishCall) == 48);
static_assert(offsetof(EventPublishCall, pool) == 0x00);
static_assert(offsetof(EventPublishCall, eventRecord) == 0x08);
static_assert(offsetof(EventPublishCall, targets) == 0x10);
static_assert(offsetof(EventPublishCall, options) == 0x18);
static_assert(offsetof(EventPublishCall, subscriberEvent) == 0x28);

}  // namespace zor
