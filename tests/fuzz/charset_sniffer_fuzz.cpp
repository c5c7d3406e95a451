// Fuzz target of the charset sniffer over files, through the stand-in
// host's file and encoding services. The first byte chooses the record
// length the reads use (0: the file's own), so that a value may be split
// across reads; the second the session's character set (ASCII or EBCDIC
// keywords) and the entry's encoding text; the rest is the file. The
// sniff succeeds with a charset text, a declared value lies inside the
// file, and once the text is freed nothing is left allocated, assigned or
// open, and the host has nothing to report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/standin_host.h"
#include "publish/charset_sniffer.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace zor;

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

constexpr const char* kSessionCharsets[] = {"UTF-8", "ISO-8859-1", "CP1047", "CP037"};
constexpr const char* kEncodings[] = {"", "ascii", "UTF-8", "EBCDIC_RS25", "EBCDIC_RS15", "windows-1252",
                                      "EBCDIC1047", "latin1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  Fixture& f = Shared();
  const int32_t recordLength = data[0] == 0 ? 0 : 1 + data[0] % 80;
  standin::SetSessionCharset(f.host, kSessionCharsets[(data[1] >> 3) & 3]);
  const std::string encoding = kEncodings[data[1] & 7];
  const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
  std::ofstream(f.path, std::ios::binary | std::ios::trunc) << file;
  if (recordLength != 0) standin::SetFileRecordLength(f.host, f.path, recordLength);

  char ref[kFileRefLength + 1] = "        ";
  if (kqFileNameAssign(ref, nullptr, kEngineDisk, f.path.data(), static_cast<int64_t>(f.path.size()), 0) != 0)
    std::abort();
  char* charset = nullptr;
  int32_t length = -1;
  int32_t offset = -1;
  int32_t fourth = -1;
  StatusCode status = CharsetSniffer(f.pool->get(), ref, encoding.data(), static_cast<int32_t>(encoding.size()),
                                     &charset, &length, &offset, &fourth);
  if (status != 0) std::abort();
  if (charset == nullptr || length <= 0 || fourth != 0) std::abort();
  // A declared value begins inside the file, or at its end when the file
  // ends right after "charset=".
  if (offset < 0 || static_cast<size_t>(offset) > file.size()) std::abort();
  HostFree(f.pool->get(), charset, length);
  if (kqFileNameDeassign(ref, nullptr) != 0) std::abort();
  if (recordLength != 0) standin::SetFileRecordLength(f.host, f.path, 0);

  if (f.pool->liveBlocks() != 0 || f.host.hostAllocator().liveBlocks() != 0 ||
      f.host.taskAllocator().liveBlocks() != 0)
    std::abort();
  if (!standin::AssignedFileRefs(f.host).empty() || standin::OpenFiles(f.host) != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
