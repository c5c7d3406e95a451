// Fuzz target of the event document writer (WriteEventXml): an event
// record whose name, identity, priority, credentials, sender, response
// and properties (names and values) are any bytes in the session's
// character set (one of kSessionEncodings, chosen by the input).
//
// The event's name is written with each byte XML 1.0 cannot carry (a
// control character other than TAB, LF and CR, in a UTF-8 session a
// byte that is not part of a character XML carries, in an ASCII session a
// byte above 0x7F) replaced by the session's '?', and
// message 659/353 says so. The other texts go to the XML service as they
// are: the first one it cannot carry fails the write with the service's
// status (0x80FF020A), and a property name that is no XML name (its
// characters, decoded from the session's encoding, against XML 1.0's name
// productions less ':'; or "xmlns") fails it with 0x80149928, whichever
// comes first in the order the writer writes them. A failed
// write leaves no document and no buffer. Otherwise the document parses
// with libxml2 and gives back every text as written (in UTF-8), the name
// with its replacements. Once the record is freed nothing is left
// allocated or open, and the host has nothing to report. (A domain
// without a user name or password is not written.)
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/encoding.h"
#include "platform/host/extensions.h"
#include "platform/host/standin_host.h"
#include "platform/host/streams.h"
#include "publish/event_record.h"
#include "tests/events/xml_check.h"
#include "tests/fuzz/xml_text.h"

namespace {

using zor::fuzz::MendedUtf8;
using zor::fuzz::SessionCase;
using zor::fuzz::SessionToUtf8;
using zor::fuzz::XmlCarried;
using zor::fuzz::XmlPlainName;

using namespace zor;

struct Fixture {
  standin::StandInHost host;
  Fixture() {
    // The host records messages (cleared after each input): a name written
    // with replacements is said by one.
    SetModuleHost(host.host());
    xmlInitParser();
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// The session encodings the writer runs in.
constexpr SessionCase kSessionEncodings[] = {zor::fuzz::kUtf8Session, zor::fuzz::kLatin1Session,
                                             zor::fuzz::kAsciiSession, zor::fuzz::kCp037Session,
                                             zor::fuzz::kCp1047Session};

// The current date-time the host gives, as the DATETIME format writes it
// at width 19 without its leading blank: DDMMMYYYY:HH:MM:SS, from seconds
// since 1960-01-01.
std::string DateTimeText(int64_t seconds) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const int64_t rest = seconds - days * 86400;
  const year_month_day date{sys_days{year{1960} / January / 1} + std::chrono::days{days}};
  char text[32];
  std::snprintf(text, sizeof text, "%02u%s%04d:%02d:%02d:%02d", static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

// The type attribute of the Response element a response request gives:
// "result" and "ack" for the two single requests, none for any other.
const char* ResponseType(uint32_t response) {
  if (response == kResponseResult) return "result";
  if (response == kResponseAck) return "ack";
  return nullptr;
}

char* Copy(HostAllocator* pool, const std::string& text, int64_t extra) {
  auto* p = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(text.size()) + extra, 0));
  std::memcpy(p, text.data(), text.size());
  if (extra != 0) p[text.size()] = 0;
  return p;
}

void Set(HostAllocator* pool, char** field, int32_t* length, const std::string& text) {
  if (text.empty()) return;
  *field = Copy(pool, text, 0);
  *length = static_cast<int32_t>(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  const SessionCase& session =
      kSessionEncodings[input.ConsumeIntegralInRange<size_t>(0, std::size(kSessionEncodings) - 1)];
  standin::SetSessionCharset(f.host, session.name);
  // The current date-time, whole seconds from 1582 to 9999 (the years the
  // format writes).
  const int64_t sentAt = input.ConsumeIntegralInRange<int64_t>(-11928470400LL, 253402300799LL - 3 * 86400);
  const uint32_t responses[] = {0, kResponseResult, kResponseAck, kResponseResult | kResponseAck};
  const int pick = input.ConsumeIntegralInRange<int>(0, 4);
  const uint32_t response = pick < 4 ? responses[pick] : input.ConsumeIntegral<uint32_t>();
  const int propertyCount = input.ConsumeIntegralInRange<int>(0, 4);
  auto text = [&](size_t most) { return input.ConsumeRandomLengthString(most); };
  const std::string name = text(64);
  const std::string identity = text(64);
  const std::string priority = text(16);
  const std::string user = text(32);
  const std::string password = text(32);
  const std::string domain = text(32);
  const std::string sentFrom = text(64);
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (int i = 0; i < propertyCount; i++) {
    // Property texts are NUL-terminated: a NUL ends them.
    std::string n = text(24);
    std::string v = text(64);
    names.push_back(n.substr(0, n.find('\0')));
    values.push_back(v.substr(0, v.find('\0')));
  }

  HostAllocator* pool = f.host.hostAllocator().get();
  auto* record = static_cast<EventRecord*>(HostAllocate(pool, sizeof(EventRecord), 2));
  Set(pool, &record->name, &record->nameLength, name);
  Set(pool, &record->identity, &record->identityLength, identity);
  Set(pool, &record->priority, &record->priorityLength, priority);
  Set(pool, &record->user, &record->userLength, user);
  Set(pool, &record->password, &record->passwordLength, password);
  Set(pool, &record->domain, &record->domainLength, domain);
  Set(pool, &record->sentFrom, &record->sentFromLength, sentFrom);
  record->response = response;
  if (propertyCount > 0) {
    record->propertyNames = static_cast<char**>(HostAllocate(pool, propertyCount * 8, 2));
    record->propertyValues = static_cast<char**>(HostAllocate(pool, propertyCount * 8, 2));
    record->propertyCount = propertyCount;
    for (int i = 0; i < propertyCount; i++) {
      // An empty text is a missing one (a null entry).
      if (!names[i].empty()) record->propertyNames[i] = Copy(pool, names[i], 1);
      if (!values[i].empty()) record->propertyValues[i] = Copy(pool, values[i], 1);
    }
  }

  // The outcome, in the order the writer writes the texts after the name:
  // 0, a text XML cannot carry, or a property name XML cannot take.
  enum Outcome { kWritten, kBadText, kBadName } expected = kWritten;
  auto writes = [&](const std::string& t) {
    if (expected == kWritten && !XmlCarried(t, session)) expected = kBadText;
  };
  writes(identity);
  writes(priority);
  if (!user.empty() || !password.empty()) {
    writes(user);
    writes(password);
    writes(domain);
  }
  writes(sentFrom);
  for (int i = 0; i < propertyCount && expected == kWritten; i++) {
    if (!XmlPlainName(names[i], session)) expected = kBadName;
    writes(values[i]);
  }

  f.host.ClearMessages();
  standin::SetDateTimeNow(f.host, static_cast<double>(sentAt));
  const StatusCode status = WriteEventXml(record, pool);
  if (expected == kBadName) {
    // The writer decides a name on its characters, before the XML service
    // sees it.
    if (status != kStatusBadXmlName) {
      std::fprintf(stderr, "a property name XML cannot take gives %08x\n", status);
      std::abort();
    }
  } else if (expected == kBadText) {
    if (status != standin::kStatusXmlBadText) {
      std::fprintf(stderr, "a text XML cannot carry gives %08x\n", status);
      std::abort();
    }
  } else if (status != kStatusOk) {
    std::fprintf(stderr, "the write failed with %08x\n", status);
    std::abort();
  } else {
    const std::string written(reinterpret_cast<const char*>(record->stream->data),
                              static_cast<size_t>(record->streamBytes));
    // The buffer the record gets after the document: 32768 zero bytes.
    if (record->bufferSize != 32768 || record->buffer == nullptr ||
        record->buffer[0] != 0 ||
        std::memcmp(record->buffer, record->buffer + 1, 32767) != 0) {
      std::fprintf(stderr, "the record's buffer is not 32768 zero bytes\n");
      std::abort();
    }
    testing::XmlCheck x(written);
    if (!x.parsed()) {
      std::fprintf(stderr, "the written document does not parse:\n%s\n", written.c_str());
      std::abort();
    }
    // Each text is compared in UTF-8: the session's texts as the document
    // gives them back.
    auto expect = [&](const std::string& expression, const std::string& utf8) {
      const std::string got = x.Text(expression);
      if (got != utf8) {
        std::fprintf(stderr, "%s gives \"%s\", not \"%s\", in\n%s\n", expression.c_str(), got.c_str(), utf8.c_str(),
                     written.c_str());
        std::abort();
      }
    };
    auto text = [&](const std::string& bytes) { return SessionToUtf8(bytes, session); };
    // The root, its prefix and namespace; the header's elements in their
    // order, each written exactly when its text (or request) is set.
    expect("name(/*)", "zor-event:Event");
    const std::string uri = x.Text("namespace-uri(/*)");
    const std::string uriEnd = "/xml/namespace/services.events-1.1";
    if (uri.size() < uriEnd.size() || uri.compare(uri.size() - uriEnd.size(), uriEnd.size(), uriEnd) != 0) {
      std::fprintf(stderr, "the event namespace is \"%s\"\n", uri.c_str());
      std::abort();
    }
    std::string order = "Header Body";
    expect("normalize-space(concat(local-name(/e:Event/*[1]), ' ', local-name(/e:Event/*[2]), ' ', "
           "local-name(/e:Event/*[3])))",
           order);
    order = "Version SentAt";
    if (!identity.empty()) order += " Identity";
    if (!priority.empty()) order += " Priority";
    if (!user.empty() || !password.empty()) order += " Credentials";
    if (!sentFrom.empty()) order += " SentFrom";
    if (response != 0) order += " Response";
    if (propertyCount > 0) order += " Properties";
    std::string writtenOrder;
    for (int i = 1; i <= static_cast<int>(x.Number("count(/e:Event/e:Header/*)")); ++i)
      writtenOrder += (i > 1 ? " " : "") + x.Text("local-name(/e:Event/e:Header/*[" + std::to_string(i) + "])");
    if (writtenOrder != order || x.Number("count(/e:Event/e:Header/e:*)") != x.Number("count(/e:Event/e:Header/*)")) {
      std::fprintf(stderr, "the header holds \"%s\", not \"%s\", in\n%s\n", writtenOrder.c_str(), order.c_str(),
                   written.c_str());
      std::abort();
    }
    expect("/e:Event/e:Header/e:Version", "1.0");
    expect("/e:Event/e:Header/e:SentAt", DateTimeText(sentAt));
    expect("count(/e:Event/e:Body/node())", "0");
    // Response: empty, its type attribute only for a single request.
    const char* type = ResponseType(response);
    expect("count(/e:Event/e:Header/e:Response/node())", "0");
    expect("count(/e:Event/e:Header/e:Response/@*)", type != nullptr ? "1" : "0");
    expect("/e:Event/e:Header/e:Response/@e:type", type != nullptr ? type : "");
    expect("/e:Event/@e:name", MendedUtf8(name, session));
    expect("/e:Event/e:Header/e:Identity", text(identity));
    expect("/e:Event/e:Header/e:Priority", text(priority));
    expect("/e:Event/e:Header/e:Credentials/@e:name", text(user));
    expect("/e:Event/e:Header/e:Credentials/@e:password", text(password));
    // A domain goes with a user name or a password; alone it is left out.
    expect("/e:Event/e:Header/e:Credentials/@e:domain", user.empty() && password.empty() ? "" : text(domain));
    expect("/e:Event/e:Header/e:SentFrom", text(sentFrom));
    // Credentials: an attribute for each text set, no other.
    const int credentials = (user.empty() ? 0 : 1) + (password.empty() ? 0 : 1) +
                            (!domain.empty() && (!user.empty() || !password.empty()) ? 1 : 0);
    expect("count(/e:Event/e:Header/e:Credentials/@*)", std::to_string(credentials));
    expect("count(/e:Event/@*)", "1");
    expect("count(/e:Event/e:Header/e:Properties/*)", std::to_string(propertyCount));
    for (int i = 0; i < propertyCount; i++) {
      const std::string at = "/e:Event/e:Header/e:Properties/*[" + std::to_string(i + 1) + "]";
      expect("local-name(" + at + ")", text(names[i]));
      expect("namespace-uri(" + at + ")", "");
      expect(at, text(values[i]));
    }
  }
  // A failed write leaves no document behind.
  if (status != kStatusOk && (record->buffer != nullptr || record->stream != nullptr)) std::abort();
  // The name is written first, whatever follows; a replacement in it is
  // said by one message naming the attribute.
  size_t replaced = 0;
  for (const standin::HostMessage& m : f.host.Messages()) replaced += m.number == 353 ? 1 : 0;
  if (replaced != (XmlCarried(name, session) ? 0u : 1u)) {
    std::fprintf(stderr, "%zu messages of a replaced name\n", replaced);
    std::abort();
  }
  EventRecordFree(pool, record);
  if (f.host.hostAllocator().liveBlocks() != 0 || f.host.taskAllocator().liveBlocks() != 0) std::abort();
  if (standin::OpenExtensionObjects(f.host) != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
