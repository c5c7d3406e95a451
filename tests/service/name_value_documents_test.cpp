// The package description a subscriber publish sends in its event, for
// packages and entries whose name/value lists hold many pairs, through
// pubsvc and pubobj loaded by name: names repeated (the pair the writer
// keeps, a message for each value it drops), lists of values, names
// without a value, names XML cannot take, values with a character XML
// cannot carry, names that differ only in case, names beyond ASCII. The
// event document and the messages of the publish are compared byte for
// byte with the documents kept beside this file
// (tests/service/name_value_documents): the event is the same in every
// session, the messages are the session's texts.
//
// Where the documents are meant to change, setting
// ZOR_WRITE_NAME_VALUE_DOCUMENTS=1 writes them afresh instead of comparing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/value_array.h"
#include "platform/host/encoding.h"
#include "platform/host/streams.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// A fixed moment, so that the event's SentAt is the same on every run.
constexpr double kSentAt = 2000000000.0;

const SessionCharset kDocumentSessions[] = {{"Utf8", "UTF-8"}, {"Latin1", "ISO-8859-1"}, {"Cp037", "CP037"}};

// A name/value text of `count` pairs (UTF-8) whose names start with
// `prefix`; the pairs take turns at eight kinds.
std::string PairsText(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i != 0) text += ' ';
    switch (i % 8) {
      case 0: text += prefix + "n" + n + "=v" + n; break;                          // a name of its own
      case 1: text += prefix + "rep" + std::to_string(i % 5) + "=(a" + n + ", b" + n + ")"; break;
      case 2: text += prefix + "flag" + std::to_string(i % 3); break;              // no value
      case 3: text += i % 16 == 3 ? prefix + "q" + n + "='x " + n + "'" : prefix + "e" + n + "=''"; break;
      case 4: text += (i / 8) % 2 == 0 ? prefix + "Case=u" + n : prefix + "case=l" + n; break;
      case 5: text += "1bad" + std::to_string((i / 8) % 2) + "=w" + n; break;           // no XML name
      case 6: text += prefix + "ctl" + std::to_string((i / 8) % 3) + "='c\x01" + n + "'"; break;
      case 7: text += prefix + "caf\xC3\xA9" + std::to_string(i % 3) + "=\xC3\xA9" + n; break;
    }
  }
  return text + " xmlns=z " + prefix + "n0=last";
}

// Bytes as a line of text: printable ASCII as it is, every other byte as
// \xNN.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NameValueDocumentsTest : public ServiceModuleTest, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  std::string S(const std::string& utf8) { return TextInCharset(utf8, GetParam().charset); }
  void* Create(const std::string& description, const std::string& nameValues) {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, S(description).c_str(), S(nameValues).c_str(),
                      static_cast<ValueArray*>(nullptr), &package),
              0u);
    return package;
  }
  // Compares the bytes with the kept document of that name, or keeps them.
  void Compare(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(ZOR_NAME_VALUE_DOCUMENTS) + "/" + name;
    const char* write = std::getenv("ZOR_WRITE_NAME_VALUE_DOCUMENTS");
    if (write != nullptr && std::strcmp(write, "1") == 0) {
      std::ofstream(path, std::ios::binary) << bytes;
      return;
    }
    const std::string kept = ReadBytes(path);
    ASSERT_FALSE(kept.empty()) << path;
    if (kept == bytes) return;
    size_t at = 0;
    while (at < kept.size() && at < bytes.size() && kept[at] == bytes[at]) ++at;
    const size_t from = at > 60 ? at - 60 : 0;
    ADD_FAILURE() << path << " differs at byte " << at << " of " << kept.size() << " (now " << bytes.size()
                  << ")\n kept: " << Escaped(kept.substr(from, 160)) << "\n  now: " << Escaped(bytes.substr(from, 160));
  }
};

TEST_P(NameValueDocumentsTest, ManyPairsAreWrittenAsTheyWere) {
  standin::SetSessionCharset(host(), GetParam().charset);
  standin::SetDateTimeNow(host(), kSentAt);
  OneQueueSubscriber([this](const std::string& text) { return S(text); });

  void* package = Create("many pairs", PairsText("p", 240));
  ASSERT_NE(package, nullptr);
  void* entry = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddReferenceEntry, S("a reference").c_str(), S(PairsText("r", 200)).c_str(),
                 S("URL").c_str(), S("http://example.com/r").c_str(), &entry),
            0u);
  Release(entry);
  void* inner = Create("nested", PairsText("i", 40));
  ASSERT_NE(inner, nullptr);
  void* nested = nullptr;
  ASSERT_EQ(Call(PackageOf(package), rp::kAddEntry, inner, &nested), 0u);
  Release(nested);

  host().ClearMessages();
  ValueArray* destinations = List({S("C1")});
  EXPECT_EQ(Call(PackageOf(package), rp::kPublish, S("TO_SUBSCRIBERS").c_str(), static_cast<ValueArray*>(nullptr),
                 destinations),
            0u);
  DestroyArray(destinations, 1);

  auto events = Calls("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  Compare("event.xml", events[0].document);
  std::string messages;
  for (const standin::HostMessage& m : host().Messages()) {
    messages += std::to_string(m.set) + "/" + std::to_string(m.number);
    for (const std::string& arg : m.args) messages += " " + Escaped(arg);
    messages += "\n";
  }
  Compare(std::string(GetParam().label) + ".messages.txt", messages);
  Release(inner);
  Release(package);
}

INSTANTIATE_TEST_SUITE_P(Sessions, NameValueDocumentsTest, ::testing::ValuesIn(kDocumentSessions), SessionLabel());

}  // namespace
}  // namespace zor::testing
