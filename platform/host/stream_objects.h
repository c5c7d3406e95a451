#pragma once
// Stand-in host: objects of the outside stream classes (class ids
// kBinaryStreamClassId, tracked as kind 7, and kBinaryStream2ClassId, kind
// 8). Method 1 of their method-wrapper table closes the stream (recorded).
// When a stream ends (its destructor, reached through kqInstanceDestroy)
// it calls the StreamDeleteNotify wrapper it was given with (package
// compRef, CallContext, stream compRef), as the HTML entry's streams tell
// their package.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// A wrapper of the package's StreamDeleteNotify: (package, context, stream word).
using StreamDeleteNotifyFn = StatusCode (*)(InstanceHandle* package, CallContext* context, uint64_t stream);

// A new stream of the class (count 1, the opener's), made through the
// context's kqInstanceCreate; null when the class is not a stream class.
InstanceHandle* NewStream(StandInHost& host, CallContext* context, const ComGuid& classId, InstanceHandle* package,
                          StreamDeleteNotifyFn notify);

struct StreamCounts {
  int closes = 0;   // method 1 calls
  int ends = 0;     // destructor runs
  int notices = 0;  // StreamDeleteNotify calls made
  int live = 0;     // streams made and not ended
};
StreamCounts StreamCountsOf(StandInHost& host);

}  // namespace zor::standin
