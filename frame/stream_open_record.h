#pragma once
// The record an HTML entry object hands a new stream object of the outside
// stream class (the stream's method 6) when it opens one of the entry's
// files. It crosses into that class, so its layout is fixed.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/host_files.h"

namespace zor {

// The package's StreamDeleteNotify method wrapper (slot 27 of its
// MethodWrapperTable): (package, context, stream word). The stream calls it
// when it is deleted, and the package forgets the stream.
using StreamDeleteNotifyFn = StatusCode (*)(InstanceHandle* package, CallContext* context, uint64_t stream);

// Method 6 of a stream's MethodWrapperTable: opens the stream on the
// record. 0 means the stream is usable through its BinaryStream interface.
inline constexpr unsigned kStreamOpenSlot = 6;
// Method 1 of a stream's MethodWrapperTable: closes it. The package calls
// it for every stream it still tracks when it ends; the record's package
// is held without a reference and its handle goes with it, so a closed
// stream lets go of package and notify and tells no package of its end.
inline constexpr unsigned kStreamCloseSlot = 1;

struct StreamOpenRecord {
  char fileRef[kFileRefLength];  // +0  8 characters, blank-padded
  // +8: the memory context through which the stream deassigns fileRef when
  // it no longer needs it; null when the reference is not the stream's.
  MemoryContext* owner;
  InstanceHandle* package;       // +16 the owning package (no reference: valid until method 1)
  StreamDeleteNotifyFn notify;   // +24 the package's StreamDeleteNotify wrapper
  uint64_t zero20;               // +32
  uint32_t trackingKind;         // +40 7
  int32_t mode;                  // +44 as the client passed it
  char* fileEncoding;            // +48 a string result, or null
  char* callerEncoding;          // +56 a string result, or null
  int32_t charsetOffset;         // +64 offset of the declared charset in the file, or 0
  uint32_t zero44;               // +68
};
static_assert(sizeof(StreamOpenRecord) == 72);
static_assert(offsetof(StreamOpenRecord, fileRef) == 0);
static_assert(offsetof(StreamOpenRecord, owner) == 8);
static_assert(offsetof(StreamOpenRecord, package) == 16);
static_assert(offsetof(StreamOpenRecord, notify) == 24);
static_assert(offsetof(StreamOpenRecord, zero20) == 32);
static_assert(offsetof(StreamOpenRecord, trackingKind) == 40);
static_assert(offsetof(StreamOpenRecord, mode) == 44);
static_assert(offsetof(StreamOpenRecord, fileEncoding) == 48);
static_assert(offsetof(StreamOpenRecord, callerEncoding) == 56);
static_assert(offsetof(StreamOpenRecord, charsetOffset) == 64);
static_assert(offsetof(StreamOpenRecord, zero44) == 68);

}  // namespace zor
