#pragma once
// The static records every module hands the host at load, and the macro
// that defines them together with the two exported entry points.
#include <cstddef>
#include <cstdint>

#include "frame/build_info.h"
#include "frame/host_access.h"

namespace zor {

inline constexpr uint32_t kImageMagic = 0xB0BDEBEDu;
inline constexpr char kImageMarker[] = "ZOR_Image_Information=";

struct ModuleDescriptor {
  uint16_t zero00;            // 0
  uint16_t ffff02;            // 0xFFFF
  uint32_t word04;            // 0x400
  uint32_t word08;            // 0x400
  char name[8];               // blank-padded, no terminator
  uint32_t zero14;            // 0
  void* main;                 // +0x18 module main
  uint32_t word20;            // 1
  uint32_t word24;            // 0x25D3
  uint32_t moduleWord;        // +0x28 per-module value
  uint32_t word2C;            // 0xF
  void* mathErrorSingle;      // +0x30
  void* mathErrorDouble;      // +0x38
  void* mathErrorExtended;    // +0x40
  uint32_t word48;            // 3
  uint32_t pad4C;             // 0
};
static_assert(sizeof(ModuleDescriptor) == 80);
static_assert(offsetof(ModuleDescriptor, name) == 0x0C);
static_assert(offsetof(ModuleDescriptor, zero14) == 0x14);
static_assert(offsetof(ModuleDescriptor, main) == 0x18);
static_assert(offsetof(ModuleDescriptor, moduleWord) == 0x28);
static_assert(offsetof(ModuleDescriptor, mathErrorSingle) == 0x30);
static_assert(offsetof(ModuleDescriptor, mathErrorDouble) == 0x38);
static_assert(offsetof(ModuleDescriptor, mathErrorExtended) == 0x40);
static_assert(offsetof(ModuleDescriptor, word48) == 0x48);

struct ImageInformation {
  char marker[24];                       // "ZOR_Image_Information="
  uint32_t magic;                        // +0x18
  uint32_t eight;                        // +0x1C
  char releaseNumber[6];                 // +0x20
  char releaseBuild[20];                 // +0x26
  char buildDate[30];                    // +0x3A
  ModuleDescriptor* const* descriptors;  // +0x58 -> list at +0x70
  const char* notice;                    // +0x60
  char level[8];                         // +0x68 "001"
  ModuleDescriptor* descriptorList[2];   // +0x70 one descriptor, then 0
};
static_assert(sizeof(ImageInformation) == 128);
static_assert(offsetof(ImageInformation, magic) == 0x18);
static_assert(offsetof(ImageInformation, eight) == 0x1C);
static_assert(offsetof(ImageInformation, releaseNumber) == 0x20);
static_assert(offsetof(ImageInformation, releaseBuild) == 0x26);
static_assert(offsetof(ImageInformation, buildDate) == 0x3A);
static_assert(offsetof(ImageInformation, descriptors) == 0x58);
static_assert(offsetof(ImageInformation, notice) == 0x60);
static_assert(offsetof(ImageInformation, level) == 0x68);
static_assert(offsetof(ImageInformation, descriptorList) == 0x70);

// 26 words; every slot but 3 is a text pointer or null, slot 3 the build
// time in Unix seconds.
struct VersionRecord {
  const char* releaseId;      // 0
  const char* buildTree;      // 1
  const char* empty2;         // 2 ""
  uint64_t buildTime;         // 3 number, low 32 bits
  const char* base;           // 4 "base"
  const char* buildId5;       // 5
  const char* kind;           // 6 "dok" or "tolvex"
  const char* buildId7;       // 7
  const char* empty8;         // 8 ""
  const char* version;        // 9 "version"
  const char* colons;         // 10 "::"
  const char* empty11;        // 11 ""
  char* hotfix;               // 12 writable
  const char* buildId13;      // 13
  char* imageDescription;     // 14 writable
  const char* platform;       // 15 (5 characters)
  const char* buildDateTime;  // 16 (28 characters)
  const void* nulls[9];       // 17..25
};
static_assert(sizeof(VersionRecord) == 26 * 8);
static_assert(offsetof(VersionRecord, buildTime) == 3 * 8);
static_assert(offsetof(VersionRecord, kind) == 6 * 8);
static_assert(offsetof(VersionRecord, hotfix) == 12 * 8);
static_assert(offsetof(VersionRecord, imageDescription) == 14 * 8);
static_assert(offsetof(VersionRecord, buildDateTime) == 16 * 8);
static_assert(offsetof(VersionRecord, nulls) == 17 * 8);

// Math-error handlers listed in every descriptor.
int32_t MathErrorSingle(void* exception);
int32_t MathErrorDouble(void* exception);
int32_t MathErrorExtended(void* exception);

// Build texts shared by every module.
extern const char kBuildTree[];
extern const char kBuildId[];
extern const char kBuildPlatform[];
extern const char kBuildNotice[];

// When one module was built: the time its sources or libraries last
// changed (or SOURCE_DATE_EPOCH). The build writes it into one generated
// source of each module (cmake/write_build_stamp.cmake), so that no other
// file depends on the time and an unchanged tree rebuilds nothing.
struct BuildStamp {
  uint64_t epoch;      // Unix seconds
  char releaseId[20];  // "ZOR 1.6 <epoch>"
  char date[30];       // e.g. "14Dec2026"
  char dateTime[29];   // 28 characters, e.g. "Mon Dec 14 19:10:13 UTC 2026"
};
extern const BuildStamp kModuleBuildStamp;

// mcn_main's work: keep the host object and its kernel, and write the
// module's build stamp into its image information.
void ModuleEnter(HostObject* host, ImageInformation* image, const BuildStamp& stamp);

}  // namespace zor

// Defines one module's records and its two exports. NAME8 is the module
// name padded with blanks to exactly 8 characters.
#define ZOR_DEFINE_MODULE(NAME8, MAIN, KIND, MODULE_WORD, BUILD_ID13)               \
  static_assert(sizeof(NAME8) == 9, "module name field is 8 characters");          \
  namespace {                                                                      \
  char zor_hotfix[] = "ZOR_VERSION_HOTFIX_NUMBER=                                       "; \
  char zor_imagedesc[] = "VERCON_IMAGE_DESCRIPTION=                                        "; \
  static_assert(sizeof(zor_hotfix) == 66 && sizeof(zor_imagedesc) == 66);         \
  ::zor::ModuleDescriptor zor_descriptor = {                                      \
      0, 0xFFFF, 0x400, 0x400,                                                     \
      {NAME8[0], NAME8[1], NAME8[2], NAME8[3], NAME8[4], NAME8[5], NAME8[6], NAME8[7]}, \
      0, reinterpret_cast<void*>(&MAIN), 1, 0x25D3, MODULE_WORD, 0xF,              \
      reinterpret_cast<void*>(&::zor::MathErrorSingle),                            \
      reinterpret_cast<void*>(&::zor::MathErrorDouble),                            \
      reinterpret_cast<void*>(&::zor::MathErrorExtended), 3, 0};                   \
  ::zor::ImageInformation zor_image = {                                           \
      "ZOR_Image_Information=", ::zor::kImageMagic, 8, ZOR_BUILD_RELEASE_NUMBER,   \
      "", "",                                                                      \
      &zor_image.descriptorList[0], ::zor::kBuildNotice, "001",                    \
      {&zor_descriptor, nullptr}};                                                 \
  const ::zor::VersionRecord zor_version = {                                      \
      ::zor::kModuleBuildStamp.releaseId, ::zor::kBuildTree, "",                   \
      ::zor::kModuleBuildStamp.epoch, "base",                                      \
      ::zor::kBuildId, KIND, ::zor::kBuildId, "", "version", "::", "",             \
      zor_hotfix, BUILD_ID13, zor_imagedesc, ::zor::kBuildPlatform,                \
      ::zor::kModuleBuildStamp.dateTime, {}};                                      \
  }                                                                                \
  extern "C" __attribute__((visibility("default"))) void* mcn_main(               \
      ::zor::HostObject* host, uint64_t) {                                         \
    ::zor::ModuleEnter(host, &zor_image, ::zor::kModuleBuildStamp);                \
    return &zor_image;                                                             \
  }                                                                                \
  extern "C" __attribute__((visibility("default"))) int32_t kqvercn1(uint64_t* buffer) { \
    const auto* words = reinterpret_cast<const uint64_t*>(&zor_version);           \
    for (int i = 0; i < 26; ++i) buffer[i] = words[i];                             \
    return 0;                                                                      \
  }
