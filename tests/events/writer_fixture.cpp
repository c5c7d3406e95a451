/*
 * Gives the writer tests a temporary directory, a message sink and a document of the host's XML
 * service, and reads the document back as UTF-8 text. SetUp must run first, and MakeDocument
 * before Written or any use of root_. TearDown undoes in reverse: it deassigns each name AssignRef
 * recorded, then releases the document, extension and sink before the directory goes.
 */
#include "tests/events/writer_fixture.h"

#include <cstdlib>

#include "platform/host/files.h"

namespace zor::testing {
namespace {

struct WrittenText {
  std::string text;
};
StatusCode CollectWrite(XmlWriterBlock* block, const uint8_t* bytes, int64_t count) {
  // Written passes its WrittenText through the block's record field. Each call appends count
  // bytes, so a document written in several chunks arrives whole; returning 0 reports success.
  reinterpret_cast<WrittenText*>(block->record)->text.append(reinterpret_cast<const char*>(bytes),
                                                               static_cast<size_t>(count));
  return 0;
}

}  // namespace

void WriterTest::SetUp() {
  HostTest::SetUp();
  temp_ = std::make_unique<TempDirectory>("zor-events");
  dir_ = temp_->path();
  ASSERT_FALSE(dir_.empty());
  sink_ = kqMessageSinkCreate(0, 0);
  ASSERT_NE(sink_, nullptr);
}

void WriterTest::TearDown() {
  for (const std::string& name : refs_) {
    // Blank-padded or cut to exactly eight characters: "IN" becomes "IN" plus six blanks, and a
    // nine-character name loses its last.
    std::string padded = (name + "        ").substr(0, 8);
    kqFileNameDeassign(padded.c_str(), nullptr);
  }
  if (document_ != nullptr) XmlRelease(document_);
  if (xml_ != nullptr) XmlRelease(xml_);
  if (sink_ != nullptr) MessageSinkRelease(sink_);
  temp_.reset();
  HostTest::TearDown();
}

void WriterTest::MakeDocument() {
  // A second call releases the earlier document first, so root_ then points into the new one.
  if (document_ != nullptr) XmlRelease(document_);
  document_ = nullptr;
  if (xml_ == nullptr) xml_ = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
  ASSERT_NE(xml_, nullptr);
  XmlDocumentBlock block{};
  block.encodingId = ModuleHost()->sessionEncoding->encodingId;
  block.one = 1;
  block.prefix = "t";
  block.prefixLength = 1;
  block.namespaceUri = "urn:test";
  block.namespaceUriLength = 8;
  block.rootName = "Holder";
  block.rootNameLength = 6;
  block.flags = kXmlDocumentFlags;
  document_ = XmlDocumentCreate(xml_, &block, sink_);
  ASSERT_NE(document_, nullptr);
  root_ = XmlDocumentRoot(document_);
}

std::string WriterTest::Written() {
  WrittenText out;
  XmlWriterBlock writer{};
  writer.write = &CollectWrite;
  writer.record = reinterpret_cast<EventRecord*>(&out);
  EXPECT_EQ(XmlDocumentWrite(document_, &writer, kEncodingUtf8, sink_), 0u);
  return out.text;
}

void WriterTest::AssignRef(const std::string& name, const std::string& path) {
  standin::AssignFileRef(host(), name, path);
  refs_.push_back(name);
}

std::string WriterTest::File(const std::string& name, const std::string& content) {
  std::filesystem::path path = dir_ / name;
  // The temporary stream closes at the end of the statement, so the file is complete once the path
  // is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

}  // namespace zor::testing
