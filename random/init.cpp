// Stream initialisation: method choice when a new method is asked for,
// seed and key checks, the method note, and seeding through the method's
// operations.
#include <cmath>
#include <cstring>

#include "random/rng_host.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

void Record(RngStream* s, StatusCode status) {
  if (s->status == 0) s->status = static_cast<int32_t>(status);
}

// Reads a double field; a host missing value counts as 0 and is written
// back as 0.
double TakeDouble(double* field) {
  if (RngIsMissing(*field)) *field = 0.0;
  return *field;
}

using ull = unsigned long long;

// A key given as a double must be a whole number from 0 to the limit. The
// limit is compared as an integer: rounded to a double, 2^64 - 1 and
// 2^63 - 1 would become 2^64 and 2^63 and let those keys through.
bool KeyDoubleRejected(double k, uint64_t maxKey) {
  if (!(k >= 0.0) || k != std::floor(k) || k >= 18446744073709551616.0) return true;
  return static_cast<uint64_t>(k) > maxKey;
}

}  // namespace

StatusCode RngApplySeedKey(RngStream* s) {
  if (s == nullptr) return kRngStatusNullStream;
  RngMethodDescriptor* d = s->method;
  int32_t width = d ? d->outputBits : 0;
  uint32_t flags = d ? d->flags : 0;
  void* state = s->state;
  if (flags & kRngHasSeed) {
    if (width > 32) {
      d->ops.seed64(state, s->seed);
    } else {
      d->ops.seed32(state, static_cast<uint32_t>(s->seed));
    }
  }
  if (flags & kRngHasSubstream) {
    if (width > 32) {
      d->ops.substream64(state, s->substream);
      if (flags & kRngHasKey) d->ops.key64(state, s->key);
    } else {
      d->ops.substream32(state, static_cast<uint32_t>(s->substream));
      if (flags & kRngHasKey) d->ops.key32(state, static_cast<uint32_t>(s->key));
    }
  } else if (flags & kRngHasKey) {
    // Key and substream share one key value: the substream in the low bits
    // (21 of 32, or 43 of 64), the key above it.
    const int shift = width > 32 ? 43 : 21;
    const uint64_t keyLimit = width > 32 ? 1048575u : 1023u;
    const uint64_t substreamLimit = (uint64_t{1} << shift) - 1;
    if (s->key > keyLimit) {
      Record(s, kRngStatusKeyRejected);
      RngMessage(kRngLevelError, kRngMsgKeyRejected, static_cast<ull>(s->key), static_cast<ull>(keyLimit),
                 s->methodName);
    }
    if (s->substream > substreamLimit) {
      // A substream wider than its field would overwrite key bits and give
      // the stream of another key: refuse it and leave the state as seeded.
      Record(s, kRngStatusKeyRejected);
      RngMessage(kRngLevelError, kRngMsgKeyRejected, static_cast<ull>(s->substream),
                 static_cast<ull>(substreamLimit), s->methodName);
    } else {
      uint64_t v = (s->key << shift) | s->substream;
      if (width > 32) {
        d->ops.key64(state, v);
      } else {
        d->ops.key32(state, static_cast<uint32_t>(v));
      }
    }
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(s);
  std::memcpy(base + kRngWorkDouble1, &kRngWorkDoubleBits, 8);
  std::memcpy(base + kRngWorkDouble2, &kRngWorkDoubleBits, 8);
  std::memcpy(base + kRngWorkDouble3, &kRngWorkDoubleBits, 8);
  std::memcpy(base + kRngWorkInt, &kRngWorkIntValue, 4);
  base[kRngWorkByte1] = 0;
  base[kRngWorkByte2] = 0;
  s->initialised = 1;
  return static_cast<StatusCode>(s->status);
}

StatusCode RngStreamInit(RngStream* s) {
  if (s == nullptr) return kRngStatusNullStream;
  s->headMagic = kRngHeadMagic;
  s->tailMagic = kRngTailMagic;
  s->status = 0;
  if (s->sink == nullptr) s->sink = RngSink();
  if (s->method == nullptr) s->method = &s->embeddedMethod;
  RngMethodDescriptor* d = s->method;

  // Choose a method when a new one is asked for.
  if (s->requestedMethod != static_cast<const void*>(d->name)) {
    const void* requested = s->requestedMethod;
    s->requestedMethod = d->name;
    if (requested != nullptr) {
      s->streamFlags |= kRngStreamNamed;
      s->streamFlags &= ~kRngStreamNoteIssued;
    }
    s->status = static_cast<int32_t>(RngChooseMethod(requested, -1, d, s->streamFlags));
    s->uniform = d->ops.uniformDefault;
    s->stateStorageSize = d->ops.stateSize ? d->ops.stateSize() : 0;
    std::memcpy(s->methodName, d->wideName, sizeof s->methodName);
    s->initialised = 0;
  }

  // Seed.
  double seedDouble = TakeDouble(&s->seedAsDouble);
  if (d->flags & kRngHasSeed) {
    if (seedDouble != 0.0) s->seed = RngTruncToU64(RngSeedFromDouble(seedDouble, d->maxSeed));
    if (s->seed == 0) {
      s->seed = d->outputBits > 32 ? RngDefaultSeed64()
                                   : static_cast<uint64_t>(static_cast<int64_t>(RngDefaultSeed32()));
    } else if (seedDouble != 0.0 && static_cast<double>(s->seed) != seedDouble) {
      RngMessage(kRngLevelWarning, kRngMsgSeedChanged, seedDouble, static_cast<ull>(d->maxSeed), s->methodName,
                 static_cast<ull>(s->seed), static_cast<ull>(s->seed));
    }
  } else if (seedDouble != 0.0 || s->seed != 0) {
    Record(s, kRngStatusSeedIgnored);
    RngMessage(kRngLevelWarning, kRngMsgSeedIgnored, seedDouble != 0.0 ? seedDouble : static_cast<double>(s->seed),
               s->methodName);
  }

  // Key.
  double keyDouble = TakeDouble(&s->keyAsDouble);
  if (d->flags & kRngHasKey) {
    if (KeyDoubleRejected(keyDouble, d->maxKey)) {
      Record(s, kRngStatusKeyRejected);
      RngMessage(kRngLevelError, kRngMsgKeyDoubleRejected, keyDouble, static_cast<ull>(d->maxKey), s->methodName);
    } else if (s->key > d->maxKey) {
      Record(s, kRngStatusKeyRejected);
      RngMessage(kRngLevelError, kRngMsgKeyRejected, static_cast<ull>(s->key), static_cast<ull>(d->maxKey),
                 s->methodName);
    }
  } else if (keyDouble != 0.0 || s->key != 0) {
    Record(s, kRngStatusKeyIgnored);
    RngMessage(kRngLevelWarning, kRngMsgKeyIgnored, keyDouble != 0.0 ? keyDouble : static_cast<double>(s->key),
               s->methodName);
  }

  // Method note, once per chosen name.
  if ((s->streamFlags & kRngStreamNamed) && !(s->streamFlags & kRngStreamNoteIssued)) {
    s->streamFlags |= kRngStreamNoteIssued;
    const char* text = (d->flags & kRngHasDescription) ? d->description : d->name;
    if (s->key != 0) {
      RngMessage(kRngLevelNote, kRngMsgMethodNoteSeedKey, text, static_cast<ull>(s->seed), static_cast<ull>(s->seed),
                 static_cast<ull>(s->key), static_cast<ull>(s->key));
    } else if (s->seed != 0) {
      RngMessage(kRngLevelNote, kRngMsgMethodNoteSeed, text, static_cast<ull>(s->seed), static_cast<ull>(s->seed));
    } else {
      RngMessage(kRngLevelNote, kRngMsgMethodNote, text);
    }
  }

  // Seed the state, remember the seed and its hash, install the method's own uniform.
  RngApplySeedKey(s);
  s->seedUsed = s->seed;
  s->seedHash = d->outputBits > 32 ? static_cast<uint32_t>(RngFmix64(s->seed))
                                   : RngFmix32(static_cast<uint32_t>(s->seed));
  if (d->ops.uniformOverride != nullptr) s->uniform = d->ops.uniformOverride;
  return static_cast<StatusCode>(s->status);
}

}  // namespace zor
