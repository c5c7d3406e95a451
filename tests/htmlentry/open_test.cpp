// Opening an entry's files as streams: what each stream is handed, when a
// file is sniffed, which references are assigned and who releases them,
// and what every failure leaves behind.
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/stream_open_record.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "package/package_state.h"
#include "platform/host/files.h"
#include "platform/host/locks.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/stream_objects.h"
#include "platform/host/values.h"
#include "platform/modules/module_recorder.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

// The meta tag declares a charset, so sniffing this page is expected to find "ISO-8859-1", at the
// offset where "ISO" starts (declaredAt below).
const char kDeclaredPage[] = "<html><head><meta charset=\"ISO-8859-1\"></head><body>declared</body></html>";
// Declares no charset, so a sniff of this page finds nothing and the stream gets the entry's
// encoding or, without one, the session's.
const char kBarePage[] = "<html><head></head><body>bare</body></html>";

// The five opening methods and the file each opens (the body item and the
// companion at index 1).
struct OpenMethod {
  // k is the method number handed to Call, name only labels the trace, and file picks the record
  // field the method should open so its name and bytes can be checked.
  unsigned k;
  const char* name;
  HtmlFileRef* (*file)(HtmlEntry*);
};
// The body item and companion rows read index 1, which matches the index 1 that
// EachMethodHandsItsFileToTheStream passes to every method.
const OpenMethod kOpens[] = {
    {he::kOpenFrame, "OpenFrame", [](HtmlEntry* r) { return &r->frame; }},
    {he::kOpenContents, "OpenContents", [](HtmlEntry* r) { return &r->contents; }},
    {he::kOpenPage, "OpenPage", [](HtmlEntry* r) { return &r->page; }},
    {he::kOpenBodyItem, "OpenBodyItem", [](HtmlEntry* r) { return r->bodyItems[1]; }},
    {he::kOpenCompanion, "OpenCompanion", [](HtmlEntry* r) { return &r->companions[1]->file; }},
};
// Only these two methods take an index argument, and Open uses this to choose the argument list
// for Call.
bool Indexed(unsigned k) { return k == he::kOpenBodyItem || k == he::kOpenCompanion; }

class OpenTest : public HtmlEntryTest {
 protected:
  // Clears the stream failure switches so a failed assertion cannot carry them into the next test,
  // and unloads the transport table only if Source loaded a module.
  void TearDown() override {
    standin::SetStreamOpenStatus(host(), 0);
    standin::SetBinaryStreamMissing(host(), false);
    if (loaded_) UnloadTransports(&transports_);
    HtmlEntryTest::TearDown();
  }

  struct Opened {
    StatusCode status = 1;
    InterfaceInstance* stream = nullptr;
  };
  // The index is dropped for the three unindexed methods, and the out pointer is the last argument
  // in both forms. Every call through here also checks that a failure never hands back a stream.
  Opened Open(InstanceHandle* entry, unsigned k, int32_t index, int32_t mode, const char* callerEncoding) {
    Opened out;
    void* retval = nullptr;
    out.status = Indexed(k) ? Call(entry, k, index, mode, callerEncoding, &retval)
                            : Call(entry, k, mode, callerEncoding, &retval);
    out.stream = static_cast<InterfaceInstance*>(retval);
    if (out.status != 0) {
      EXPECT_EQ(out.stream, nullptr) << "no stream after a failure";
    }
    return out;
  }
  // Tolerates null so a test can release the result of a failed open without checking it first.
  void Release(InterfaceInstance* stream) {
    if (stream != nullptr) InterfaceInstanceReleaseCall(stream, ctx());
  }

  // Names are stored as a pointer and length pair, not terminated; kind tells the method whether
  // the name is a path or a reference.
  void SetFile(HtmlFileRef& file, const std::string& name, uint32_t kind) {
    Set(file.name, file.nameLength, name);
    file.nameKind = kind;
  }
  // An entry record whose five files are all of one kind: paths of files
  // (kind 1), or references assigned to such files (kind 2: "FRAME",
  // "CONTENTS", ...). Each file holds `content` followed by its reference
  // name; content_ maps the name in the record to the file's bytes.
  HtmlEntry* FiveFiles(InstanceHandle* package, uint32_t kind, const std::string& content) {
    HtmlEntry* record = NewHtmlRecord(package);
    // There are seven files for five methods because body items and companions get two each; BODY1
    // and COMP1, at index 1, are the ones opened.
    const char* refs[] = {"FRAME", "CONTENTS", "PAGE", "BODY0", "BODY1", "COMP0", "COMP1"};
    std::vector<std::string> names;
    for (const char* ref : refs) {
      const std::string bytes = content + ref;
      // written_ makes every file name unique, so the second kind pass in
      // EachMethodHandsItsFileToTheStream writes fresh files instead of overwriting the first
      // pass's files.
      std::string path = WriteFile(std::string(ref) + "-" + std::to_string(++written_) + ".html", bytes);
      // For the reference kind, the reference is assigned to the file here and remembered so
      // DeassignAll can drop it; the record then holds the reference name instead of the path.
      if (kind == kNameKindFileRef) {
        standin::AssignFileRef(host(), ref, path);
        assigned_.push_back(ref);
        names.emplace_back(ref);
      } else {
        names.push_back(path);
      }
      // Keyed by whatever the record holds, path or reference, which is exactly what NameOf reads
      // back.
      content_[names.back()] = bytes;
    }
    SetFile(record->frame, names[0], kind);
    SetFile(record->contents, names[1], kind);
    SetFile(record->page, names[2], kind);
    NewBodyItem(record, names[3], kind, "b0");
    NewBodyItem(record, names[4], kind, "b1");
    NewCompanion(record, names[5], kind, "c0");
    NewCompanion(record, names[6], kind, "c1");
    return record;
  }
  // Uses nameLength because the name is not terminated.
  static std::string NameOf(const HtmlFileRef* file) {
    return std::string(file->name, static_cast<size_t>(file->nameLength));
  }
  // rfind at position 0 is a prefix test; the whole log is scanned and the most recent assignment
  // wins.
  std::string LastAssign() {
    std::string last;
    for (const std::string& line : standin::FileServiceLog(host()))
      if (line.rfind("kqFileNameAssign ", 0) == 0) last = line;
    return last;
  }

  // Looks the stream's handle up in the package state's tracking table under the stream kind.
  bool StreamTracked(InstanceHandle* package, InstanceHandle* stream) {
    auto* state = static_cast<PackageState*>(package->component->instance);
    return TrackerFind(state->tracking, kTrackStream, stream) != nullptr;
  }
  // Ends the package as a client holding a reference ends it: every
  // stream it still tracks is closed and let go.
  void EndPackage(InstanceHandle* package) {
    AtomicCountAdd(&package->refCount, 1);
    Destroy(package);
  }
  // These counters are cumulative, so tests compare them before and after a single open.
  int Opens() { return standin::FileServiceCalls(host(), "kqFileOpen"); }
  int Assigns() { return standin::FileServiceCalls(host(), "kqFileNameAssign"); }
  int Creates() { return standin::ObjectBrokerCountsOf(host()).creates; }

  // The queue transport's row with its retrieve module loaded; the module
  // answers AssignEntryFile with `fileRef`.
  TransportEntry* Source(const std::string& fileRef) {
    // The answer is registered under the module name "ZORRETQ", the same name that
    // AssignEntryFileCalls and the failure scripts use.
    standin::ModuleRecorder::Get().AssignEntryFiles("ZORRETQ", fileRef);
    InitTransportTable(&transports_);
    TransportEntry* row = &transports_.rows[kTransportQueue];
    // The load must return 0; loaded_ then makes TearDown unload the table.
    EXPECT_EQ(LoadRetrieveModule(PackageAllocator(), row, nullptr), 0u);
    loaded_ = true;
    return row;
  }

  // Keeps only the AssignEntryFile calls, so a test can tell whether the transport was asked for a
  // reference at all.
  std::vector<standin::ModuleCall> AssignEntryFileCalls() {
    std::vector<standin::ModuleCall> out;
    for (auto& call : standin::ModuleRecorder::Get().Calls("ZORRETQ"))
      if (call.slot == "AssignEntryFile") out.push_back(call);
    return out;
  }

  void DeassignAll() {
    // Reference names are padded with spaces to eight characters, so "FRAME" is deassigned as
    // "FRAME   ".
    for (const std::string& name : assigned_) kqFileNameDeassign((name + "        ").substr(0, 8).c_str(), nullptr);
    assigned_.clear();
  }

  TransportTable transports_{};
  bool loaded_ = false;
  std::vector<std::string> assigned_;
  std::map<std::string, std::string> content_;
  int written_ = 0;
};

// The entry's memory context is the owner a record carries when the stream must release the
// reference itself.
MemoryContext* MemoryOf(InstanceHandle* entry) { return entry->component->memory; }

// fileRef is a fixed-length field, so the comparison includes its padding.
std::string Ref(const char* field) { return std::string(field, kFileRefLength); }

// Every method opens its own file, under its own name for a reference and
// under a DISK reference of its path otherwise, and hands the stream the
// record field by field; the stream reads the file.
TEST_F(OpenTest, EachMethodHandsItsFileToTheStream) {
  // Each kind gets a fresh package, so EndPackage below counts only this pass's five streams.
  for (uint32_t kind : {kNameKindPath, kNameKindFileRef}) {
    InstanceHandle* package = Package();
    HtmlEntry* record = FiveFiles(package, kind, "<html>");
    InstanceHandle* entry = NewEntry(package, record, "UTF-8");
    // Every record must carry this package's stream delete notify wrapper.
    auto* notify = package->classObject->wrappers[kPackageStreamDeleteNotifySlot];
    for (const OpenMethod& m : kOpens) {
      SCOPED_TRACE(std::string(m.name) + (kind == kNameKindPath ? " path" : " reference"));
      HtmlFileRef* file = m.file(record);
      const std::string name = NameOf(file);
      const int assigns = Assigns();
      // With a null caller encoding no encoding strings are passed, which is why fileEncoding,
      // callerEncoding and charsetOffset are expected empty below.
      Opened opened = Open(entry, m.k, 1, 3, nullptr);
      ASSERT_EQ(opened.status, 0u);
      ASSERT_NE(opened.stream, nullptr);
      // The last recorded stream open is the one just made, and its stream must be the component
      // behind the returned interface.
      const standin::StreamOpened seen = standin::StreamOpens(host()).back();
      EXPECT_EQ(seen.stream, opened.stream->compRef);
      const StreamOpenRecord& r = seen.record;
      // A path costs exactly one new DISK assignment and names the entry's memory as owner. A
      // reference name is passed through padded, with no owner, so the stream never releases a
      // reference it did not receive.
      if (kind == kNameKindPath) {
        EXPECT_EQ(Assigns(), assigns + 1);
        EXPECT_EQ(LastAssign(), "kqFileNameAssign DISK     " + name);
        EXPECT_EQ(standin::FileRefPath(host(), Ref(r.fileRef)), name) << "a DISK reference of the path";
        EXPECT_EQ(r.owner, MemoryOf(entry)) << "the stream releases it";
      } else {
        EXPECT_EQ(Assigns(), assigns) << "nothing assigned";
        EXPECT_EQ(Ref(r.fileRef), (name + "        ").substr(0, 8));
        EXPECT_EQ(r.owner, nullptr);
      }
      EXPECT_EQ(r.package, package);
      EXPECT_EQ(reinterpret_cast<void*>(r.notify), notify);
      EXPECT_EQ(r.zero20, 0u);
      EXPECT_EQ(r.trackingKind, 7u);
      EXPECT_EQ(r.mode, 3);
      EXPECT_EQ(r.fileEncoding, nullptr);
      EXPECT_EQ(r.callerEncoding, nullptr);
      EXPECT_EQ(r.charsetOffset, 0);
      EXPECT_EQ(r.zero44, 0u);
      EXPECT_FALSE(seen.packageLocked) << "the package's lock is given up before the stream is made";
      // Each file holds its own reference name after the content, so a match proves the method
      // opened its own file.
      EXPECT_EQ(standin::ReadBinaryStream(opened.stream, ctx()), content_.at(name));
      // The test's Release does not untrack the stream; the package still closes it when it ends.
      EXPECT_TRUE(StreamTracked(package, opened.stream->compRef));
      Release(opened.stream);
    }
    Drop(entry);
    const auto before = standin::StreamCountsOf(host());
    EndPackage(package);
    const auto after = standin::StreamCountsOf(host());
    // All five streams, released and with their entry dropped, are still closed and ended by the
    // package. Only the path pass has DISK references to release.
    EXPECT_EQ(after.closes - before.closes, 5) << "the package closes what it still tracks";
    EXPECT_EQ(after.ends - before.ends, 5);
    EXPECT_EQ(after.refsReleased - before.refsReleased, kind == kNameKindPath ? 5 : 0);
    // In the path pass assigned_ is empty, so no reference may remain; in the reference pass the
    // seven test assignments remain until DeassignAll.
    EXPECT_EQ(standin::AssignedFileRefs(host()).size(), assigned_.size()) << "every DISK reference released";
    DeassignAll();
  }
}

// The encodings go to the stream only when the caller names one; the file
// is sniffed first in any case, and the stream gets the sniffed encoding,
// or the fallback when nothing was found.
TEST_F(OpenTest, CallerEncodingDecidesWhatTheStreamIsTold) {
  struct Case {
    const char* caller;
    const char* content;
    const char* entryEncoding;
    std::optional<std::string> fileEncoding;  // none: no strings at all
    int32_t offset;
  };
  // The expected charsetOffset is the position of the declared name inside the page, not the
  // position of the meta tag.
  const int32_t declaredAt = static_cast<int32_t>(std::string(kDeclaredPage).find("ISO"));
  // A null or empty caller encoding sends no strings, even for a declaring page. With a caller
  // encoding, a declaring page gives its charset and offset, and a bare page gives the entry's
  // encoding or else "utf-8", at offset 0.
  const Case cases[] = {
      {nullptr, kDeclaredPage, "UTF-8", std::nullopt, 0},
      {"", kDeclaredPage, "UTF-8", std::nullopt, 0},
      {"UTF-16", kDeclaredPage, "UTF-8", "ISO-8859-1", declaredAt},
      {"UTF-16", kBarePage, "windows-1252", "windows-1252", 0},
      {"UTF-16", kBarePage, nullptr, "utf-8", 0},  // the session's encoding
  };
  InstanceHandle* package = Package();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caller != nullptr ? c.caller : "<null>") + " " + c.content);
    HtmlEntry* record = NewHtmlRecord(package);
    SetFile(record->frame, WriteFile("frame.html", c.content), kNameKindPath);
    InstanceHandle* entry = NewEntry(package, record, c.entryEncoding);
    const int opens = Opens();
    Opened opened = Open(entry, he::kOpenFrame, 0, 1, c.caller);
    ASSERT_EQ(opened.status, 0u);
    // Exactly one kqFileOpen happens during the method in every case, including those that pass no
    // encoding to the stream.
    EXPECT_EQ(Opens(), opens + 1) << "sniffed before the stream is made";
    const standin::StreamOpened seen = standin::StreamOpens(host()).back();
    EXPECT_EQ(seen.fileEncoding, c.fileEncoding);
    // The caller's encoding is passed only together with a file encoding.
    if (c.fileEncoding) {
      EXPECT_EQ(seen.callerEncoding, std::string(c.caller));
    } else {
      EXPECT_EQ(seen.callerEncoding, std::nullopt);
    }
    EXPECT_EQ(seen.record.charsetOffset, c.offset);
    Release(opened.stream);
    Drop(entry);
  }
}

// A second open of the same file sniffs nothing more, and gives a second,
// independent stream; the package tracks both and ends both.
TEST_F(OpenTest, OpeningTwiceSniffsOnceAndTracksBothStreams) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  SetFile(record->frame, WriteFile("frame.html", kDeclaredPage), kNameKindPath);
  InstanceHandle* entry = NewEntry(package, record, "UTF-8");
  EXPECT_EQ(EntryText(entry, he::kFrameEncodingGet), "") << "not sniffed yet";
  const int opens = Opens();
  Opened first = Open(entry, he::kOpenFrame, 0, 1, "UTF-16");
  Opened second = Open(entry, he::kOpenFrame, 0, 1, "UTF-16");
  ASSERT_EQ(first.status, 0u);
  ASSERT_EQ(second.status, 0u);
  // Only the first open sniffs; the second reads the encoding cached in the record.
  EXPECT_EQ(Opens(), opens + 1);
  EXPECT_EQ(EntryText(entry, he::kFrameEncodingGet), "ISO-8859-1") << "the sniffed encoding stays cached";
  ASSERT_NE(first.stream->compRef, second.stream->compRef);
  EXPECT_TRUE(StreamTracked(package, first.stream->compRef));
  EXPECT_TRUE(StreamTracked(package, second.stream->compRef));
  // The second stream is still told the cached encoding.
  EXPECT_EQ(standin::StreamOpens(host()).back().fileEncoding, "ISO-8859-1");
  // Each reads the whole file on its own.
  EXPECT_EQ(standin::ReadBinaryStream(first.stream, ctx(), 5), kDeclaredPage);
  EXPECT_EQ(standin::ReadBinaryStream(second.stream, ctx(), 64), kDeclaredPage);
  Release(first.stream);
  Release(second.stream);
  Drop(entry);
  const auto before = standin::StreamCountsOf(host());
  EndPackage(package);
  const auto after = standin::StreamCountsOf(host());
  // Each stream frees its two encoding strings and releases its one DISK reference, giving 4 and 2
  // in total, and no stream stays live.
  EXPECT_EQ(after.ends - before.ends, 2);
  EXPECT_EQ(after.stringsFreed - before.stringsFreed, 4);
  EXPECT_EQ(after.refsReleased - before.refsReleased, 2);
  EXPECT_EQ(after.live, 0);
}

// Refusals that come before anything is assigned, sniffed or made: an
// index outside the list, an empty slot, a file without a name that no
// transport supplies, and any mode but 1 on a read-only entry.
TEST_F(OpenTest, RefusalsLeaveNothingBehind) {
  TransportEntry* assigning = Source("STORED");
  InstanceHandle* package = Package();
  // Builds a fresh record through fill, then an entry with an optional transport row and read-only
  // flag.
  auto entryWith = [&](auto fill, TransportEntry* source = nullptr, uint64_t readOnly = 0) {
    HtmlEntry* record = NewHtmlRecord(package);
    fill(record);
    return NewEntry(package, record, "UTF-8", 0, source, readOnly);
  };
  const std::string path = WriteFile("page.html", kBarePage);
  auto twoBodies = [&](HtmlEntry* r) {
    NewBodyItem(r, path, kNameKindPath, "");
    NewBodyItem(r, path, kNameKindPath, "");
  };
  auto twoCompanions = [&](HtmlEntry* r) {
    NewCompanion(r, path, kNameKindPath, "");
    NewCompanion(r, path, kNameKindPath, "");
  };
  // Leaves slot 0 null while item 1 stays in place, so index 0 points at an empty slot rather than
  // past the end.
  auto emptySlot = [&](HtmlEntry* r) {
    twoBodies(r);
    HostFree(PackageAllocator(), r->bodyItems[0]->name, r->bodyItems[0]->nameLength);
    HostFree(PackageAllocator(), r->bodyItems[0], sizeof(HtmlFileRef));
    r->bodyItems[0] = nullptr;
  };
  // Both "" and "   " count as unnamed for a path.
  auto unnamed = [&](uint32_t kind, const char* name) {
    return [this, kind, name](HtmlEntry* r) { SetFile(r->frame, name, kind); };
  };
  auto allFiles = [&](HtmlEntry* r) {
    SetFile(r->frame, path, kNameKindPath);
    SetFile(r->contents, path, kNameKindPath);
    SetFile(r->page, path, kNameKindPath);
    twoBodies(r);
    twoCompanions(r);
  };
  struct Case {
    const char* what;
    InstanceHandle* entry;
    unsigned k;
    int32_t index;
    int32_t mode;
    StatusCode status;
  };
  // Indices -1 and the count are both out of range. An unnamed reference is refused even though
  // its entry has a source that would assign one. On read-only entries, modes 0 and 2 are refused
  // for unindexed and indexed methods alike.
  const Case cases[] = {
      {"body item -1", entryWith(twoBodies), he::kOpenBodyItem, -1, 1, kStatusEntryFileMissing},
      {"body item = count", entryWith(twoBodies), he::kOpenBodyItem, 2, 1, kStatusEntryFileMissing},
      {"companion -1", entryWith(twoCompanions), he::kOpenCompanion, -1, 1, kStatusEntryFileMissing},
      {"companion = count", entryWith(twoCompanions), he::kOpenCompanion, 2, 1, kStatusEntryFileMissing},
      {"no body items", entryWith([](HtmlEntry*) {}), he::kOpenBodyItem, 0, 1, kStatusEntryFileMissing},
      {"empty slot", entryWith(emptySlot), he::kOpenBodyItem, 0, 1, kStatusEntryFileMissing},
      {"unnamed path, no source", entryWith(unnamed(kNameKindPath, "")), he::kOpenFrame, 0, 1,
       kStatusEntryFileMissing},
      {"blank path, no source", entryWith(unnamed(kNameKindPath, "   ")), he::kOpenFrame, 0, 1,
       kStatusEntryFileMissing},
      {"unnamed reference, source assigns", entryWith(unnamed(kNameKindFileRef, ""), assigning, 1), he::kOpenFrame,
       0, 1, kStatusEntryFileMissing},
      {"read-only, mode 2", entryWith(allFiles, nullptr, 1), he::kOpenFrame, 0, 2, kStatusEntryReadOnly},
      {"read-only, mode 0", entryWith(allFiles, nullptr, 1), he::kOpenPage, 0, 0, kStatusEntryReadOnly},
      {"read-only, mode 2, body item", entryWith(allFiles, nullptr, 1), he::kOpenBodyItem, 0, 2,
       kStatusEntryReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.entry, nullptr);
    const int opens = Opens();
    const int assigns = Assigns();
    const int creates = Creates();
    const size_t errors = standin::ErrorSetCalls(ctx()).size();
    // Each refusal returns its status, leaves it in the status word and reports it once through
    // the error setter. No file is opened, nothing is assigned and the broker creates nothing.
    EXPECT_EQ(Open(c.entry, c.k, c.index, c.mode, "UTF-16").status, c.status);
    EXPECT_EQ(ctx()->status, c.status);
    ASSERT_EQ(standin::ErrorSetCalls(ctx()).size(), errors + 1);
    EXPECT_EQ(standin::ErrorSetCalls(ctx()).back(), c.status);
    EXPECT_EQ(Opens(), opens);
    EXPECT_EQ(Assigns(), assigns);
    EXPECT_EQ(Creates(), creates);
  }
  EXPECT_TRUE(AssignEntryFileCalls().empty());
  for (const Case& c : cases) Drop(c.entry);

  // Mode 1 passes the read-only check.
  InstanceHandle* readOnly = entryWith(allFiles, nullptr, 1);
  // With two body items and two companions present, index 1 is valid for every method.
  for (const OpenMethod& m : kOpens) {
    SCOPED_TRACE(m.name);
    Opened opened = Open(readOnly, m.k, 1, 1, nullptr);
    EXPECT_EQ(opened.status, 0u);
    Release(opened.stream);
  }
  Drop(readOnly);
}

// The file is read under the package's lock: refused, the open ends with
// the wrapper's 8 before anything is assigned or made.
TEST_F(OpenTest, FileIsReadUnderThePackagesLock) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  SetFile(record->frame, WriteFile("frame.html", kBarePage), kNameKindPath);
  InstanceHandle* entry = NewEntry(package, record, "UTF-8");
  // Saved so the fast path can be restored for the retry below.
  const uint32_t fastTag = package->lock.tag;
  package->lock.tag = 0;  // every acquisition goes to the lock service
  HostLock* packageLock = &package->lock;
  // Only the package lock is refused; every other lock falls through to the normal behaviour.
  standin::SetLockAcquireOverride(host(), [packageLock](HostLock* lock) -> std::optional<StatusCode> {
    if (lock == packageLock) return 0x80FF3099u;
    return std::nullopt;
  });
  const int assigns = Assigns();
  const int creates = Creates();
  // The caller gets 8, not the lock service's own status.
  EXPECT_EQ(Open(entry, he::kOpenFrame, 0, 1, "UTF-16").status, 8u);
  standin::SetLockAcquireOverride(host(), nullptr);
  package->lock.tag = fastTag;
  EXPECT_EQ(Assigns(), assigns);
  EXPECT_EQ(Creates(), creates);
  // The retry on the same entry succeeds, so the refused attempt left nothing behind that blocks a
  // later open.
  Opened opened = Open(entry, he::kOpenFrame, 0, 1, "UTF-16");
  EXPECT_EQ(opened.status, 0u);
  Release(opened.stream);
  Drop(entry);
}

// A file stored without a name is opened on the reference its package's
// transport supplies; the stream is told to release it, and does. A named
// file of a kind other than path or reference is a reference name.
TEST_F(OpenTest, TransportSuppliesTheReferenceOfAnUnnamedFile) {
  // Both references are assigned by the test, which is why the method's own assignment count stays
  // unchanged below.
  standin::AssignFileRef(host(), "STORED", WriteFile("stored.html", kDeclaredPage));
  standin::AssignFileRef(host(), "OTHERREF", WriteFile("other.html", kBarePage));
  TransportEntry* source = Source("STORED");
  ASSERT_NE(source->retrieve.vector.assignEntryFile, nullptr);
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  // An empty path makes the contents file unnamed, so the entry's source is asked for its
  // reference.
  SetFile(record->contents, "", kNameKindPath);
  // Kind 4 is neither path nor reference, and its name is used as a reference name.
  NewCompanion(record, "OTHERREF", 4, "");
  InstanceHandle* entry = NewEntry(package, record, "UTF-8", 0, source, 1);

  const int assigns = Assigns();
  Opened opened = Open(entry, he::kOpenContents, 0, 1, "UTF-16");
  ASSERT_EQ(opened.status, 0u);
  EXPECT_EQ(Assigns(), assigns) << "the host assigns nothing";
  const auto calls = AssignEntryFileCalls();
  ASSERT_EQ(calls.size(), 1u);
  const standin::StreamOpened seen = standin::StreamOpens(host()).back();
  // Only the first three of the five words are checked: the retrieve context, the entry's memory
  // and the record.
  ASSERT_EQ(calls[0].words.size(), 5u);
  EXPECT_EQ(calls[0].words[0], reinterpret_cast<uint64_t>(source->retrieve.context));
  EXPECT_EQ(calls[0].words[1], reinterpret_cast<uint64_t>(MemoryOf(entry)));
  EXPECT_EQ(calls[0].words[2], reinterpret_cast<uint64_t>(record));
  EXPECT_EQ(Ref(seen.record.fileRef), "STORED  ");
  EXPECT_EQ(seen.record.owner, MemoryOf(entry)) << "the stream releases the supplied reference";
  EXPECT_EQ(seen.fileEncoding, "ISO-8859-1") << "sniffed through the supplied reference";
  EXPECT_EQ(standin::ReadBinaryStream(opened.stream, ctx()), kDeclaredPage);
  Release(opened.stream);

  // "OTHERREF" fills the eight characters exactly. It gets no owner, and the transport is not
  // asked a second time.
  Opened other = Open(entry, he::kOpenCompanion, 0, 1, nullptr);
  ASSERT_EQ(other.status, 0u);
  EXPECT_EQ(Ref(standin::StreamOpens(host()).back().record.fileRef), "OTHERREF");
  EXPECT_EQ(standin::StreamOpens(host()).back().record.owner, nullptr);
  EXPECT_EQ(AssignEntryFileCalls().size(), 1u);
  Release(other.stream);

  Drop(entry);
  EndPackage(package);
  // Ending the package ends the contents stream, which releases the supplied reference. The
  // reference-name companion stays assigned, so the test drops it itself.
  EXPECT_EQ(standin::FileRefPath(host(), "STORED  "), std::nullopt) << "released at the stream's end";
  EXPECT_NE(standin::FileRefPath(host(), "OTHERREF"), std::nullopt) << "a reference name is never released";
  kqFileNameDeassign("OTHERREF", nullptr);
}

// Assigning or sniffing fails: reported through the error setter, and a
// temporary reference goes again; nothing is made.
TEST_F(OpenTest, AssignAndSniffFailuresReleaseTheTemporaryReference) {
  constexpr StatusCode kRefused = 0x80FF0777u;
  // The reference points at a file that does not exist, so an assignment can succeed while the
  // sniff that follows fails.
  standin::AssignFileRef(host(), "STORED", (files_ / "missing.html").string());
  TransportEntry* source = Source("STORED");
  InstanceHandle* package = Package();
  struct Case {
    const char* what;
    std::function<void()> script;
    bool unnamed;
    StatusCode status;
    int deassigns;  // by the method
  };
  // Order matters: the last case needs STORED still assigned, which holds because the refused
  // transport case released nothing. A reference is deassigned only when one was obtained and the
  // sniff then failed.
  const Case cases[] = {
      {"host assign fails", [&] { standin::SetFileServiceFailure(host(), "kqFileNameAssign", kRefused); }, false,
       kRefused, 0},
      {"sniff of a path fails", [] {}, false, standin::kStatusFileNotFound, 1},
      {"transport refuses", [] { standin::ModuleRecorder::Get().Fail("ZORRETQ", "AssignEntryFile", kRefused, {}, 1); },
       true, kRefused, 0},
      {"sniff of a supplied reference fails", [] {}, true, standin::kStatusFileNotFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlEntry* record = NewHtmlRecord(package);
    SetFile(record->frame, c.unnamed ? "" : (files_ / "missing.html").string(), kNameKindPath);
    InstanceHandle* entry = NewEntry(package, record, "UTF-8", 0, source, 1);
    const auto refs = standin::AssignedFileRefs(host());
    const int deassigns = standin::FileServiceCalls(host(), "kqFileNameDeassign");
    const int creates = Creates();
    c.script();
    EXPECT_EQ(Open(entry, he::kOpenFrame, 0, 1, "UTF-16").status, c.status);
    // Clears the host assignment failure so only the first case sees it.
    standin::SetFileServiceFailure(host(), "kqFileNameAssign", 0);
    EXPECT_EQ(standin::ErrorSetCalls(ctx()).back(), c.status);
    EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameDeassign") - deassigns, c.deassigns);
    // Skipped for unnamed cases because the last one releases STORED, which changes the set.
    if (!c.unnamed) {
      EXPECT_EQ(standin::AssignedFileRefs(host()), refs);
    }
    EXPECT_EQ(Creates(), creates);
    // A failed sniff caches no encoding.
    EXPECT_EQ(record->frame.charsetLength, 0);
    Drop(entry);
  }
  // The supplied reference was released by the failing open.
  EXPECT_EQ(standin::FileRefPath(host(), "STORED  "), std::nullopt);
}

// Failures from the stream's creation on: each status reaches the caller
// the way its owner reports it, the stream is gone and untracked, and
// every string and reference is freed exactly once, by the method before
// the stream's method 6 and by the stream from then on.
TEST_F(OpenTest, StreamFailuresFreeEverythingOnce) {
  constexpr StatusCode kBroker = 0x80FF0999u;
  // sizeof kCaller counts the terminator, so the size 27 matches the caller encoding's allocation;
  // likewise "ISO-8859-1" plus its terminator gives the 11 used below.
  constexpr char kCaller[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // a 27-byte string
  InstanceHandle* package = Package();
  struct Case {
    const char* what;
    std::function<void()> script;
    StatusCode status;
    bool errorSetter;   // reported through an error setter (the package's for TrackStream)
    int streamFrees;    // strings the stream frees at its end
    int streamReleases; // references the stream releases at its end
  };
  // Broker, string and tracker failures come before method 6, so the method frees everything and
  // the stream frees nothing. After method 6 the stream owns its two strings and one reference and
  // frees them itself.
  const Case cases[] = {
      {"broker", [&] { standin::SetObjectCreateStatus(host(), kBroker); }, kBroker, false, 0, 0},
      {"caller encoding string",
       [&] { standin::SetValueFailure(host(), [](int64_t size) { return size == sizeof kCaller; }); },
       kStatusNoMemory, false, 0, 0},
      {"file encoding string",
       [&] { standin::SetValueFailure(host(), [](int64_t size) { return size == 11; }); }, kStatusNoMemory, false,
       0, 0},
      {"tracker refuses", [] { standin::ModuleRecorder::Get().Idle("ZORDTDTD", "Add", {}, 1); }, kStatusNoMemory,
       true, 0, 0},
      {"method 6", [&] { standin::SetStreamOpenStatus(host(), standin::kStatusStreamOpenRefused); },
       standin::kStatusStreamOpenRefused, false, 2, 1},
      {"no BinaryStream", [&] { standin::SetBinaryStreamMissing(host(), true); }, standin::kStatusNoSuchInterface,
       false, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlEntry* record = NewHtmlRecord(package);
    SetFile(record->frame, WriteFile("frame.html", kDeclaredPage), kNameKindPath);
    InstanceHandle* entry = NewEntry(package, record, "UTF-8");
    const auto before = standin::StreamCountsOf(host());
    const size_t errors = standin::ErrorSetCalls(ctx()).size();
    const int deassigns = standin::FileServiceCalls(host(), "kqFileNameDeassign");
    // Cleared so the status-word check below sees only this open's status.
    ctx()->status = 0;
    c.script();
    Opened opened = Open(entry, he::kOpenFrame, 0, 1, kCaller);
    // Every switch is reset right after the open, so Drop and the next case run without failures.
    standin::SetObjectCreateStatus(host(), 0);
    standin::SetValueFailure(host(), nullptr);
    standin::SetStreamOpenStatus(host(), 0);
    standin::SetBinaryStreamMissing(host(), false);
    EXPECT_EQ(opened.status, c.status);
    if (c.errorSetter) {
      ASSERT_EQ(standin::ErrorSetCalls(ctx()).size(), errors + 1);
      EXPECT_EQ(standin::ErrorSetCalls(ctx()).back(), c.status);
    } else {
      EXPECT_EQ(standin::ErrorSetCalls(ctx()).size(), errors);
    }
    // The status word is checked only for these two statuses.
    if (c.status == kBroker || c.status == standin::kStatusNoSuchInterface) {
      EXPECT_EQ(ctx()->status, c.status) << "kept in the status word";
    }
    const auto after = standin::StreamCountsOf(host());
    EXPECT_EQ(after.live, before.live) << "no stream is left";
    EXPECT_EQ(after.stringsFreed - before.stringsFreed, c.streamFrees);
    EXPECT_EQ(after.refsReleased - before.refsReleased, c.streamReleases);
    // Whichever side owns it, the DISK reference is deassigned exactly once and none remains.
    EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameDeassign") - deassigns, 1) << "released once";
    EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    auto* state = static_cast<PackageState*>(package->component->instance);
    EXPECT_EQ(TrackerNext(state->tracking, kTrackStream, nullptr), nullptr) << "nothing left tracked";
    // The sniff precedes stream creation, so its result stays cached even though the open failed.
    EXPECT_EQ(std::string(record->frame.charset, static_cast<size_t>(record->frame.charsetLength)), "ISO-8859-1")
        << "the sniffed encoding stays cached";
    Drop(entry);
  }
}

}  // namespace
}  // namespace zor::testing
