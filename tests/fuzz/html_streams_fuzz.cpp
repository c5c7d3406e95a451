// Fuzz target of pubhtml's streams: a client adds an HTML entry whose
// frame, contents, page, body items (one file or a numbered series) and
// companions are files of any content (a declared charset now and then,
// in any spelling), with an entry encoding of any text, then opens every
// file of every kind (PUBOBJ, PUBSVC and PUBHTML loaded by name) and reads
// it through the stream's BinaryStream interface in pieces of any size.
// An input that starts with 0xFE runs in the session its second byte
// names (kSessionEncodings; the files are ASCII in the ASCII session),
// names parts with the session's blanks after their paths or with blanks
// alone, and now and then fails the file service's next open or read
// during an open or a listing, so that the sniff of a file's charset fails
// (an input that starts with 0xFD: any file service call, or the host's
// allocators, which then refuse every block of the call).
//
// What must hold:
// - every open of a file the entry has, for reading, answers S_OK with a
//   stream, and the stream reads the file's bytes exactly, whatever the
//   piece size; an index outside the lists is refused and hands out nothing;
// - an open with a caller encoding hands the stream that encoding, the
//   file's charset and the offset of its declaration: for a file whose
//   declaration the harness wrote (or that has no CHARSET= the entry's
//   keywords can match) the value it wrote and the offset it wrote it at,
//   or the fall-back the entry's encoding text gives (its own text, the
//   EBCDIC texts' fixed names, the session's charset name for ASCII and no
//   text) and offset 0; for any other file a value that ends where the
//   declaration's rule ends it, at its offset; an open without one hands
//   neither encoding, and offset 0;
// - the encoding the entry reports for a part once it was opened is the
//   one its stream was handed, or (other files) the entry's own encoding,
//   a text the file holds, one the sniffer falls back on, or empty;
// - a part named with blanks alone is no part: not included, its encoding
//   empty, its open refused; a name padded with the session's blanks names
//   the file without them;
// - an open or a listing during which the file service failed a call (or
//   the host refused memory) fails and hands nothing out; a later one
//   sniffs the file afresh, and a listing asked again answers whole;
// - the body items and companions are listed in order with their URLs;
// - once the client lets go of everything, no stream is left, the host's,
//   the task's and the module objects' memory hold no more than before, the
//   host holds the file references it held before (an open assigns one,
//   which its stream deassigns as it ends) and has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/stream_objects.h"
#include "platform/ole/late_bound.h"
#include "platform/ole/ole.h"
#include "tests/fuzz/charset_oracle.h"
#include "tests/fuzz/com_client.h"
#include "tests/fuzz/scratch_directory.h"
#include "tests/fuzz/xml_text.h"

namespace {

using namespace zor;
namespace fs = std::filesystem;

constexpr std::string_view kPlainAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:";
constexpr const char* kEncodings[] = {"", "utf-8", "UTF-8", "ISO-8859-1", "us-ascii", "windows-1252", "latin1"};

using SessionCase = fuzz::SessionCharset;
constexpr const auto& kSessionEncodings = fuzz::kSessionCharsets;

// The file service calls an input may fail while an open or a listing
// sniffs a file, and the status the failed call answers; an input that
// starts with 0xFD fails any call of the file service the path makes: the
// file information and the reference's assignment too.
constexpr const char* kFailedOperations[] = {"read", "kqFileOpen"};
// Not a file service call: the host's allocators refuse every block from
// the call's first on.
constexpr const char* kAllocation = "allocation";
constexpr const char* kEveryFailedOperation[] = {"read", "kqFileOpen", "kqFileInfo", "kqFileNameAssign", kAllocation};
constexpr StatusCode kFailedCallStatus = standin::kStatusFileReadFailed;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A text of Latin-1 bytes (a charset as the sniffer keeps it) in the
// session's characters, as a stream is handed it.
std::string Latin1InSession(const std::string& latin1, const SessionCase& session) {
  const std::string_view name = session.name;
  if (name == "UTF-8") return fuzz::Latin1ToUtf8(latin1);
  if (name == "CP037" || name == "CP1047") return fuzz::RecodeBytes(latin1, "ISO-8859-1", session.name);
  return latin1;
}

// What the harness knows of a file's declaration: exactly (the value, or
// empty for none, and its offset) or not at all.
struct Declared {
  bool known = false;
  std::string value;
  int32_t offset = 0;
};

class Entry {
 public:
  // `varied`: names padded with the session's blanks or of blanks alone,
  // and file service calls failed now and then; `everyOperation`: any
  // call of the file service the path makes failed.
  Entry(fuzz::ComClient& client, FuzzedDataProvider& data, fs::path dir, const SessionCase& session, bool varied,
        bool everyOperation = false)
      : client_(client), data_(data), dir_(std::move(dir)), session_(session), varied_(varied),
        everyOperation_(everyOperation) {}

  std::string Plain(size_t most) {
    std::string text;
    for (char c : data_.ConsumeRandomLengthString(most)) text += kPlainAlphabet[static_cast<uint8_t>(c) % kPlainAlphabet.size()];
    return text;
  }
  std::string Encoding() {
    if (data_.ConsumeBool()) return kEncodings[data_.ConsumeIntegralInRange<size_t>(0, std::size(kEncodings) - 1)];
    return Plain(12);
  }
  // A file of any content, a charset declared in it now and then (what
  // the harness wrote is kept in *declared).
  std::string Content(Declared* declared) {
    std::string content = data_.ConsumeRandomLengthString(600);
    const int shape = data_.ConsumeIntegralInRange<int>(0, 3);
    if (shape <= 1) {
      const std::string value = Encoding();
      const std::string before = shape == 0 ? "<html><head><meta charset=\""
                                            : "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=";
      content = before + value + (shape == 0 ? "\"></head><body>" : "\">") + content;
      // An empty unquoted value leaves the closing quote to open a quoted
      // one: the file's bytes decide it.
      if (shape == 0 || !value.empty()) *declared = Declared{true, value, static_cast<int32_t>(before.size())};
    }
    // The ASCII session has no character for a byte above 0x7F, which a
    // charset declared there would hold.
    if (std::string_view(session_.name) == "US-ASCII")
      for (char& c : content) c = static_cast<char>(c & 0x7F);
    return content;
  }
  // A part's name: its path, now and then with the session's blanks after
  // it (the client's blanks are the session's once the call service has
  // them).
  std::string Padded(const std::string& path) {
    if (!varied_) return path;
    return path + std::string(data_.ConsumeIntegralInRange<size_t>(0, 3), ' ');
  }
  // Now and then the name of no file: blanks alone.
  bool BlankNamed() { return varied_ && data_.ConsumeIntegralInRange<int>(0, 3) == 0; }
  std::string Blanks() { return std::string(data_.ConsumeIntegralInRange<size_t>(1, 3), ' '); }

  // A failure of the file service's next call of an operation, chosen now
  // and then, and whether the call that followed met it.
  class Failure {
   public:
    Failure(standin::StandInHost& host, const char* operation) : host_(host), operation_(operation) {
      if (operation_ == nullptr) return;
      if (operation_ == kAllocation) {
        host_.FailAllocationsFrom(1, standin::StandInHost::AllocationFailure::kRefused);
        return;
      }
      before_ = standin::FileServiceCalls(host_, operation_);
      standin::SetFileServiceFailureAt(host_, operation_, before_ + 1, kFailedCallStatus);
    }
    ~Failure() {
      if (operation_ == kAllocation) {
        host_.FailAllocationsFrom(0, standin::StandInHost::AllocationFailure::kRefused);
      } else if (operation_ != nullptr) {
        standin::SetFileServiceFailure(host_, operation_, 0);
      }
    }
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;
    bool met() const {
      if (operation_ == kAllocation) return host_.AllocationsCounted() > 0;
      return operation_ != nullptr && standin::FileServiceCalls(host_, operation_) > before_;
    }
    const char* operation() const { return operation_; }

   private:
    standin::StandInHost& host_;
    const char* operation_;
    int before_ = 0;
  };
  const char* FailedOperation() {
    if (!varied_ || data_.ConsumeIntegralInRange<int>(0, 3) != 0) return nullptr;
    if (everyOperation_)
      return kEveryFailedOperation[data_.ConsumeIntegralInRange<size_t>(0, std::size(kEveryFailedOperation) - 1)];
    return kFailedOperations[data_.ConsumeIntegralInRange<size_t>(0, std::size(kFailedOperations) - 1)];
  }
  std::string Write(const std::string& name) {
    Declared declared;
    const std::string content = Content(&declared);
    std::ofstream(dir_ / name, std::ios::binary) << content;
    files_[name] = content;
    declared_[name] = declared;
    return (dir_ / name).string();
  }

  // The charset and offset the stream of a file is handed, when the
  // harness knows them: its declaration read with the keywords the entry's
  // encoding text chooses (EBCDIC ones for the two EBCDIC texts).
  Declared Expected(const std::string& file) {
    const bool ebcdic = Lower(encoding_) == "ebcdic_rs25" || Lower(encoding_) == "ebcdic_rs15";
    const std::string keywordView = ebcdic ? fuzz::RecodeBytes(files_[file], "CP037", "ISO-8859-1") : files_[file];
    Declared expected = declared_[file];
    if (ebcdic || !expected.known) {
      expected = Declared{Lower(keywordView).find("charset=") == std::string::npos, "", 0};
    }
    if (expected.known && expected.value.empty()) expected.value = FallBack();
    return expected;
  }
  // The charset a file declaring nothing gets.
  std::string FallBack() const { return fuzz::FallBackCharset(encoding_, session_.charset); }

  // What the stream was handed: the caller's encoding and, with one, the
  // file's charset and its offset; nothing without one.
  void CheckHanded(const std::string& what, const std::string& file, const std::u16string& callerEncoding) {
    // (Only the last open is read: the host's record holds up to its limit.)
    const std::optional<standin::StreamOpened> last = standin::LastStreamOpen(client_.host());
    if (!last) {
      std::fprintf(stderr, "%s of %s: no stream open recorded\n", what.c_str(), file.c_str());
      std::abort();
    }
    const standin::StreamOpened& handed = *last;
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "%s of %s: the stream was handed %s (file encoding \"%s\", caller \"%s\", offset %d)\n",
                   what.c_str(), file.c_str(), why.c_str(), handed.fileEncoding.value_or("(none)").c_str(),
                   handed.callerEncoding.value_or("(none)").c_str(), handed.record.charsetOffset);
      std::abort();
    };
    if (callerEncoding.empty()) {
      if (handed.fileEncoding || handed.callerEncoding || handed.record.charsetOffset != 0) fail("encodings unasked");
      return;
    }
    const std::string caller(callerEncoding.begin(), callerEncoding.end());
    if (handed.callerEncoding != fuzz::AsciiInSession(caller, session_.name)) fail("another caller encoding");
    if (!handed.fileEncoding) fail("no file encoding");
    // The file's charset is read as Latin-1 and handed to the stream as
    // session text.
    auto inSession = [this](const std::string& latin1) { return Latin1InSession(latin1, session_); };
    const Declared expected = Expected(file);
    if (expected.known) {
      if (*handed.fileEncoding != inSession(expected.value) || handed.record.charsetOffset != expected.offset)
        fail("not \"" + expected.value + "\" at " + std::to_string(expected.offset));
      return;
    }
    // A declaration of the file's own bytes: a value where the rule ends
    // it, or (none taken) the fall-back at its offset.
    const auto offset = static_cast<size_t>(handed.record.charsetOffset);
    const size_t end = handed.record.charsetOffset > 0 ? fuzz::DeclaredValueEnd(files_[file], offset) : std::string::npos;
    // The stream is handed a string: the value up to its first NUL byte.
    std::string value = end == std::string::npos ? std::string() : files_[file].substr(offset, end - offset);
    value.resize(std::min(value.size(), value.find('\0')));
    if (*handed.fileEncoding != inSession(value) && *handed.fileEncoding != inSession(FallBack()))
      fail("a value not declared there");
  }

  bool Add() {
    encoding_ = Encoding();
    std::string parts[3];
    std::string partNames[3];
    for (int p = 0; p < 3; ++p) {
      if (data_.ConsumeBool()) {
        parts[p] = Write(std::string("part") + static_cast<char>('0' + p) + ".htm");
        partNames[p] = Padded(parts[p]);
      } else if (BlankNamed()) {
        partNames[p] = Blanks();
      }
    }
    // One body file, or a numbered series named by a pattern.
    const size_t bodies = data_.ConsumeIntegralInRange<size_t>(1, 3);
    std::string body;
    if (bodies == 1 && data_.ConsumeBool()) {
      body = Write("body.htm");
      bodyFiles_ = {"body.htm"};
    } else {
      // A series: series.htm, series1.htm, series2.htm, ...
      for (size_t n = 0; n < bodies; ++n) {
        bodyFiles_.push_back("series" + (n > 0 ? std::to_string(n) : std::string()) + ".htm");
        Write(bodyFiles_.back());
      }
      body = (dir_ / "series*.htm").string();
    }
    if (BlankNamed()) {
      body = Blanks();
      bodyFiles_.clear();
    } else {
      body = Padded(body);
    }
    package_ = client_.NewPackage(u"pages");

    const std::u16string text[] = {Wide(body), Wide(partNames[0]), Wide(partNames[1]), Wide(partNames[2]),
                                   Wide(encoding_)};
    std::vector<VARIANT> arguments = {standin::variant::Text(u"a page"), standin::variant::Text(u""),
                                      standin::variant::Integer(1), standin::variant::Text(text[0].c_str()),
                                      standin::variant::Text(u"body.htm")};
    for (int p = 0; p < 3; ++p) {
      arguments.push_back(standin::variant::Integer(1));
      arguments.push_back(standin::variant::Text(text[1 + p].c_str()));
      arguments.push_back(standin::variant::Text(partNames[p].empty() ? u"" : u"part.htm"));
    }
    arguments.push_back(standin::variant::Text(text[4].c_str()));
    VARIANT entry;
    VariantInit(&entry);
    if (client_.Invoke(package_->compRef, 0, u"AddHTMLEntry", std::move(arguments), &entry) != kS_OK ||
        entry.vt != VT_DISPATCH) {
      client_.Settle(&entry);
      return false;
    }
    entry_ = static_cast<InterfaceInstance*>(entry.pdispVal);
    for (int p = 0; p < 3; ++p)
      if (!parts[p].empty()) partFiles_[p] = fs::path(parts[p]).filename().string();

    // Companions: files with URLs of their own.
    const size_t companions = data_.ConsumeIntegralInRange<size_t>(0, 3);
    if (companions > 0) {
      std::vector<int32_t> types;
      std::vector<std::u16string> names, urls;
      for (size_t n = 0; n < companions; ++n) {
        types.push_back(1);
        if (BlankNamed()) {
          // A companion of no file: listed with its URL, opened never.
          companionFiles_.emplace_back();
          names.push_back(Wide(Blanks()));
        } else {
          companionFiles_.push_back("companion" + std::to_string(n) + ".txt");
          names.push_back(Wide(Padded(Write(companionFiles_.back()))));
        }
        companionUrls_.push_back(Plain(16));
        urls.push_back(Wide(companionUrls_.back()));
      }
      VARIANT r;
      VariantInit(&r);
      const HRESULT hr = client_.Invoke(entry_->compRef, 0, u"AddCompanions",
                                        {standin::variant::Integers(types), standin::variant::Texts(names),
                                         standin::variant::Texts(urls)},
                                        &r);
      client_.Settle(&r);
      if (hr != kS_OK) {
        companionFiles_.clear();
        companionUrls_.clear();
      }
    }
    return true;
  }

  // The URL column of a listing. A listing that met a failed call of the
  // file service (its sniff of a file failed) must fail and hand out no
  // array; it is asked again then.
  std::vector<std::u16string> Listed(const char16_t* member) {
    const std::string what(member, member + std::char_traits<char16_t>::length(member));
    SAFEARRAY* url = nullptr;
    SAFEARRAY* encoding = nullptr;
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = 0;
    const char* retried = nullptr;  // the operation whose failed call made the listing ask again
    {
      const Failure failure(client_.host(), FailedOperation());
      hr = client_.Invoke(entry_->compRef, 0, member,
                          {standin::variant::ArrayOutput(&url), standin::variant::ArrayOutput(&encoding)}, &r);
      if (failure.met()) {
        if (hr == kS_OK || url != nullptr || encoding != nullptr) {
          std::fprintf(stderr, "%s answered 0x%08X, handing out %s, though a call of %s failed\n", what.c_str(),
                       static_cast<uint32_t>(hr), url != nullptr || encoding != nullptr ? "arrays" : "nothing",
                       failure.operation());
          std::abort();
        }
        client_.Settle(&r);
        retried = failure.operation();
      }
    }
    // Asked again once the failure is lifted: a refused allocation fails
    // every one after it until then.
    if (retried != nullptr)
      hr = client_.Invoke(entry_->compRef, 0, member,
                          {standin::variant::ArrayOutput(&url), standin::variant::ArrayOutput(&encoding)}, &r);
    std::vector<std::u16string> urls;
    for (uint32_t i = 0; url != nullptr && i < SafeArrayRows(url); ++i) {
      BSTR text = *static_cast<BSTR*>(SafeArrayElement(url, i, 0));
      urls.emplace_back(text != nullptr ? text : u"");
    }
    SafeArrayDestroy(url);
    SafeArrayDestroy(encoding);
    client_.Settle(&r);
    if (hr != kS_OK) {
      std::fprintf(stderr, "%s failed: 0x%08X%s%s\n", what.c_str(), static_cast<uint32_t>(hr),
                   retried != nullptr ? ", asked again after a failed call of " : "", retried != nullptr ? retried : "");
      std::abort();
    }
    return urls;
  }

  // Opens one file; reads it when it opened for reading and compares.
  void Open(const char16_t* member, int32_t index, bool indexed, const std::string* file) {
    std::vector<VARIANT> arguments;
    if (indexed) arguments.push_back(standin::variant::Integer(index));
    const bool reading = data_.ConsumeIntegralInRange<int>(0, 4) != 0;
    arguments.push_back(standin::variant::Integer(reading ? 1 : data_.ConsumeIntegralInRange<int32_t>(-1, 4)));
    const std::u16string callerEncoding = Wide(data_.ConsumeBool() ? std::string() : Encoding());
    const int opensBefore = standin::StreamCountsOf(client_.host()).opens;
    arguments.push_back(standin::variant::Text(callerEncoding.c_str()));
    VARIANT stream;
    VariantInit(&stream);
    // The host records the open (its records are bounded), for what the
    // stream was handed.
    client_.host().SetRecording(true);
    HRESULT hr = 0;
    const char* failed = nullptr;  // the operation whose failed call the open met
    {
      const Failure failure(client_.host(), FailedOperation());
      hr = client_.Invoke(entry_->compRef, 0, member, std::move(arguments), &stream);
      if (failure.met()) failed = failure.operation();
    }
    client_.host().SetRecording(false);
    const bool handed = hr == kS_OK && stream.vt == VT_DISPATCH && stream.pdispVal != nullptr;
    const std::string what(member, member + std::char_traits<char16_t>::length(member));
    if (failed != nullptr) {
      // The file's sniff (or its stream's open) failed: so does the open,
      // which may leave the file without a charset.
      if (file != nullptr) unsniffed_.insert(*file);
      if (hr == kS_OK || handed) {
        std::fprintf(stderr, "%s(%d) answered 0x%08X%s, though a call of %s failed\n", what.c_str(), index,
                     static_cast<uint32_t>(hr), handed ? " with a stream" : "", failed);
        std::abort();
      }
      client_.Settle(&stream);
      return;
    }
    if (file == nullptr && hr == kS_OK) {
      std::fprintf(stderr, "%s(%d) opened a file the entry does not have\n", what.c_str(), index);
      std::abort();
    }
    if (file != nullptr && reading && !handed) {
      std::fprintf(stderr, "%s(%d) of %s for reading: 0x%08X\n", what.c_str(), index, file->c_str(),
                   static_cast<uint32_t>(hr));
      std::abort();
    }
    if (file != nullptr && hr == kS_OK) {
      if (standin::StreamCountsOf(client_.host()).opens != opensBefore + 1) {
        std::fprintf(stderr, "%s(%d) opened %s without one stream open\n", what.c_str(), index, file->c_str());
        std::abort();
      }
      CheckHanded(what, *file, callerEncoding);
    }
    if (handed && reading) {
      const int64_t piece = data_.ConsumeIntegralInRange<int64_t>(1, 700);
      const auto bytes = standin::ReadBinaryStream(static_cast<InterfaceInstance*>(stream.pdispVal), client_.context(), piece);
      if (!bytes || *bytes != files_[*file]) {
        std::fprintf(stderr, "%s(%d) read %zu bytes in pieces of %lld, the file %s has %zu\n", what.c_str(), index,
                     bytes ? bytes->size() : 0, static_cast<long long>(piece), file->c_str(), files_[*file].size());
        std::abort();
      }
    }
    client_.Settle(&stream);
  }

  // Whether a part is included: exactly when it names a file.
  void CheckIncluded(const char16_t* getter, bool included) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(entry_->compRef, 0, getter, {}, &r, DISPATCH_PROPERTYGET);
    const bool answered = hr == kS_OK && r.vt == VT_BOOL;
    const bool reported = answered && r.boolVal != 0;
    client_.Settle(&r);
    if (!answered || reported != included) {
      const std::string what(getter, getter + std::char_traits<char16_t>::length(getter));
      std::fprintf(stderr, "%s answered 0x%08X: %s, not %s\n", what.c_str(), static_cast<uint32_t>(hr),
                   reported ? "true" : "false", included ? "true" : "false");
      std::abort();
    }
  }

  // The encoding reported for a part: the entry's, a text of the file, one
  // the sniffer falls back on (the session's, or an EBCDIC entry's), or
  // empty; for a part of no file, empty.
  void CheckEncoding(const char16_t* getter, const std::string* file) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(entry_->compRef, 0, getter, {}, &r, DISPATCH_PROPERTYGET);
    // Compared as ASCII: a declared value of other bytes comes back as
    // whatever the session's conversion made of them (a byte the UTF-8
    // session cannot read is left out or becomes a control character, so
    // the value's printable characters are also looked for among the
    // file's).
    std::string reported;
    bool ascii = true;
    if (hr == kS_OK && r.vt == VT_BSTR && r.bstrVal != nullptr)
      for (const char16_t* c = r.bstrVal; *c != 0; ++c) {
        ascii = ascii && *c < 0x80;
        reported += static_cast<char>(*c);
      }
    client_.Settle(&r);
    if (hr != kS_OK) std::abort();
    if (file == nullptr) {
      if (!reported.empty()) {
        std::fprintf(stderr, "encoding \"%s\" of a part of no file\n", reported.c_str());
        std::abort();
      }
      return;
    }
    if (!ascii) return;
    // A file whose declaration the harness knows reports that charset,
    // once sniffed.
    if (reported.empty() && unsniffed_.count(*file) != 0) return;
    const Declared expected = Expected(*file);
    if (expected.known) {
      if (reported != expected.value) {
        std::fprintf(stderr, "encoding \"%s\" of %s, not \"%s\" (entry encoding \"%s\")\n", reported.c_str(),
                     file->c_str(), expected.value.c_str(), encoding_.c_str());
        std::abort();
      }
      return;
    }
    if (reported.empty() || Lower(reported) == Lower(encoding_)) return;
    for (const char* fallback : {session_.charset, "ebcdic1047", "open_ed-1047"})
      if (Lower(reported) == fallback) return;
    auto printable = [](const std::string& text) {
      std::string kept;
      for (char c : text)
        if (c >= 0x20 && c < 0x7F) kept += c;
      return Lower(kept);
    };
    if (Lower(files_[*file]).find(Lower(reported)) == std::string::npos &&
        printable(files_[*file]).find(printable(reported)) == std::string::npos) {
      std::fprintf(stderr, "encoding \"%s\" is neither the entry's \"%s\" nor in %s\n", reported.c_str(),
                   encoding_.c_str(), file->c_str());
      std::abort();
    }
  }

  void Run() {
    if (!Add()) {
      client_.ClosePackage(package_);
      return;
    }
    const char16_t* opens[] = {u"OpenFrame", u"OpenContents", u"OpenPage"};
    const char16_t* encodings[] = {u"FrameEncoding", u"ContentsEncoding", u"PageEncoding"};
    const char16_t* included[] = {u"FrameIncluded", u"ContentsIncluded", u"PageIncluded"};
    for (int p = 0; p < 3; ++p) {
      const std::string* file = partFiles_[p].empty() ? nullptr : &partFiles_[p];
      CheckIncluded(included[p], file != nullptr);
      Open(opens[p], 0, false, file);
      CheckEncoding(encodings[p], file);
    }
    const std::vector<std::u16string> bodies = Listed(u"ListBodyItems");
    if (bodies.size() != bodyFiles_.size()) {
      std::fprintf(stderr, "%zu body items listed of %zu\n", bodies.size(), bodyFiles_.size());
      std::abort();
    }
    std::vector<std::u16string> urls;
    for (const std::string& url : companionUrls_) urls.push_back(Wide(url));
    if (Listed(u"ListCompanions") != urls) {
      std::fprintf(stderr, "the companions are not listed as added\n");
      std::abort();
    }
    for (int round = data_.ConsumeIntegralInRange<int>(1, 3); round > 0; --round) {
      const int32_t body = data_.ConsumeIntegralInRange<int32_t>(-1, static_cast<int32_t>(bodyFiles_.size()));
      Open(u"OpenBodyItem", body, true,
           body >= 0 && body < static_cast<int32_t>(bodyFiles_.size()) ? &bodyFiles_[static_cast<size_t>(body)] : nullptr);
      const int32_t companion = data_.ConsumeIntegralInRange<int32_t>(-1, static_cast<int32_t>(companionFiles_.size()));
      Open(u"OpenCompanion", companion, true,
           companion >= 0 && companion < static_cast<int32_t>(companionFiles_.size()) &&
                   !companionFiles_[static_cast<size_t>(companion)].empty()
               ? &companionFiles_[static_cast<size_t>(companion)]
               : nullptr);
    }
    InterfaceInstanceReleaseCall(entry_, client_.context());
    client_.ClosePackage(package_);
  }

 private:
  fuzz::ComClient& client_;
  FuzzedDataProvider& data_;
  fs::path dir_;
  const SessionCase& session_;
  bool varied_;
  bool everyOperation_;
  std::string encoding_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Declared> declared_;
  std::set<std::string> unsniffed_;  // files whose sniff an open may have failed
  std::string partFiles_[3];
  std::vector<std::string> bodyFiles_;
  std::vector<std::string> companionFiles_;
  std::vector<std::string> companionUrls_;
  InterfaceInstance* package_ = nullptr;
  InterfaceInstance* entry_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const testing::TempDirectory* const scratchDirectory = fuzz::NewScratchDirectory("html");
  const fs::path& scratch = scratchDirectory->path();
  fuzz::ComClient& client = fuzz::ComClient::Shared();
  static const fuzz::ComClient::HostHoldings kept = [&] {
    // A first entry made, opened and let go: what the host caches stays.
    FuzzedDataProvider none(nullptr, 0);
    Entry(client, none, scratch, kSessionEncodings[0], false).Run();
    return client.Holdings();
  }();

  // An input that starts with 0xFE names its session encoding in its
  // second byte and varies names and file service answers (see Entry);
  // any other runs in UTF-8 as it did before those were added.
  // An input that starts with 0xFD is read as one that starts with 0xFE
  // whose failed calls are any of the file service's the path makes.
  const SessionCase* session = &kSessionEncodings[0];
  const bool everyOperation = size >= 2 && data[0] == 0xFD;
  const bool varied = size >= 2 && (data[0] == 0xFE || everyOperation);
  if (varied) {
    session = &kSessionEncodings[data[1] % std::size(kSessionEncodings)];
    data += 2;
    size -= 2;
  }
  static const char* current = kSessionEncodings[0].name;  // the first entry's
  if (session->name != current) standin::SetSessionCharset(client.host(), session->name);
  current = session->name;
  FuzzedDataProvider input(data, size);
  {
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(scratch, ignored)) fs::remove_all(file.path(), ignored);
  }
  Entry(client, input, scratch, *session, varied, everyOperation).Run();
  if (standin::StreamCountsOf(client.host()).live != 0) {
    std::fprintf(stderr, "%d streams left\n", standin::StreamCountsOf(client.host()).live);
    std::abort();
  }
  client.CheckSettled(kept);
  return 0;
}
