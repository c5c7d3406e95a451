// The session encoding's transcoders. Each call converts with a fresh iconv
// descriptor and answers 0x803FE807 when the target is too small and
// 0x803FE808 for a character the target cannot hold (or an incomplete or
// invalid source sequence); the bytes written so far are always stored.
#include "platform/host/encoding.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/host/extension_state.h"
#include "platform/host/extensions.h"

namespace zor::standin {
namespace {

constexpr const char* kUtf16 = "UTF-16LE";

struct EncodingState {
  std::mutex mutex;
  std::string charset = "UTF-8";
  std::atomic<int> toCalls{0};
  std::atomic<int> fromCalls{0};
};

StatusCode Convert(const char* to, const char* from, const void* source, int64_t sourceBytes, void* target,
                   int64_t targetBytes, uint64_t* written) {
  *written = 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return kStatusTranscodeNoMapping;
  char* in = const_cast<char*>(static_cast<const char*>(source));
  size_t inLeft = sourceBytes > 0 ? static_cast<size_t>(sourceBytes) : 0;
  char* out = static_cast<char*>(target);
  size_t outLeft = targetBytes > 0 ? static_cast<size_t>(targetBytes) : 0;
  StatusCode status = kStatusOk;
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    status = errno == E2BIG ? kStatusTranscodeTargetSmall : kStatusTranscodeNoMapping;
  } else if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
    status = kStatusTranscodeTargetSmall;
  }
  *written = static_cast<uint64_t>(out - static_cast<char*>(target));
  iconv_close(cd);
  return status;
}

StatusCode ToUtf16(EncodingTranscoder*, const void* source, int64_t sourceBytes, void* target, int64_t targetBytes,
                   uint64_t* written, uint64_t) {
  StandInHost::Active()->State<EncodingState>().toCalls++;
  std::string charset = SessionCharset(*StandInHost::Active());
  return Convert(kUtf16, charset.c_str(), source, sourceBytes, target, targetBytes, written);
}

StatusCode FromUtf16(EncodingTranscoder*, const void* source, int64_t sourceBytes, void* target,
                     int64_t targetBytes, uint64_t* written, uint64_t) {
  StandInHost::Active()->State<EncodingState>().fromCalls++;
  std::string charset = SessionCharset(*StandInHost::Active());
  return Convert(charset.c_str(), kUtf16, source, sourceBytes, target, targetBytes, written);
}

EncodingTranscoder g_toUtf16 = [] {
  EncodingTranscoder t{};
  t.transcode = &ToUtf16;
  return t;
}();
EncodingTranscoder g_fromUtf16 = [] {
  EncodingTranscoder t{};
  t.transcode = &FromUtf16;
  return t;
}();

// A transcoder handed out by LanguageServices: from the charset of one
// encoding id to UTF-16, released through its +0x10.
struct OwnTranscoder {
  EncodingTranscoder transcoder{};  // first: the record's address is the transcoder's
  StandInHost* host = nullptr;
  std::string charset;
};

StatusCode OwnToUtf16(EncodingTranscoder* self, const void* source, int64_t sourceBytes, void* target,
                      int64_t targetBytes, uint64_t* written, uint64_t) {
  auto* own = reinterpret_cast<OwnTranscoder*>(self);
  return Convert(kUtf16, own->charset.c_str(), source, sourceBytes, target, targetBytes, written);
}

void OwnRelease(EncodingTranscoder* self) {
  auto* own = reinterpret_cast<OwnTranscoder*>(self);
  ExtensionObjectEnded(*own->host);
  delete own;
}

void Install(StandInHost& host) {
  host.host()->sessionEncoding->toUtf16 = &g_toUtf16;
  host.host()->sessionEncoding->fromUtf16 = &g_fromUtf16;
}
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetSessionCharset(StandInHost& host, std::string charset) {
  LockedWrite(host, &EncodingState::charset, std::move(charset));
}

std::string SessionCharset(StandInHost& host) { return LockedRead(host, &EncodingState::charset); }

EncodingTranscoder* NewUtf16Transcoder(StandInHost& host, uint32_t encodingId) {
  std::string charset = CharsetOfEncoding(host, encodingId);
  if (charset.empty()) return nullptr;
  auto* own = new OwnTranscoder;
  own->transcoder.release = &OwnRelease;
  own->transcoder.transcode = &OwnToUtf16;
  own->host = &host;
  own->charset = std::move(charset);
  ExtensionObjectMade(host);
  return &own->transcoder;
}

int TranscodeToUtf16Calls(StandInHost& host) { return host.State<EncodingState>().toCalls; }
int TranscodeFromUtf16Calls(StandInHost& host) { return host.State<EncodingState>().fromCalls; }

}  // namespace zor::standin
