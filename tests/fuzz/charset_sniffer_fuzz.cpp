// Fuzz target of the charset sniffer over files, through the stand-in
// host's file and encoding services. The first byte chooses a record
// length for the reads (0: the file's own), the second the session's
// encoding and one more entry encoding text; the rest is the file, taken
// as Latin-1 text. The file is sniffed with every keyword set the entry's
// encoding text chooses (plain, Latin-1, EBCDIC: then the file is written
// recoded byte for byte into EBCDIC) and with the chosen text, each read
// whole and in records of the length. Every sniff succeeds with the value
// the scanner finds in the whole Latin-1 file (the offset of a declared
// value always; the value unless it is empty or a split must give it up,
// see charset_oracle.h; the value where the declaration's rule ends it),
// else with the fall-back charset the entry encoding and the session
// name (FallBackCharset). The entry's encoding text and the file's path are
// handed in the session's characters, as a host hands every text. Once the
// text is freed
// nothing is left allocated, assigned or open, and the host has nothing to
// report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/standin_host.h"
#include "publish/charset_sniffer.h"
#include "tests/fuzz/charset_oracle.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace zor;
using namespace zor::fuzz;

struct Fixture {
  standin::StandInHost host;
  standin::CountingAllocator* pool = &host.NewAllocator("sniff pool");
  zor::testing::TempDirectory temp{"zor-sniff-fuzz"};
  std::filesystem::path dir = temp.path();
  std::string path = (dir / "page.htm").string();
  Fixture() {
    SetModuleHost(host.host());
    std::filesystem::create_directories(dir);
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

using SessionCase = SessionCharset;
constexpr const auto& kSessionEncodings = kSessionCharsets;

// Entry encoding texts: the first three choose the three keyword sets.
constexpr const char* kEncodings[] = {"", "ascii", "EBCDIC_RS25", "EBCDIC_RS15", "UTF-8", "windows-1252",
                                      "EBCDIC1047", "ebcdic_rs25"};

// The two EBCDIC texts (in any ASCII case), which read the file in EBCDIC.
bool Ebcdic(std::string encoding) {
  for (char& c : encoding)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return encoding == "EBCDIC_RS25" || encoding == "EBCDIC_RS15";
}

struct Sniffed {
  std::string charset;
  int32_t offset = 0;
};

Sniffed Sniff(Fixture& f, const std::string& file, int32_t recordLength, const std::string& encoding,
              const char* session) {
  std::ofstream(f.path, std::ios::binary | std::ios::trunc) << file;
  if (recordLength != 0) standin::SetFileRecordLength(f.host, f.path, recordLength);
  char ref[kFileRefLength + 1] = "        ";
  const std::string path = AsciiInSession(f.path, session);
  if (kqFileNameAssign(ref, nullptr, kEngineDisk, path.data(), static_cast<int64_t>(path.size()), 0) != 0)
    std::abort();
  char* charset = nullptr;
  int32_t length = -1;
  int32_t offset = -1;
  int32_t fourth = -1;
  const std::string text = AsciiInSession(encoding, session);
  StatusCode status = CharsetSniffer(f.pool->get(), ref, text.data(), static_cast<int32_t>(text.size()), &charset,
                                     &length, &offset, &fourth);
  if (status != 0) {
    std::fprintf(stderr, "the sniff with \"%s\" failed with %08x\n", encoding.c_str(), status);
    std::abort();
  }
  if (charset == nullptr || length <= 0 || fourth != 0) std::abort();
  Sniffed sniffed{std::string(charset, static_cast<size_t>(length)), offset};
  HostFree(f.pool->get(), charset, length);
  if (kqFileNameDeassign(ref, nullptr) != 0) std::abort();
  if (recordLength != 0) standin::SetFileRecordLength(f.host, f.path, 0);
  return sniffed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  Fixture& f = Shared();
  const int32_t recordLength = data[0] == 0 ? 0 : 1 + data[0] % 80;
  const SessionCase& session = kSessionEncodings[(data[1] >> 3) % std::size(kSessionEncodings)];
  standin::SetSessionCharset(f.host, session.name);
  const std::string latin1(reinterpret_cast<const char*>(data + 2), size - 2);
  const ScanAnswer whole = ScanInBuffers(PlainCharsetKeywords(), latin1, {});
  CheckDeclaredValue(latin1, whole);

  std::vector<std::string> encodings = {kEncodings[0], kEncodings[1], kEncodings[2]};
  if ((data[1] & 7) > 2) encodings.push_back(kEncodings[data[1] & 7]);
  for (const std::string& encoding : encodings) {
    const std::string fallBack = FallBackCharset(encoding, session.charset);
    const std::string file = Ebcdic(encoding) ? RecodeBytes(latin1, "ISO-8859-1", "CP037") : latin1;
    for (int32_t length : {0, recordLength}) {
      const std::vector<size_t> cuts = length == 0 ? std::vector<size_t>{} : RecordCuts(file.size(), length);
      const ScanAnswer expected = SplitAnswer(whole, cuts, file.size());
      const std::string charset =
          expected.outcome == ScanOutcome::kValue && !expected.value.empty() ? expected.value : fallBack;
      const Sniffed got = Sniff(f, file, length, encoding, session.name);
      if (got.charset != charset || got.offset != expected.offset) {
        std::fprintf(stderr, "\"%s\", records of %d: \"%s\" at %d, expected \"%s\" at %lld\n", encoding.c_str(),
                     length, got.charset.c_str(), got.offset, charset.c_str(),
                     static_cast<long long>(expected.offset));
        std::abort();
      }
    }
  }

  if (f.pool->liveBlocks() != 0 || f.host.hostAllocator().liveBlocks() != 0 ||
      f.host.taskAllocator().liveBlocks() != 0)
    std::abort();
  if (!standin::AssignedFileRefs(f.host).empty() || standin::OpenFiles(f.host) != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
