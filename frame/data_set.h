#pragma once
// Host records of the data-set services: the open request, the handle of
// an open data set with its read operation and cursor, a variable's
// descriptor and the number format request. The host owns their layouts;
// the offsets a module reads or writes are pinned below, the rest belongs
// to the host.
#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace zor {

// A member record as the host takes it: the name's length, then up to 32
// bytes of name (34 bytes in all).
struct MemberName {
  uint16_t length;  // +0
  char name[32];    // +2
};
static_assert(offsetof(MemberName, length) == 0);
static_assert(offsetof(MemberName, name) == 2);
static_assert(sizeof(MemberName) == 34);

// The request that kqDataSetNameParse fills from a data-set options text and
// kqDataSetOpen opens: 896 bytes, zero-filled by the caller. The caller sets
// the library, the member, the open mode words; the rest is the host's.
struct DataSetOpenRequest {
  char library[8];          // +0: blank-padded
  uint8_t reserved008[40];
  MemberName member;        // +48
  uint8_t reserved082[38];
  uint32_t openMode;        // +120: 0x02000001 to read the observations in order
  uint8_t reserved124[12];
  int64_t openLimit;        // +136: -1
  uint32_t openCount;       // +144: 1
  uint8_t hostArea[748];    // +148: the host's own part of the request
};
static_assert(offsetof(DataSetOpenRequest, library) == 0);
static_assert(offsetof(DataSetOpenRequest, member) == 48);
static_assert(offsetof(DataSetOpenRequest, openMode) == 120);
static_assert(offsetof(DataSetOpenRequest, openLimit) == 136);
static_assert(offsetof(DataSetOpenRequest, openCount) == 144);
static_assert(offsetof(DataSetOpenRequest, hostArea) == 148);
static_assert(sizeof(DataSetOpenRequest) == 896);
inline constexpr uint32_t kDataSetOpenSequential = 0x02000001u;

struct DataSetHandle;

// The block handed to a data set's read operation: the handle, the read
// flags and kind the host expects (0x40, 11); the read leaves the address
// of the observation's record in it.
struct DataSetReadCursor {
  DataSetHandle* handle;  // +0
  uint32_t flags;         // +8
  uint32_t kind;          // +12
  void* record;           // +16: set by the read
};
static_assert(offsetof(DataSetReadCursor, handle) == 0);
static_assert(offsetof(DataSetReadCursor, flags) == 8);
static_assert(offsetof(DataSetReadCursor, kind) == 12);
static_assert(offsetof(DataSetReadCursor, record) == 16);
inline constexpr uint32_t kDataSetReadFlags = 0x40;
inline constexpr uint32_t kDataSetReadKind = 11;

// The function table of an open data set: entry 0 reads the next
// observation through a cursor and answers its status.
struct DataSetHandleOps {
  StatusCode (*read)(DataSetReadCursor* cursor) noexcept;  // +0
};
static_assert(offsetof(DataSetHandleOps, read) == 0);

// An open data set, as kqDataSetOpen hands it out.
struct DataSetHandle {
  uint8_t reserved00[0x18];
  const DataSetHandleOps* ops;  // +0x18
  void* record;                 // +0x20: the current observation's record
  StatusCode readStatus;        // +0x28: status of the last read
  uint8_t reserved2C[0x18];
  uint8_t readFlags;            // +0x44: bit 0x02: every read goes through HostFamily48Slot39
  uint8_t reserved45[3];
  int64_t observations;         // +0x48: observations read so far
};
static_assert(offsetof(DataSetHandle, ops) == 0x18);
static_assert(offsetof(DataSetHandle, record) == 0x20);
static_assert(offsetof(DataSetHandle, readStatus) == 0x28);
static_assert(offsetof(DataSetHandle, readFlags) == 0x44);
static_assert(offsetof(DataSetHandle, observations) == 0x48);
static_assert(sizeof(DataSetHandle) == 0x50);
inline constexpr uint8_t kDataSetReadChecked = 0x02;

// A variable's descriptor, owned by the open data set (kqVariableInfoGet).
struct VariableDescriptor {
  uint8_t reserved00[12];
  int16_t hasFormat;        // +12: nonzero: the variable has a format
  uint8_t reserved0E[14];
  uint32_t flags;           // +28
  uint8_t reserved20[4];
  int32_t length;           // +36: length of the values
  uint8_t reserved28[4];
  int16_t nameLength;       // +44
  int16_t labelLength;      // +46: 0 = no label
  uint8_t type;             // +48: 1 numeric, otherwise character
  uint8_t reserved31[23];
  const char* name;         // +72
  const char* label;        // +80
  uint8_t reserved58[4];
  int16_t formatWidth;      // +92: 0 = none
  uint8_t reserved5E[42];
  int16_t hasFormat2;       // +136: nonzero: the variable has a format
  uint8_t reserved8A[6];
};
static_assert(offsetof(VariableDescriptor, hasFormat) == 12);
static_assert(offsetof(VariableDescriptor, flags) == 28);
static_assert(offsetof(VariableDescriptor, length) == 36);
static_assert(offsetof(VariableDescriptor, nameLength) == 44);
static_assert(offsetof(VariableDescriptor, labelLength) == 46);
static_assert(offsetof(VariableDescriptor, type) == 48);
static_assert(offsetof(VariableDescriptor, name) == 72);
static_assert(offsetof(VariableDescriptor, label) == 80);
static_assert(offsetof(VariableDescriptor, formatWidth) == 92);
static_assert(offsetof(VariableDescriptor, hasFormat2) == 136);
static_assert(sizeof(VariableDescriptor) == 144);
inline constexpr uint32_t kVariableNotWritten = 0x800;
inline constexpr uint8_t kVariableNumeric = 1;

// The request of the host's number formatter (HostFamily39Slot185): the
// format kind, the value, the buffer to write into and the file scope; the
// host answers the text it wrote and its width.
struct NumberFormatRequest {
  uint32_t kind;        // +0: 12 = the best form in at most 12 characters
  uint32_t reserved4;
  double value;         // +8
  char* buffer;         // +16
  void* fileScope;      // +24
  const char* text;     // +32: set by the host
  int32_t width;        // +40: set by the host
  uint32_t reserved44;
};
static_assert(offsetof(NumberFormatRequest, kind) == 0);
static_assert(offsetof(NumberFormatRequest, value) == 8);
static_assert(offsetof(NumberFormatRequest, buffer) == 16);
static_assert(offsetof(NumberFormatRequest, fileScope) == 24);
static_assert(offsetof(NumberFormatRequest, text) == 32);
static_assert(offsetof(NumberFormatRequest, width) == 40);
static_assert(sizeof(NumberFormatRequest) == 48);
inline constexpr uint32_t kNumberFormatBest12 = 12;

}  // namespace zor
