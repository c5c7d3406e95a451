#pragma once
// A test directory of HTML files for the sniffing and preparation tests,
// removed after each test, and a pool that counts its blocks.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/standin_host.h"
#include "tests/publish_prepare/entry_builder.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {

class SniffFixture : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    temp_ = std::make_unique<TempDirectory>("zor-sniff");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    pool_ = &host().NewAllocator("engine pool");
  }
  void TearDown() override {
    HostTest::TearDown();
    temp_.reset();
  }
  // Writes a file into the test directory (subdirectories made as needed).
  std::string Write(const std::string& name, const std::string& bytes) {
    std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  HostAllocator* pool() { return pool_->get(); }
  // Messages of set 659 with the number, and whether one names a text.
  std::vector<standin::HostMessage> Messages659(uint32_t number) {
    std::vector<standin::HostMessage> found;
    for (const standin::HostMessage& m : host().Messages())
      if (m.set == 659 && m.number == number) found.push_back(m);
    return found;
  }
  static bool Mentions(const standin::HostMessage& m, const std::string& text) {
    if (m.text.find(text) != std::string::npos) return true;
    for (const std::string& a : m.args)
      if (a.find(text) != std::string::npos) return true;
    return false;
  }
  standin::CountingAllocator& counting() { return *pool_; }

  std::unique_ptr<TempDirectory> temp_;
  std::filesystem::path dir_;
  standin::CountingAllocator* pool_ = nullptr;
};

}  // namespace zor::testing
