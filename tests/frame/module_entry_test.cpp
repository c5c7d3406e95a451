// Loads every deliverable as the host does and checks the records it hands
// back: image information, module descriptor and version record.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "tests/support/host_test.h"

namespace zor {
namespace {

using standin::LoadedModule;

// One row per deliverable. The names are blank-padded to 8 characters, with the load name in upper
// case and the descriptor field in lower case.
struct ModuleCase {
  const char* load;      // name as the host asks for it
  const char* field;     // descriptor name field, 8 characters
  const char* kind;      // version slot 6
  // True when version slot 13 is expected to be an empty text. Only the PUBCALL row sets it.
  bool emptySlot13;
};

const ModuleCase kModules[] = {
    {"PUBOBJ  ", "pubobj  ", "dok", false},
    {"PUBCALL ", "pubcall ", "tolvex", true},
    {"PUBHTML ", "pubhtml ", "dok", false},
    {"PUBSVC  ", "pubsvc  ", "dok", false},
};

// Lets googletest print a failing case by its load name rather than as the raw bytes of the
// struct.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.load; }

class ModuleEntryTest : public testing::HostTest,
                        public ::testing::WithParamInterface<ModuleCase> {};

// Version slots are 64-bit words, and a text slot holds the address of a zero-terminated text. Use
// this only on text slots, never on slot 3, which holds a number.
const char* Text(const LoadedModule& m, int slot) {
  return reinterpret_cast<const char*>(m.version[slot]);
}

TEST_P(ModuleEntryTest, ImageDescriptorAndVersionRecords) {
  const ModuleCase& c = GetParam();
  // Status starts at 1, so the check below shows that LoadModule wrote 0 rather than leaving the
  // value as it was.
  StatusCode status = 1;
  LoadedModule* m = host().LoadModule(c.load, &status);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(status, 0u);

  const ImageInformation& img = *m->image;
  // The marker is compared over 24 bytes: 22 characters and two explicit zero bytes, so the
  // trailing zeros count.
  EXPECT_EQ(std::memcmp(img.marker, "ZOR_Image_Information=\0\0", 24), 0);
  EXPECT_EQ(img.magic, 0xB0BDEBEDu);
  EXPECT_EQ(img.eight, 8u);
  // Each fixed text field must hold a zero at the index checked here, which keeps the strlen and
  // STREQ calls below inside the field.
  EXPECT_EQ(img.releaseNumber[5], '\0');
  EXPECT_EQ(img.releaseBuild[19], '\0');
  EXPECT_EQ(img.buildDate[29], '\0');
  EXPECT_GT(std::strlen(img.releaseNumber), 0u);
  // The descriptor list holds exactly one entry, ended by a null, and descriptors points at its
  // first element.
  EXPECT_EQ(img.descriptors, &img.descriptorList[0]);
  EXPECT_EQ(img.descriptorList[1], nullptr);
  ASSERT_NE(img.notice, nullptr);
  EXPECT_GT(std::strlen(img.notice), 0u);
  EXPECT_EQ(std::memcmp(img.level, "001\0\0\0\0\0", 8), 0);

  const ModuleDescriptor& d = *m->descriptor;
  // The module's descriptor is the very object in the image's single list entry, not a copy.
  EXPECT_EQ(&d, img.descriptorList[0]);
  EXPECT_EQ(d.zero00, 0u);
  EXPECT_EQ(d.ffff02, 0xFFFFu);
  EXPECT_EQ(d.word04, 0x400u);
  EXPECT_EQ(d.word08, 0x400u);
  EXPECT_EQ(std::memcmp(d.name, c.field, 8), 0) << std::string(d.name, 8);
  EXPECT_EQ(d.zero14, 0u);
  EXPECT_NE(d.main, nullptr);
  EXPECT_EQ(d.word20, 1u);
  EXPECT_EQ(d.word24, 0x25D3u);
  EXPECT_EQ(d.word2C, 0xFu);
  EXPECT_EQ(d.word48, 3u);
  EXPECT_EQ(d.pad4C, 0u);
  // The single- and extended-precision handlers answer 1 and do nothing.
  auto handler = [](void* p) { return reinterpret_cast<int32_t (*)(void*)>(p); };
  EXPECT_EQ(handler(d.mathErrorSingle)(nullptr), 1);
  EXPECT_EQ(handler(d.mathErrorExtended)(nullptr), 1);
  // The hook count is still 0, so neither handler reached the host's math error hook. The double
  // handler in the third test does reach it.
  EXPECT_EQ(standin::MathErrorHookCalls(host()), 0);

  // Version record: texts, the build time as a number, nulls from slot 17.
  for (int slot : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
    ASSERT_NE(m->version[slot], 0u) << "slot " << slot;
  EXPECT_STREQ(Text(*m, 2), "");
  // Slot 3 is a number, not an address. It must exceed 1600000000 and have a zero upper half.
  EXPECT_GT(m->version[3], 1600000000u);
  EXPECT_EQ(m->version[3] >> 32, 0u);
  EXPECT_STREQ(Text(*m, 4), "base");
  EXPECT_STREQ(Text(*m, 6), c.kind);
  EXPECT_STREQ(Text(*m, 8), "");
  EXPECT_STREQ(Text(*m, 9), "version");
  EXPECT_STREQ(Text(*m, 10), "::");
  EXPECT_STREQ(Text(*m, 11), "");
  // Slots 12 and 14 are name=value texts padded with blanks to 65 characters: 26 + 39 and 25 + 40.
  EXPECT_EQ(std::string(Text(*m, 12)), "ZOR_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(std::string(Text(*m, 14)), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
  EXPECT_EQ(std::strlen(Text(*m, 12)), 65u);
  // Booleans are compared, so rows with false require a non-empty slot 13 and the true row
  // requires an empty one.
  EXPECT_EQ(c.emptySlot13, std::strlen(Text(*m, 13)) == 0);
  EXPECT_EQ(std::strlen(Text(*m, 15)), 5u);
  EXPECT_EQ(std::strlen(Text(*m, 16)), 28u);
  // One build stamp: the image's release text and build date, slot 0 and
  // slot 3 tell the same time.
  EXPECT_STREQ(img.releaseBuild, Text(*m, 0));
  // Slot 0 is the product text followed by slot 3 in decimal, for example "ZOR 1.6 1700000000"
  // when slot 3 is 1700000000.
  EXPECT_EQ(std::string(Text(*m, 0)), "ZOR 1.6 " + std::to_string(m->version[3]));
  EXPECT_GT(std::strlen(img.buildDate), 0u);
  // The first two characters of buildDate must appear somewhere in slot 16.
  EXPECT_NE(std::string(Text(*m, 16)).find(std::string(img.buildDate, 2)), std::string::npos);
  // Slots 17 to 25 are zero, giving 26 words in all.
  for (int slot = 17; slot < 26; ++slot) EXPECT_EQ(m->version[slot], 0u) << "slot " << slot;
}

// kqvercn1 is looked up by name and given a 28-word buffer filled with a pattern. Words 0 to 25
// must equal the record, and words 26 and 27 must keep the pattern, so writing a 27th word fails.
TEST_P(ModuleEntryTest, KqvercnWritesExactly26Words) {
  LoadedModule* m = host().LoadModule(GetParam().load);
  ASSERT_NE(m, nullptr);
  auto kqvercn1 = reinterpret_cast<int32_t (*)(uint64_t*)>(dlsym(m->dl, "kqvercn1"));
  ASSERT_NE(kqvercn1, nullptr);
  uint64_t buffer[28];
  for (auto& w : buffer) w = 0x5A5A5A5A5A5A5A5Aull;
  EXPECT_EQ(kqvercn1(buffer), 0);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(buffer[i], m->version[i]);
  EXPECT_EQ(buffer[26], 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(buffer[27], 0x5A5A5A5A5A5A5A5Aull);
}

TEST_P(ModuleEntryTest, KeepsTheHostObjectAndReachesAHostFamily) {
  LoadedModule* m = host().LoadModule(GetParam().load);
  ASSERT_NE(m, nullptr);
  auto doubleHandler = reinterpret_cast<int32_t (*)(void*)>(m->descriptor->mathErrorDouble);
  int token = 7;
  // Clearing the in-use counts makes the InUse check below see only this handler call.
  host().ClearInUse();
  EXPECT_EQ(doubleHandler(&token), 1);  // the stand-in hook answers 1
  EXPECT_EQ(standin::MathErrorHookCalls(host()), 1);
  // The handler hands its argument to the hook unchanged.
  EXPECT_EQ(standin::MathErrorHookLastException(host()), &token);
  EXPECT_EQ(host().InUse(1), 1);

  // A second mcn_main with another host replaces the module's host object
  // and returns the same record.
  standin::StandInHost other;
  auto mcnMain = reinterpret_cast<void* (*)(HostObject*, uint64_t)>(dlsym(m->dl, "mcn_main"));
  ASSERT_NE(mcnMain, nullptr);
  // The second argument differs between the two calls, 12345 and 0, and the same image record
  // comes back both times.
  EXPECT_EQ(mcnMain(other.host(), 12345), m->image);
  host().ClearInUse();
  EXPECT_EQ(doubleHandler(&token), 1);
  // After the swap, the handler's host use is counted on other and not on the fixture's host.
  EXPECT_EQ(other.InUse(1), 1);
  EXPECT_EQ(host().InUse(1), 0);
  // Finish returns other's reports, such as leaks; an empty list means it recorded none.
  EXPECT_TRUE(other.Finish().empty());
  // Handing back the fixture's host object sends the module's later host use to the fixture host
  // again.
  EXPECT_EQ(mcnMain(hostObject(), 0), m->image);
}

// Each case is named after its descriptor field with trailing blanks removed, for example "pubcall
// " becomes pubcall. googletest accepts only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(AllModules, ModuleEntryTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) {
                           std::string n = info.param.field;
                           while (!n.empty() && n.back() == ' ') n.pop_back();
                           return n;
                         });

class ModuleLoaderTest : public testing::HostTest {};

TEST_F(ModuleLoaderTest, NamesMapToFilesAndUnknownModulesFail) {
  // Both examples show the file name built by dropping trailing blanks, lower-casing, and wrapping
  // the result in lib and .so.
  EXPECT_EQ(standin::StandInHost::ModuleFileName("ZORPUBQ "), "libzorpubq.so");
  EXPECT_EQ(standin::StandInHost::ModuleFileName("pubobj  "), "libpubobj.so");
  StatusCode status = 0;
  // An unknown module gives null and kStatusModuleNotFound, and the host message carries the name
  // as asked, blanks included, as its first argument.
  EXPECT_EQ(host().LoadModule("NOSUCHMD", &status), nullptr);
  EXPECT_EQ(status, standin::kStatusModuleNotFound);
  ASSERT_FALSE(host().Messages().empty());
  EXPECT_EQ(host().Messages().back().args.at(0), "NOSUCHMD");
}

TEST_F(ModuleLoaderTest, UnservedSlotAnswersAStatusAndIsReported) {
  auto fn = reinterpret_cast<uint64_t (*)()>(hostObject()->families[79][127]);
  EXPECT_EQ(fn(), standin::kStatusUnservedSlot);
  auto reports = host().TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "unserved host slot: family 79 slot 127");
}

TEST_F(ModuleLoaderTest, CountingAllocatorReportsLeaksAndWrongSizes) {
  HostAllocator* a = host().hostAllocator().get();
  void* block = HostAllocate(a, 32, 2);
  ASSERT_NE(block, nullptr);
  // The test expects the 32-byte block zeroed up to its last byte.
  EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0);
  // The block is freed with size 16 although 32 were allocated, which Finish reports as a size
  // mismatch.
  HostFree(a, block, 16);
  void* leaked = HostAllocate(a, 8, 0);
  ASSERT_NE(leaked, nullptr);
  // Finish lists the size mismatch first and the unfreed 8-byte block second.
  auto reports = host().Finish();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("size mismatch"), std::string::npos);
  EXPECT_NE(reports[1].find("leak: 8 bytes"), std::string::npos);
}

}  // namespace
}  // namespace zor
