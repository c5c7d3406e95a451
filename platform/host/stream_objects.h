#pragma once
// Stand-in host: objects of the outside stream classes (class ids
// kBinaryStreamClassId, tracked as kind 7, and kBinaryStream2ClassId, kind
// 8). The object broker makes them by class id (kqObjectCreate); the class
// object's destroy operation disposes of a stream and gives back its
// creator's reference, as a class frame's does.
//
// Method wrappers: 1 closes the stream (recorded): the package that
// tracks it ends, and the stream forgets that package; 6 opens it on a
// StreamOpenRecord (frame/stream_open_record.h): the record is recorded,
// and from that call on, whatever it answers, the stream owns the record's
// two encoding strings and, when the record names an owner, its file
// reference. A stream that was opened reads its file through the
// BinaryStream interface (kBinaryStreamInterfaceId, handed out by
// kqInterfaceGet): operation 2 of that interface is
//   Read(interface, context, buffer, size, &bytes read) -> status
// (0 bytes at the end of the file).
// When a stream ends (disposed of by its class, or destroyed by the host
// at count 0) it frees the strings (kqStringFree, inside the context's
// bracket), deassigns an owned file reference in its owner, then calls the
// StreamDeleteNotify wrapper it was given with (package compRef,
// CallContext, stream compRef), as the HTML entry's streams tell their
// package, unless it was closed since.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/stream_open_record.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

using StreamDeleteNotifyFn = ::zor::StreamDeleteNotifyFn;

// The class object of a stream class (made on first use); null for any
// other class id.
ClassObject* StreamClassObject(StandInHost& host, const ComGuid& classId);

// A new stream of the class (count 1, the opener's), made through the
// context's kqInstanceCreate; null when the class is not a stream class.
// The package and notify stand for what method 6 would hand it.
InstanceHandle* NewStream(StandInHost& host, CallContext* context, const ComGuid& classId, InstanceHandle* package,
                          StreamDeleteNotifyFn notify);

struct StreamCounts {
  int closes = 0;        // method 1 calls
  int opens = 0;         // method 6 calls
  int ends = 0;          // streams ended
  int notices = 0;       // StreamDeleteNotify calls made
  int live = 0;          // streams made and not ended
  int stringsFreed = 0;  // encoding strings freed at a stream's end
  int refsReleased = 0;  // owned file references deassigned at a stream's end
};
StreamCounts StreamCountsOf(StandInHost& host);

// What one call of method 6 was handed: the record's 72 bytes as passed,
// the texts of its strings (none for a null string), and whether the
// package's lock was held meanwhile.
struct StreamOpened {
  InstanceHandle* stream = nullptr;
  StreamOpenRecord record{};
  std::optional<std::string> fileEncoding;
  std::optional<std::string> callerEncoding;
  bool packageLocked = false;  // the record's package's lock was held by a task
};
std::vector<StreamOpened> StreamOpens(StandInHost& host);
// The last of them (none before the first open), without copying the
// whole record, which may hold the host's record limit of opens.
std::optional<StreamOpened> LastStreamOpen(StandInHost& host);

// Method 6 answers `status` (0: opens) after it took the record over.
void SetStreamOpenStatus(StandInHost& host, StatusCode status);
// While set, the stream classes give no BinaryStream interface (the cast
// answers the broker's "no such interface").
void SetBinaryStreamMissing(StandInHost& host, bool missing);

// The whole file of an opened stream, read through its BinaryStream
// interface in pieces of `piece` bytes; nullopt when a read fails.
std::optional<std::string> ReadBinaryStream(InterfaceInstance* stream, CallContext* context, int64_t piece = 7);

}  // namespace zor::standin
