// pubhtml's opening methods as a COM client reaches them: PUBOBJ, PUBSVC
// and PUBHTML loaded by name, an HTML entry added late-bound, its frame
// opened by name and read through the stream's BinaryStream interface;
// then the package published to the stand-in archive through the service,
// browsed back, and its stored copy opened, for reading only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "package/records.h"
#include "platform/host/files.h"
#include "platform/host/stream_objects.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/htmlentry/module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr StatusCode kStatusEntryReadOnly = 0x80149860u;

const char kFrame[] = "<html><head><meta charset=\"ISO-8859-1\"></head><frameset></frameset></html>";
const char kBody[] = "<html><head></head><body>body</body></html>";

class HtmlModuleOpenTest : public HtmlModuleTest {
 protected:
  // An entry with a body and a frame, both named by path.
  InstanceHandle* EntryWithFrame(InstanceHandle* package) {
    HtmlEntryArguments arguments;
    arguments.bodyName = Wide(WriteFile("body.htm", kBody));
    arguments.bodyURL = u"body.htm";
    framePath_ = WriteFile("frame.htm", kFrame);
    arguments.frameName = Wide(framePath_);
    arguments.frameURL = u"frame.htm";
    arguments.encoding = u"utf-8";
    return AddHtmlEntry(package, arguments);
  }

  // OpenFrame(mode, callerEncoding) by name: its HRESULT and the stream
  // (an interface instance the caller then holds, or null).
  HRESULT OpenFrame(LateBoundObject& entry, int32_t mode, InterfaceInstance** stream) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = entry.Invoke(kFirst, u"OpenFrame", {Integer(mode), testing::Text(u"")}, &r);
    *stream = nullptr;
    if (hr == kS_OK) {
      EXPECT_EQ(r.vt, VT_DISPATCH);
      *stream = static_cast<InterfaceInstance*>(r.pdispVal);
    }
    return hr;
  }

  std::string framePath_;
};

TEST_F(HtmlModuleOpenTest, OpenFrameByNameReadsTheFramesBytes) {
  InstanceHandle* entry = EntryWithFrame(NewPackage("pages"));
  ASSERT_NE(entry, nullptr);
  LateBoundObject html(entry);
  InterfaceInstance* stream = nullptr;
  ASSERT_EQ(OpenFrame(html, 1, &stream), kS_OK);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(GuidEqual(stream->compRef->classObject->classId, kBinaryStreamClassId));
  EXPECT_EQ(standin::ReadBinaryStream(stream, ctx()), kFrame);
  InterfaceInstanceReleaseCall(stream, ctx());

  // The open sniffed the frame; the getter reports what it found.
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(html.Get(kFirst, u"FrameEncoding", &r), kS_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"ISO-8859-1");
  VariantClear(&r);
}

// A frame that declares its charset past the offsets a file record holds
// (a value from byte 2^31 on, in a sparse file) is refused with a clear
// status: no stream is handed the offset cut to 32 bits, negative or
// pointing at other bytes. A value at the last offset a record holds is
// handed as it is.
TEST_F(HtmlModuleOpenTest, ACharsetDeclaredPastTheRecordsOffsetsIsRefused) {
  constexpr StatusCode kStatusCharsetOffsetTooLarge = 0x801499F1u;
  const std::string declaration = "><meta charset=\"";  // the value follows it
  struct Case {
    int64_t valueAt;
    StatusCode status;
  };
  const Case cases[] = {
      {INT32_MAX, 0},
      {int64_t{1} << 31, kStatusCharsetOffsetTooLarge},
      {(int64_t{1} << 31) + 16, kStatusCharsetOffsetTooLarge},
      {(int64_t{1} << 32) + 16, kStatusCharsetOffsetTooLarge},
  };
  InstanceHandle* package = NewPackage("large pages");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueAt);
    const std::string path = WriteFile("large" + std::to_string(c.valueAt) + ".htm", "<html><head><x ");
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(c.valueAt - static_cast<int64_t>(declaration.size()));
      file << declaration << "ISO-8859-1\"></head><frameset></frameset></html>";
      ASSERT_TRUE(file.good());
    }
    // Large reads keep the scan of the gap short.
    standin::SetFileRecordLength(host(), path, 1 << 26);
    HtmlEntryArguments arguments;
    arguments.bodyName = Wide(WriteFile("body.htm", kBody));
    arguments.frameName = Wide(path);
    arguments.encoding = u"utf-8";
    InstanceHandle* entry = AddHtmlEntry(package, arguments);
    ASSERT_NE(entry, nullptr);
    LateBoundObject html(entry);
    const size_t opens = standin::StreamOpens(host()).size();
    // With a caller's encoding the stream is told where the declaration lies.
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(static_cast<StatusCode>(html.Invoke(kFirst, u"OpenFrame", {Integer(1), testing::Text(u"utf-8")}, &r)),
              c.status);
    EXPECT_EQ(r.vt == VT_DISPATCH, c.status == 0);
    if (r.vt == VT_DISPATCH) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(r.pdispVal), ctx());
    const auto streams = standin::StreamOpens(host());
    if (c.status == 0) {
      ASSERT_EQ(streams.size(), opens + 1);
      EXPECT_EQ(streams.back().record.charsetOffset, c.valueAt);
      EXPECT_EQ(streams.back().fileEncoding, "ISO-8859-1");
    } else {
      for (size_t i = opens; i < streams.size(); ++i)
        ADD_FAILURE() << "a stream was handed offset " << streams[i].record.charsetOffset;
    }
    std::filesystem::remove(path);
  }
}

// A client that holds only a stream when the service ends (it let go of
// the package and the entry): the package's end closes the stream, and the
// stream, released afterwards, reaches nothing of the package (clean under
// AddressSanitizer). It still ends once, and frees what it owns.
TEST_F(HtmlModuleOpenTest, AStreamReleasedAfterItsPackageEndedTouchesNothingFreed) {
  void* package = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "pages", "", static_cast<ValueArray*>(nullptr), &package), 0u);
  HtmlEntryArguments arguments;
  arguments.bodyName = Wide(WriteFile("body.htm", kBody));
  arguments.frameName = Wide(WriteFile("frame.htm", kFrame));
  void* entry = nullptr;
  ASSERT_EQ(TryAddHtmlEntry(PackageOf(package), arguments, &entry), kS_OK);
  InterfaceInstance* stream = nullptr;
  {
    LateBoundObject html(PackageOf(entry));
    ASSERT_EQ(OpenFrame(html, 1, &stream), kS_OK);
  }
  ASSERT_NE(stream, nullptr);
  Release(entry);
  Release(package);
  const standin::StreamCounts before = standin::StreamCountsOf(host());
  EndService();
  EXPECT_EQ(standin::StreamCountsOf(host()).closes, before.closes + 1) << "the package's end closes the stream";
  EXPECT_EQ(standin::StreamCountsOf(host()).live, before.live) << "the client's stream outlives the package";
  InterfaceInstanceReleaseCall(stream, ctx());
  const standin::StreamCounts after = standin::StreamCountsOf(host());
  EXPECT_EQ(after.ends, before.ends + 1);
  EXPECT_EQ(after.live, before.live - 1);
  EXPECT_EQ(after.notices, before.notices) << "a detached stream tells no package of its end";
  EXPECT_EQ(after.refsReleased, before.refsReleased + 1) << "the frame's temporary reference is the stream's";
}

// A frame the system cannot read is refused with the host's status when
// it is opened, and no stream is handed out: a directory, and a file whose
// reads fail (/proc/self/mem at offset 0, an unmapped address). Neither
// reads as an empty file.
TEST_F(HtmlModuleOpenTest, AFrameThatCannotBeReadIsRefusedNotAnEmptyStream) {
  std::filesystem::create_directories(archive_ / "frames");
  struct Case {
    const char* what;
    std::string frame;
    StatusCode status;
  };
  const Case cases[] = {
      {"a directory", (archive_ / "frames").string(), standin::kStatusIsADirectory},
      {"a read error", "/proc/self/mem", standin::kStatusFileReadFailed},
  };
  InstanceHandle* package = NewPackage("unreadable pages");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlEntryArguments arguments;
    arguments.bodyName = Wide(WriteFile("body.htm", kBody));
    arguments.frameName = Wide(c.frame);
    InstanceHandle* entry = AddHtmlEntry(package, arguments);
    ASSERT_NE(entry, nullptr);
    LateBoundObject html(entry);
    const size_t opens = standin::StreamOpens(host()).size();
    InterfaceInstance* stream = nullptr;
    EXPECT_EQ(static_cast<StatusCode>(OpenFrame(html, 1, &stream)), c.status);
    EXPECT_EQ(stream, nullptr);
    if (stream != nullptr) InterfaceInstanceReleaseCall(stream, ctx());
    EXPECT_EQ(standin::StreamOpens(host()).size(), opens);
  }
}

TEST_F(HtmlModuleOpenTest, StoredCopyOpensForReadingOnly) {
  InstanceHandle* package = NewPackage("archived pages");
  ASSERT_NE(EntryWithFrame(package), nullptr);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
  ValueArray* properties = Strings({{"archive_path", archive_.string()}});
  void* copy = nullptr;
  ASSERT_EQ(Service(ps::kSendIt, record, "ARCHIVE", properties, static_cast<ValueArray*>(nullptr), &copy), 0u);
  DestroyArray(properties);
  ASSERT_NE(copy, nullptr);
  Hold(copy);
  // Only the stored copy is left to open.
  std::filesystem::remove(framePath_);

  LateBoundObject stored(PackageOf(copy));
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(stored.Invoke(kFirst, u"GetEntry", {Integer(0)}, &r), kS_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  auto* entry = static_cast<InterfaceInstance*>(r.pdispVal);
  Hold(entry);
  ASSERT_TRUE(GuidEqual(entry->compRef->classObject->classId, kResultPackageHTMLEntryClassId));
  LateBoundObject html(entry->compRef);

  InterfaceInstance* stream = nullptr;
  EXPECT_EQ(static_cast<StatusCode>(OpenFrame(html, 2, &stream)), kStatusEntryReadOnly);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(OpenFrame(html, 1, &stream), kS_OK);
  ASSERT_NE(stream, nullptr);
  const std::optional<std::string> path =
      standin::FileRefPath(host(), standin::FileRefName(standin::StreamOpens(host()).back().record.fileRef));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind(archive_.string(), 0), 0u) << *path << " lies in the archive";
  EXPECT_EQ(standin::ReadBinaryStream(stream, ctx()), kFrame);
  InterfaceInstanceReleaseCall(stream, ctx());
}

}  // namespace
}  // namespace zor::testing
