// The data-set writer: reads a data set through the host's data-set
// services and writes it as delimited text through three callbacks.
#include <cstring>

#include "frame/data_set.h"
#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/message_types.h"
#include "publish/csv_conversion.h"
#include "frame/session_characters.h"
#include "frame/text.h"

namespace zor {
namespace {

constexpr int64_t kLineSlack = 256;
constexpr uint32_t kMessageVariableLeftOut = 351;
constexpr uint32_t kMessageValueCut = 352;
// formatted_ flags: written through its format; a cut value already noted.
constexpr uint8_t kViaFormat = 0x01;
constexpr uint8_t kCutNoted = 0x02;
// Room for kqDoubleFormat (sign and up to 309 digits), the full stop and
// 32 fraction digits, and for the 12 characters of the number formatter.
constexpr int kNumberScratch = 400;

// The characters the writer adds to a line (separators, quotes, blank
// fill, the digits and letters of numbers) are the session's
// (SessionCharacters): the line is transcoded from the session encoding as
// a whole, so none of them may be taken as ASCII in a session whose
// encoding is not ASCII based.

// A field must be quoted when it holds the separator or a double quote; a
// CR or LF would split the row, so they are quoted too.
bool NeedsQuotes(const char* text, int64_t length, char separator, const SessionCharacters& c) {
  const char quote = c['"'], cr = c['\r'], lf = c['\n'];
  for (int64_t i = 0; i < length; i++) {
    char b = text[i];
    if (b == separator || b == quote || b == cr || b == lf) return true;
  }
  return false;
}

// Number of bytes up to the last non-blank one.
int64_t SignificantLength(const char* text, int64_t length, char blank) {
  while (length > 0 && text[length - 1] == blank) length--;
  return length;
}

// Bytes at the end of a UTF-8 text that begin a character they do not
// complete (0 when the text ends on a character boundary).
int64_t IncompleteUtf8Tail(const char* text, int64_t length) {
  int64_t start = length;
  int continuations = 0;
  while (start > 0 && continuations < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    start--;
    continuations++;
  }
  if (start == 0) return 0;
  auto lead = static_cast<unsigned char>(text[start - 1]);
  // Only C2 to F4 begin a character; any other byte is no part of one.
  int size = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  if (size == 1 || continuations + 1 >= size) return 0;
  return continuations + 1;
}

// The line under construction. Bytes past the length are blanks, so a
// field is padded by moving the length over them.
class LineBuffer {
 public:
  LineBuffer(HostAllocator* pool, const SessionCharacters& chars) : pool_(pool), chars_(chars) {}
  StatusCode Allocate(int64_t capacity) {
    data_ = static_cast<char*>(HostAllocate(pool_, capacity, 0));
    if (data_ == nullptr) return kStatusNoMemory;
    capacity_ = capacity;
    Clear();
    return kStatusOk;
  }
  void Release() {
    if (data_ != nullptr) HostFree(pool_, data_, capacity_);
    data_ = nullptr;
  }
  void Clear() {
    std::memset(data_, chars_[' '], static_cast<size_t>(capacity_));
    length_ = 0;
  }
  // Makes room for `more` bytes past the length: the buffer grows by what
  // is missing plus 256, the new part blank.
  StatusCode Reserve(int64_t more) {
    if (length_ + more <= capacity_) return kStatusOk;
    int64_t grown = capacity_ + more + kLineSlack;
    void* moved = nullptr;
    StatusCode s = kqPoolRealloc(pool_, data_, capacity_, &moved, grown, 0);
    if (s != kStatusOk) return s;
    data_ = static_cast<char*>(moved);
    std::memset(data_ + capacity_, chars_[' '], static_cast<size_t>(grown - capacity_));
    capacity_ = grown;
    return kStatusOk;
  }
  StatusCode Append(const char* bytes, int64_t count) {
    if (count <= 0) return kStatusOk;
    if (StatusCode s = Reserve(count); s != kStatusOk) return s;
    std::memcpy(data_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
    return kStatusOk;
  }
  StatusCode AppendByte(char c) { return Append(&c, 1); }
  // Blanks up to a field's width.
  StatusCode Pad(int64_t count) {
    if (count <= 0) return kStatusOk;
    if (StatusCode s = Reserve(count); s != kStatusOk) return s;
    length_ += count;
    return kStatusOk;
  }
  // The text between double quotes; with `doubling`, each double quote in
  // it is written twice.
  StatusCode AppendQuoted(const char* text, int64_t length, bool doubling) {
    const char quote = chars_['"'];
    int64_t quotes = 0;
    if (doubling)
      for (int64_t i = 0; i < length; i++) quotes += text[i] == quote ? 1 : 0;
    if (StatusCode s = Reserve(length + quotes + 2); s != kStatusOk) return s;
    data_[length_++] = quote;
    for (int64_t i = 0; i < length; i++) {
      data_[length_++] = text[i];
      if (doubling && text[i] == quote) data_[length_++] = quote;
    }
    data_[length_++] = quote;
    return kStatusOk;
  }
  // A name or label: quoted (quotes doubled) when it must be, else as it stands.
  StatusCode AppendHeading(const char* text, int64_t length, char separator) {
    if (NeedsQuotes(text, length, separator, chars_)) return AppendQuoted(text, length, true);
    return Append(text, length);
  }
  char* data() const { return data_; }
  int64_t length() const { return length_; }
  int64_t capacity() const { return capacity_; }

 private:
  HostAllocator* pool_;
  const SessionCharacters& chars_;
  char* data_ = nullptr;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
};

class CsvWriter {
 public:
  CsvWriter(void* fileScope, char separator, uint32_t flags, void* context, CsvWriteFn write, HostAllocator* pool)
      : fileScope_(fileScope),
        separator_(separator),
        flags_(flags),
        context_(context),
        write_(write),
        pool_(pool),
        line_(pool, chars_) {}

  // Takes the session's characters; the default separator is its comma.
  StatusCode Prepare() {
    sessionId_ = ModuleHost()->sessionEncoding->encodingId;
    StatusCode s = chars_.Load(sessionId_);
    if (s != kStatusOk) return s;
    if (separator_ == 0) separator_ = chars_[','];
    return kStatusOk;
  }

  StatusCode Open(const char* library, const void* member, const char* options) {
    DataSetOpenRequest request{};
    if (options != nullptr) {
      StatusCode s = kqDataSetNameParse(1, options, &request, 1);
      if (StatusFailed(s)) return s;
    }
    std::memcpy(request.library, library, sizeof request.library);
    std::memcpy(&request.member, member, sizeof request.member);
    request.openMode = kDataSetOpenSequential;
    request.openLimit = -1;
    request.openCount = 1;
    StatusCode s = kqDataSetOpen(&handle_, &request);
    if (StatusFailed(s)) {
      handle_ = nullptr;
      return s;
    }
    return handle_ != nullptr ? kStatusOk : kStatusNoMemory;
  }

  // Reads the descriptors, drops the variables that are not to be written
  // and sizes the line and value buffers.
  StatusCode Measure() {
    StatusCode s = kqDataSetVariableCount(handle_, &count_);
    if (StatusFailed(s)) return s;
    if (count_ < 0) count_ = 0;
    if (count_ > 0) {
      variables_ = static_cast<VariableDescriptor**>(HostAllocate(pool_, DescriptorBytes(), 2));
      if (variables_ == nullptr) return kStatusNoMemory;
      formatted_ = static_cast<uint8_t*>(HostAllocate(pool_, count_, 2));
      if (formatted_ == nullptr) return kStatusNoMemory;
    }
    int64_t names = 2, labels = 2, widths = 2;
    for (int32_t number = 1; number <= count_; number++) {
      VariableDescriptor* d = nullptr;
      s = kqVariableInfoGet(handle_, number, &d);
      if (StatusFailed(s)) return s;
      if (d == nullptr) return kStatusNoMemory;
      // A descriptor given with the note is written like the others; it
      // is measured too, so that the buffers hold its values, but the host
      // is not asked whether it can be written.
      bool unmeasured = StatusEquals(s, kStatusVariableUnmeasured);
      if (!unmeasured && (d->flags & kVariableNotWritten) != 0) {
        kqMessageIssue(kModuleMessageSet, kMessageVariableLeftOut, d->nameLength, d->name);
        continue;
      }
      if (!unmeasured) {
        int32_t asked = number;
        s = HostFamily39Slot3(handle_, 70, &asked, 1);
        if (s != kStatusOk) return s;
      }
      variables_[number - 1] = d;
      formatted_[number - 1] = (d->hasFormat != 0 || d->hasFormat2 != 0) ? kViaFormat : 0;
      int64_t width = FieldWidth(number);
      names += d->nameLength > 0 ? d->nameLength : 0;
      labels += d->labelLength > 0 ? d->labelLength : 0;
      widths += width;
      if (width > valueCapacity_) valueCapacity_ = width;
    }
    int64_t widest = names > labels ? names : labels;
    if (widths > widest) widest = widths;
    s = line_.Allocate(widest + (count_ > 0 ? count_ - 1 : 0) + kLineSlack);
    if (s != kStatusOk) return s;
    if (valueCapacity_ > 0) {
      value_ = static_cast<char*>(HostAllocate(pool_, valueCapacity_, 2));
      if (value_ == nullptr) return kStatusNoMemory;
    }
    return kStatusOk;
  }

  StatusCode WriteHeadings() {
    if ((flags_ & kCsvNoVariables) == 0) {
      line_.Clear();
      for (int32_t number = 1; number <= count_; number++) {
        VariableDescriptor* d = variables_[number - 1];
        if (d == nullptr) continue;
        if (StatusCode s = Separate(); s != kStatusOk) return s;
        if (StatusCode s = line_.AppendHeading(d->name, d->nameLength, separator_); s != kStatusOk) return s;
      }
      if (StatusCode s = EmitLine(); s != kStatusOk) return s;
    }
    if ((flags_ & kCsvNoLabels) == 0) {
      line_.Clear();
      for (int32_t number = 1; number <= count_; number++) {
        VariableDescriptor* d = variables_[number - 1];
        if (d == nullptr) continue;
        if (StatusCode s = Separate(); s != kStatusOk) return s;
        if (d->labelLength > 0) {
          if (StatusCode s = line_.AppendHeading(d->label, d->labelLength, separator_); s != kStatusOk) return s;
        }
      }
      if (StatusCode s = EmitLine(); s != kStatusOk) return s;
    }
    return kStatusOk;
  }

  StatusCode WriteObservations() {
    for (;;) {
      line_.Clear();
      DataSetReadCursor cursor{handle_, kDataSetReadFlags, kDataSetReadKind, nullptr};
      StatusCode s = handle_->ops->read(&cursor);
      handle_->readStatus = s;
      if (s != kStatusOk || (handle_->readFlags & kDataSetReadChecked) != 0) {
        s = HostFamily48Slot39(&cursor, s, 1);
        if ((s & kStatusCompareMask) == kStatusEndOfData) return kStatusOk;
        if (StatusFailed(s)) return s;
      }
      handle_->observations++;
      handle_->record = cursor.record;
      firstField_ = true;
      for (int32_t number = 1; number <= count_; number++) {
        if (variables_[number - 1] == nullptr) continue;
        if (StatusCode f = Separate(); f != kStatusOk) return f;
        if (StatusCode f = WriteField(number); f != kStatusOk) return f;
      }
      if (StatusCode f = EmitLine(); f != kStatusOk) return f;
    }
  }

  void Finish() {
    if (handle_ != nullptr) kqDataSetClose(handle_, 0);
    handle_ = nullptr;
    if (variables_ != nullptr) HostFree(pool_, variables_, DescriptorBytes());
    if (formatted_ != nullptr) HostFree(pool_, formatted_, count_);
    line_.Release();
    if (value_ != nullptr) HostFree(pool_, value_, valueCapacity_);
    if (target_ != nullptr) HostFree(pool_, target_, targetCapacity_);
  }

 private:
  int64_t DescriptorBytes() const { return static_cast<int64_t>(count_) * 8; }

  int64_t FieldWidth(int32_t number) const {
    const VariableDescriptor* d = variables_[number - 1];
    int64_t width = d->formatWidth;
    if (width == 0) {
      if (d->type == kVariableNumeric)
        width = (flags_ & kCsvExtended) != 0 ? 65 : 12;
      else
        width = d->length;
    }
    return width > 0 ? width : 0;
  }

  // The separator before every field of a line but its first.
  StatusCode Separate() {
    if (firstField_) {
      firstField_ = false;
      return kStatusOk;
    }
    return line_.AppendByte(separator_);
  }

  StatusCode WriteField(int32_t number) {
    const VariableDescriptor* d = variables_[number - 1];
    int64_t width = FieldWidth(number);
    if ((formatted_[number - 1] & kViaFormat) != 0 || d->type != kVariableNumeric) {
      bool viaFormat = (formatted_[number - 1] & kViaFormat) != 0;
      int32_t w = static_cast<int32_t>(width);
      StatusCode s = viaFormat ? kqVariableFormattedGet(handle_, number, w, value_)
                               : kqVariableTextGet(handle_, number, w, value_);
      if (StatusFailed(s)) return s;
      if (sessionId_ == kEncodingUtf8) DropCutCharacter(number, width);
      const char blank = chars_[' '];
      int64_t significant = separator_ == blank ? width : SignificantLength(value_, width, blank);
      if (!NeedsQuotes(value_, significant, separator_, chars_)) {
        if (s = line_.Append(value_, significant); s != kStatusOk) return s;
        return line_.Pad(width - significant);
      }
      if (viaFormat) {
        if (s = line_.AppendQuoted(value_, significant, true); s != kStatusOk) return s;
        return line_.Pad(width - significant);
      }
      return line_.AppendQuoted(value_, width, true);
    }
    return WriteNumber(number);
  }

  // A fixed-width value can end in part of a UTF-8 character, which no
  // transcoding accepts: the part is blanked, as if the value ended before
  // it, and a note names the variable (once per conversion).
  void DropCutCharacter(int32_t number, int64_t width) {
    const char blank = chars_[' '];
    int64_t significant = SignificantLength(value_, width, blank);
    int64_t cut = IncompleteUtf8Tail(value_, significant);
    if (cut == 0) return;
    std::memset(value_ + significant - cut, blank, static_cast<size_t>(cut));
    if ((formatted_[number - 1] & kCutNoted) != 0) return;
    formatted_[number - 1] |= kCutNoted;
    const VariableDescriptor* d = variables_[number - 1];
    kqMessageIssue(kModuleMessageSet, kMessageValueCut, d->nameLength, d->name);
  }

  // The session's form of number text, which the formatters give in ASCII.
  void ToSession(char* text, int64_t length) const {
    for (int64_t i = 0; i < length; i++)
      if (static_cast<unsigned char>(text[i]) < 0x80) text[i] = chars_[text[i]];
  }

  // A numeric variable without format: never padded.
  StatusCode WriteNumber(int32_t number) {
    double value = 0;
    StatusCode s = kqVariableNumberGet(handle_, number, &value);
    if (StatusFailed(s)) return s;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (((bits >> 52) & 0x7FF) == 0x7FF) return WriteMissing(bits);
    if (value == 0) {
      const char zero = chars_['0'];
      return AppendNumberText(&zero, 1);
    }
    char scratch[kNumberScratch];
    const char* text = scratch;
    int64_t length = 0;
    if ((flags_ & kCsvExtended) != 0) {
      int32_t whole = kqDoubleFormat(value, scratch);
      if (whole < 0) whole = 0;
      if (whole > kNumberScratch - 34) whole = kNumberScratch - 34;
      int32_t digits = 0;
      s = kqIntegerFormat(value, 32, &digits, scratch + whole + 1);
      if (StatusFailed(s)) return s;
      if (digits > 32) digits = 32;
      length = whole;
      if (digits > 0) {
        scratch[whole] = '.';
        length = whole + 1 + digits;
      }
    } else {
      NumberFormatRequest request{};
      request.kind = kNumberFormatBest12;
      request.value = value;
      request.buffer = scratch;
      request.fileScope = fileScope_;
      s = HostFamily39Slot185(&request);
      if (StatusFailed(s)) return s;
      text = request.text != nullptr ? request.text : scratch;
      length = request.width > 0 ? request.width : 0;
      // The formatter's text is ASCII (ToSession below makes it the session's).
      while (length > 0 && text[0] == kAsciiBlank) {
        text++;
        length--;
      }
      length = SignificantLength(text, length, kAsciiBlank);
    }
    if (text != scratch) {
      // The formatter's own buffer: copied so that it can be transcoded.
      if (length > kNumberScratch) length = kNumberScratch;
      std::memmove(scratch, text, static_cast<size_t>(length));
      text = scratch;
    }
    ToSession(scratch, length);
    return AppendNumberText(text, length);
  }

  // A number's text, quoted when it holds the separator (a full stop, a
  // digit, an underscore or a letter can be one), so that the row keeps
  // one field per variable.
  StatusCode AppendNumberText(const char* text, int64_t length) {
    if (std::memchr(text, separator_, static_cast<size_t>(length)) != nullptr)
      return line_.AppendQuoted(text, length, false);
    return line_.Append(text, length);
  }

  // A missing value: a full stop, then for the special ones an underscore
  // or a letter A to Z. Its kind is the complement of bits 40 to 47; a kind
  // outside that set is written as the ordinary missing value.
  StatusCode WriteMissing(uint64_t bits) {
    uint8_t kind = static_cast<uint8_t>(~(bits >> 40) & 0xFF);
    char text[2] = {chars_['.'], 0};
    int64_t length = 1;
    if (kind == 0x2D) {
      text[1] = chars_['_'];
      length = 2;
    } else if (kind >= 'A' && kind <= 'Z') {
      text[1] = chars_[static_cast<char>(kind)];
      length = 2;
    }
    return AppendNumberText(text, length);
  }

  // Transcodes the line into UTF-8, ends it with CR LF and hands it to the
  // write callback.
  StatusCode EmitLine() {
    int64_t needed = line_.capacity();
    if (StatusCode s = EnsureTarget(needed); s != kStatusOk) return s;
    const uint32_t sessionId = sessionId_;
    for (;;) {
      int64_t written = targetCapacity_;
      needed = 0;
      StatusCode s =
          kqTranscode(line_.data(), line_.length(), sessionId, target_, &written, kEncodingUtf8, &needed);
      if (s == kStatusTranscodeNeedsRoom) {
        if (needed <= targetCapacity_) return s;
        if (StatusCode g = EnsureTarget(needed); g != kStatusOk) return g;
        continue;
      }
      if (s != kStatusOk) return s;
      line_.Clear();
      if (s = line_.Append(target_, written); s != kStatusOk) return s;
      if (s = line_.Append("\r\n", 2); s != kStatusOk) return s;
      s = write_(line_.data(), line_.length(), context_);
      line_.Clear();
      firstField_ = true;
      return s;
    }
  }

  // The transcoding target, at least `size` bytes; kept for the next line.
  StatusCode EnsureTarget(int64_t size) {
    if (target_ != nullptr && targetCapacity_ >= size) return kStatusOk;
    if (target_ != nullptr) HostFree(pool_, target_, targetCapacity_);
    target_ = static_cast<char*>(HostAllocate(pool_, size, 0));
    targetCapacity_ = target_ != nullptr ? size : 0;
    return target_ != nullptr ? kStatusOk : kStatusNoMemory;
  }

  void* fileScope_;
  char separator_;
  uint32_t flags_;
  void* context_;
  CsvWriteFn write_;
  HostAllocator* pool_;
  SessionCharacters chars_;
  uint32_t sessionId_ = kEncodingUtf8;
  DataSetHandle* handle_ = nullptr;
  int32_t count_ = 0;
  VariableDescriptor** variables_ = nullptr;
  uint8_t* formatted_ = nullptr;
  LineBuffer line_;
  char* value_ = nullptr;
  int64_t valueCapacity_ = 0;
  char* target_ = nullptr;
  int64_t targetCapacity_ = 0;
  bool firstField_ = true;
};

}  // namespace

StatusCode WriteDataSetCsv(void* fileScope, const char* library, const void* member, const char* options,
                           char separator, uint32_t csvFlags, void* context, CsvOpenFn open, CsvWriteFn write,
                           CsvCloseFn close, HostAllocator* pool) {
  CsvWriter writer(fileScope, separator, csvFlags, context, write, pool);
  StatusCode s = open(context);
  if (!StatusFailed(s)) s = writer.Prepare();
  if (!StatusFailed(s)) s = writer.Open(library, member, options);
  if (s == kStatusOk) s = writer.Measure();
  if (s == kStatusOk) s = writer.WriteHeadings();
  if (s == kStatusOk) s = writer.WriteObservations();
  // A failed close may have lost the last lines: the text is incomplete.
  StatusCode closed = close(context);
  if (!StatusFailed(s) && StatusFailed(closed)) s = closed;
  writer.Finish();
  return s;
}

}  // namespace zor
