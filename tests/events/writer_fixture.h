#pragma once
// A document of the host's XML service to write into, files to name, and
// the written text for XmlCheck.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_extensions.h"
#include "frame/host_slots.h"
#include "platform/host/extensions.h"
#include "tests/events/record_arena.h"
#include "tests/events/xml_check.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {

class WriterTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A document whose root element "Holder" (namespace "urn:test") takes
  // the package description.
  void MakeDocument();
  // The document as written by the service (UTF-8).
  std::string Written();
  StatusCode Collected() { return SinkCollectedStatus(sink_); }

  // A file of the test's directory with the content; its path.
  std::string File(const std::string& name, const std::string& content = "x");

  // A file reference a host program assigned; deassigned at the end.
  void AssignRef(const std::string& name, const std::string& path);

  HostAllocator* pool() { return host().hostAllocator().get(); }

  ExtensionHandle* xml_ = nullptr;
  MessageSink* sink_ = nullptr;
  XmlDocument* document_ = nullptr;
  XmlNode* root_ = nullptr;
  RecordArena arena_;
  std::unique_ptr<TempDirectory> temp_;
  std::filesystem::path dir_;
  std::vector<std::string> refs_;
};

}  // namespace zor::testing
