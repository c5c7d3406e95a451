#pragma once
// The stand-in subscriber stores "ZORPSTOR" (package publish) and
// "ZORESTOR" (event). Each reads the repository a test registered with the
// ModuleRecorder under the request's address (none: an empty repository),
// and for every destination node, the channel of that name (its bytes as
// they are; of two channels of one name, the first), found through an
// index of the repository's names:
//
// - ZORPSTOR loads the transport row of each subscriber whose keyword names
//   one (as LoadTransportModule does), sets bit 0 of its used flag, offers
//   the subscribers' destinations as targets, and fills the first node:
//   archive path, texts 2 to 5, a SubscriberList from the work pool (one
//   record per subscriber, a location item when it has a location) and a
//   store object released through its +0xE8.
// - ZORESTOR does the same with the event rows; for an event without a
//   package (a request with an event record) it stores a subscriber list
//   in each node.
//
// Both record their call (module "ZORPSTOR"/"ZORESTOR", slot "Entry",
// words: the request's words; texts: the address; nodes: the destination
// nodes, ZORPSTOR's after its work, ZORESTOR's before it) and answer a status a
// test scripted with Fail(module, "Entry", status) after doing their work.
#include "frame/status.h"

namespace zor::standin {

StatusCode PackageStoreEntry(void* request);
StatusCode EventStoreEntry(void* request);

}  // namespace zor::standin
