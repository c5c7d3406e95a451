// Opening packages: the open-package block, PACKAGE_BEGIN's properties and
// texts, transcoding, the end-of-task cleanup and PACKAGE_END.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "callroutines/call_status.h"
#include "callroutines/open_packages.h"
#include "package/name_value.h"
#include "platform/host/counting_pools.h"
#include "platform/host/named_objects.h"
#include "platform/host/pools.h"
#include "platform/host/tasks.h"
#include "tests/callroutines/routine_fixture.h"

namespace zor::testing {
namespace {

// The status PACKAGE_BEGIN records whenever the block, its routine pool, an allocation from the
// counting pool, the transcoder, a larger scratch buffer, the registration or a current task is
// missing; the tests below expect it for each such failure and then expect nothing left behind.
constexpr StatusCode kBlockUnavailable = 0x80149805u;

// Fixture whose helpers call the routines through RoutineTest::Call and then read the open-package
// block directly, so each test can check both what a caller gets back and what the block holds.
class PackageBeginTest : public RoutineTest {
 protected:
  // Looks the block up by its fixed name in the registry of the primary task's session, not the
  // current task's, so tests that switch tasks still look at the primary one; answers nullptr once
  // the last package has ended.
  OpenPackageBlock* Block() {
    return static_cast<OpenPackageBlock*>(
        host().NamedObject(SessionRegistry(host().primaryTask()->session), kOpenPackageBlockName));
  }
  // Walks the block's singly linked records from first; answers nullptr when there is no block or
  // no record has the id.
  PackageRecord* Package(uint32_t id) {
    OpenPackageBlock* block = Block();
    for (PackageRecord* r = block != nullptr ? block->first : nullptr; r != nullptr; r = r->next)
      if (r->packageId == id) return r;
    return nullptr;
  }
  // PACKAGE_BEGIN with the description, name/value text and property
  // arguments; answers the recorded status, the id in *id.
  StatusCode Begin(const std::string& description, const std::string& nameValue, Args properties = {},
                   char mode = 0, double* id = nullptr) {
    // Argument order the routine expects: [0] receives the new id, [1] and [2] are the two texts,
    // [3] receives the status; properties follow from [4], a name list first and then one value
    // per name.
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::TextVariable(description),
                 RoutineArgument::TextVariable(nameValue), RoutineArgument::NumberVariable()};
    for (auto& p : properties) args.push_back(p);
    // The host's own answer for the call is separate from the status the routine records in [3];
    // only the recorded one varies between tests.
    StatusCode host = Call("PACKAGE_BEGIN", args, mode);
    EXPECT_EQ(host, 0u);
    if (id != nullptr) *id = args[0].number;
    // The recorded status comes back as a number, and codes with the high bit set arrive negative,
    // e.g. 0x80149806 as -2146134010; going through int32_t first turns that back into the same
    // unsigned code.
    return static_cast<StatusCode>(static_cast<int32_t>(args[3].number));
  }
  // Same status read-back as Begin, here from [1].
  StatusCode End(double id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call("PACKAGE_END", args), 0u);
    return static_cast<StatusCode>(static_cast<int32_t>(args[1].number));
  }
  // The state expected after the last package has ended or after the first PACKAGE_BEGIN has
  // failed: no registered block, no live counting pool and no live transcoder.
  void ExpectNothingLeft() {
    EXPECT_EQ(Block(), nullptr);
    EXPECT_EQ(standin::CountingPoolsAlive(host()), 0);
    EXPECT_EQ(standin::LiveTranscoders(host()), 0);
  }
  // A null text gives an empty string, so fields left unset compare equal to "".
  static std::string Text(const char* text, int32_t length) {
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(length));
  }
  static RoutineArgument T(std::string s) { return RoutineArgument::Text(std::move(s)); }
  static RoutineArgument N(double v) { return RoutineArgument::Number(v); }
};

// Ids come from the block's nextId, so they run 1, 2, 3 within one block and restart at 1 once the
// block is gone.
TEST_F(PackageBeginTest, IdsCountUpAndStartAgainWithANewBlock) {
  double id = 0;
  ASSERT_EQ(Begin("one", ""), 0u);
  ASSERT_EQ(Begin("two", "", {}, 0, &id), 0u);
  EXPECT_EQ(id, 2.0);
  ASSERT_EQ(Begin("three", "", {}, 0, &id), 0u);
  EXPECT_EQ(id, 3.0);
  OpenPackageBlock* block = Block();
  ASSERT_NE(block, nullptr);
  // After three packages nextId is 4; the scratch buffer starts at 256 bytes.
  EXPECT_EQ(block->nextId, 4u);
  EXPECT_EQ(block->scratchSize, 256);
  EXPECT_EQ(block->registry, SessionRegistry(host().primaryTask()->session));
  EXPECT_EQ(block->session, host().primaryTask()->session);

  // Ending package 1 keeps the block while 2 and 3 are open; its record is unlinked, so first
  // moves to package 2.
  EXPECT_EQ(End(1), 0u);
  EXPECT_EQ(Block(), block);
  EXPECT_EQ(block->first->packageId, 2u);
  // An id with no open record answers 0x80149806, while a NaN id gets a status of its own.
  EXPECT_EQ(End(1), 0x80149806u);
  EXPECT_EQ(End(2.9), 0u);  // truncated to 2
  EXPECT_EQ(End(std::numeric_limits<double>::quiet_NaN()), 0x80149859u);
  // Ending the last open package removes the block with its pool and transcoder; the same id then
  // answers the not-found status again.
  EXPECT_EQ(End(3), 0u);
  ExpectNothingLeft();
  EXPECT_EQ(End(3), 0x80149806u);

  // A new block starts its ids at 1 again.
  ASSERT_EQ(Begin("again", "", {}, 0, &id), 0u);
  EXPECT_EQ(id, 1.0);
  EXPECT_EQ(End(1), 0u);
}

TEST_F(PackageBeginTest, FourArgumentsStoreTextsAndTheDefaultExpiration) {
  // The description keeps its leading blanks but loses the trailing ones; the name/value text
  // loses its trailing blanks too.
  ASSERT_EQ(Begin("  A report  ", "B=2 A=1   "), 0u);
  PackageRecord* record = Package(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Text(record->description, record->descriptionLength), "  A report");
  EXPECT_EQ(Text(record->nameValue, record->nameValueLength), "B=2 A=1");
  // Compared bit for bit, so the default expiration must be exactly this double.
  uint64_t bits;
  std::memcpy(&bits, &record->expiration, sizeof bits);
  EXPECT_EQ(bits, 0x424D8960CAFF8000u);
  // Without properties there is neither an abstract nor any namespaces.
  EXPECT_EQ(record->abstractText, nullptr);
  EXPECT_EQ(record->abstractLength, 0);
  EXPECT_EQ(record->namespaces, nullptr);
  EXPECT_EQ(record->namespaceList, nullptr);
  // Names upper-cased, each new node in front.
  ASSERT_NE(record->nameValueList, nullptr);
  EXPECT_STREQ(record->nameValueList->name, "A");
  ASSERT_NE(record->nameValueList->next, nullptr);
  EXPECT_STREQ(record->nameValueList->next->name, "B");
  EXPECT_EQ(record->next, nullptr);
  EXPECT_EQ(End(1), 0u);
}

TEST_F(PackageBeginTest, PropertiesAndTheirFailures) {
  // Builds a double from this bit pattern; the "expiration missing" case expects it rejected with
  // the same status as infinity and NaN.
  uint64_t missingBits = 0xFFFF000000000000u;
  double missing;
  std::memcpy(&missing, &missingBits, sizeof missing);
  struct Case {
    const char* what;
    Args properties;
    StatusCode status;
    const char* abstract;
    double expiration;
  };
  // The expiration expected whenever no EXPIRATION_DATETIME is given.
  const double none = 253717747199.0;
  // Names split as the property-name walk splits them: a trailing comma adds no name, while a
  // leading comma or blanks between commas make an empty name, which fails. A later ABSTRACT
  // replaces an earlier one, and a failure after a good ABSTRACT still leaves nothing.
  std::vector<Case> cases = {
      {"both, blanks and case", {T(" abstract , EXPIRATION_DATETIME "), T("An abstract"), N(1.5e9)}, 0,
       "An abstract", 1.5e9},
      {"trailing comma ends the list", {T("ABSTRACT,"), T("x")}, 0, "x", none},
      {"leading comma", {T(",ABSTRACT"), T("x")}, 0x80149838u, nullptr, 0},
      {"blank name", {T("ABSTRACT, ,X"), T("x"), T("y"), T("z")}, 0x80149838u, nullptr, 0},
      {"more names than values", {T("ABSTRACT,EXPIRATION_DATETIME"), T("x")}, 0x80149839u, nullptr, 0},
      {"later ABSTRACT replaces", {T("ABSTRACT,Abstract"), T("first"), T("second")}, 0, "second", none},
      {"expiration not numeric", {T("EXPIRATION_DATETIME"), T("1")}, 0x8014985Cu, nullptr, 0},
      {"expiration infinite", {T("EXPIRATION_DATETIME"), N(std::numeric_limits<double>::infinity())}, 0x80149873u,
       nullptr, 0},
      {"expiration missing", {T("EXPIRATION_DATETIME"), N(missing)}, 0x80149873u, nullptr, 0},
      {"expiration NaN", {T("EXPIRATION_DATETIME"), N(std::nan(""))}, 0x80149873u, nullptr, 0},
      {"abstract numeric", {T("ABSTRACT"), N(1)}, 0x80149871u, nullptr, 0},
      {"namespaces numeric", {T("NAMESPACES"), N(1)}, 0x8014988Du, nullptr, 0},
      {"abstract joined, then a failure", {T("ABSTRACT,NAMESPACES"), T("a\nb"), N(1)}, 0x8014988Du, nullptr, 0},
      {"prefix zor", {T("NAMESPACES"), T("x='u:1' zor='u:2'")}, 0x80149895u, nullptr, 0},
      {"namespaces do not parse", {T("NAMESPACES"), T("x='u:1")}, 0x807FC001u, nullptr, 0},
      {"no names", {T("   ")}, 0, nullptr, none},
  };
  // Each case starts with no block, so a failure must leave nothing behind; a success is ended and
  // checked the same way, so the next case again gets package id 1.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Begin("d", "", c.properties), c.status);
    if (c.status != 0) {
      ExpectNothingLeft();
      continue;
    }
    PackageRecord* record = Package(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Text(record->abstractText, record->abstractLength), c.abstract ? c.abstract : "");
    EXPECT_EQ(record->expiration, c.expiration);
    EXPECT_EQ(End(1), 0u);
    ExpectNothingLeft();
  }
}

// An unknown name is no failure: it goes out as message 91 of set 659 naming it, and its value is
// skipped unchecked, so the numeric 3 does not fail as a numeric ABSTRACT would, and the following
// ABSTRACT still takes "kept".
TEST_F(PackageBeginTest, UnknownPropertyIsReportedAndItsValueSkipped) {
  host().ClearMessages();
  ASSERT_EQ(Begin("d", "", {T("COLOR, ABSTRACT"), N(3), T("kept")}), 0u);
  auto messages = host().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].set, 659u);
  EXPECT_EQ(messages[0].number, 91u);
  ASSERT_EQ(messages[0].args.size(), 1u);
  EXPECT_EQ(messages[0].args[0], "COLOR");
  PackageRecord* record = Package(1);
  EXPECT_EQ(Text(record->abstractText, record->abstractLength), "kept");
  EXPECT_EQ(End(1), 0u);
}

// Unlike ABSTRACT, a second NAMESPACES is ignored and the first value stays. Its list keeps names
// as written and in text order, unlike the upper-cased, reversed name/value list; ZOR and zorx
// pass where a lower-case zor failed in the property cases.
TEST_F(PackageBeginTest, NamespacesKeepCaseOrderAndTheFirstValue) {
  ASSERT_EQ(Begin("d", "", {T("NAMESPACES,namespaces"), T("ZOR='u:1' zorx='u:2' Ab='u:3'"), T("q='u:4'")}), 0u);
  PackageRecord* record = Package(1);
  EXPECT_EQ(Text(record->namespaces, record->namespacesLength), "ZOR='u:1' zorx='u:2' Ab='u:3'");
  std::vector<std::string> names;
  for (NameValueNode* n = record->namespaceList; n != nullptr; n = n->next) names.emplace_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"ZOR", "zorx", "Ab"}));
  EXPECT_EQ(End(1), 0u);
}

TEST_F(PackageBeginTest, NameValueTextThatDoesNotParse) {
  host().ClearMessages();
  // The routine records 0x80149927, and the parser's own status goes out as the first message,
  // split into its set and number.
  EXPECT_EQ(Begin("d", "A='open"), 0x80149927u);
  auto messages = host().Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].set, StatusMessageSet(0x807FC001u));
  EXPECT_EQ(messages[0].number, StatusMessageNumber(0x807FC001u));
  ExpectNothingLeft();
  // A failure while another package is open keeps the block.
  ASSERT_EQ(Begin("d", ""), 0u);
  // The failed call adds no record beside the open one.
  EXPECT_EQ(Begin("d", "A='open"), 0x80149927u);
  ASSERT_NE(Block(), nullptr);
  EXPECT_EQ(Block()->first->next, nullptr);
  // Failed calls use no ids either: after two failures nextId is still 2.
  EXPECT_EQ(Begin("d", "", {T("ABSTRACT"), N(1)}), 0x80149871u);
  EXPECT_EQ(Block()->nextId, 2u);
  EXPECT_EQ(End(1), 0u);
}

// Lines are joined with at most one blank: a break with a blank beside it is simply dropped, runs
// of breaks and breaks at either end vanish, trailing blanks of the whole text go, leading ones
// stay, and a lone CR is no break. Text of only blanks or breaks gives a null result of length 0.
TEST_F(PackageBeginTest, JoinTextLinesMakesOneLine) {
  struct Case {
    const char* text;
    const char* joined;
  } cases[] = {
      {"line one\r\nline two\r\n", "line one line two"},
      {"a\n\n\nb", "a b"},
      {"\n\na\n", "a"},
      {"  a  \n  b  ", "  a    b"},
      {"a \nb", "a b"},
      {"a\n b", "a b"},
      {"a\rb", "a\rb"},
      {"a\r\n\r\nb", "a b"},
      {"single", "single"},
      {"", nullptr},
      {"   ", nullptr},
      {"\n\n", nullptr},
  };
  HostAllocator* allocator = hostObject()->hostAllocator;
  SessionCharacters chars;
  ASSERT_EQ(LoadSessionCharacters(&chars), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t lineBreak = 0;
    // Preset to values the call must overwrite, so the null and zero results are seen to be
    // written.
    char* out = reinterpret_cast<char*>(1);
    int32_t length = -1;
    ASSERT_EQ(JoinTextLines(chars, c.text, static_cast<int32_t>(std::strlen(c.text)), &out, &length, &lineBreak,
                            allocator),
              0u);
    // With lineBreak 0 on entry the call picks 0x0A, even for text that holds no break.
    EXPECT_EQ(lineBreak, 0x0A);
    if (c.joined == nullptr) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
      continue;
    }
    EXPECT_EQ(Text(out, length), c.joined);
    // The result is allocated to its exact length, which the free must be given.
    HostFree(allocator, out, length);
  }
  // Another line break, once chosen, is kept.
  uint8_t lineBreak = ';';
  char* out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(JoinTextLines(chars, "a;b", 3, &out, &length, &lineBreak, allocator), 0u);
  EXPECT_EQ(Text(out, length), "a b");
  HostFree(allocator, out, length);
  // A shrink that fails frees the buffer and answers the host's status.
  standin::SetPoolReallocFailure(host(), 0x80FF0777u);
  lineBreak = 0;
  // "a  " ends in blanks, so the result is shorter than the input and must be shrunk; that shrink
  // is the reallocation made to fail.
  EXPECT_EQ(JoinTextLines(chars, "a  ", 3, &out, &length, &lineBreak, allocator), 0x80FF0777u);
  standin::SetPoolReallocFailure(host(), 0);
}

TEST_F(PackageBeginTest, ModeXTranscodesEveryCharacterArgument) {
  // Maps 'a' to 'A' in every transcoded text.
  standin::SetTranscoderMap(host(), 'a', 'A');
  standin::SetTranscoderMap(host(), '~', 0);  // ends the text
  // Mode x reaches the description, the name/value text and the ABSTRACT value: the description
  // stops at '~', the abstract comes out joined and transcoded, and the numeric expiration passes
  // unchanged.
  ASSERT_EQ(Begin("a banana~tail", "k=a", {T("abstract,EXPIRATION_DATETIME"), T("a\nb"), N(2)}, 'x'), 0u);
  PackageRecord* record = Package(1);
  EXPECT_EQ(Text(record->description, record->descriptionLength), "A bAnAnA");
  EXPECT_EQ(Text(record->nameValue, record->nameValueLength), "k=A");
  EXPECT_EQ(Text(record->abstractText, record->abstractLength), "A b");
  EXPECT_EQ(record->expiration, 2.0);
  // Without mode x nothing is transcoded.
  ASSERT_EQ(Begin("a banana~tail", ""), 0u);
  EXPECT_EQ(Text(Package(2)->description, Package(2)->descriptionLength), "a banana~tail");

  // A text longer than the scratch buffer grows it.
  std::string longText(300, 'a');
  ASSERT_EQ(Begin(longText, "", {}, 'x'), 0u);
  EXPECT_EQ(Text(Package(3)->description, Package(3)->descriptionLength), std::string(300, 'A'));
  EXPECT_EQ(Block()->scratchSize, 301);
  // Ending all three open packages removes the block, so nothing is left.
  for (double id : {1, 2, 3}) EXPECT_EQ(End(id), 0u);
  ExpectNothingLeft();
}

TEST_F(PackageBeginTest, ScratchBufferThatCannotGrow) {
  standin::SetPoolReallocFailure(host(), 0x80FF0777u);
  // 400 characters need a larger scratch buffer; with the reallocation failing, this first package
  // fails and its block is undone.
  EXPECT_EQ(Begin(std::string(400, 'd'), "", {}, 'x'), kBlockUnavailable);
  ExpectNothingLeft();
  standin::SetPoolReallocFailure(host(), 0);
}

TEST_F(PackageBeginTest, BlockOrRecordThatCannotBeMade) {
  standin::SetRoutinePoolCreateFailure(host(), true);
  // Without the routine pool no block is made at all.
  EXPECT_EQ(Begin("d", ""), kBlockUnavailable);
  standin::SetRoutinePoolCreateFailure(host(), false);
  ExpectNothingLeft();

  // The filter fails only allocations of exactly the given size, so each pass makes one allocation
  // of the call fail, and every pass must still leave no pool and no block.
  for (int64_t size : {88, 256, 248}) {
    SCOPED_TRACE(size);
    standin::SetCountingPoolAllocFailure(host(), [size](int64_t s, uint32_t) { return s == size; });
    EXPECT_EQ(Begin("d", ""), kBlockUnavailable);
    ExpectNothingLeft();
  }
  standin::SetCountingPoolAllocFailure(host(), nullptr);

  standin::SetTranscoderCreateFailure(host(), true);
  // The transcoder is made even without mode x, so its failure stops a plain call.
  EXPECT_EQ(Begin("d", ""), kBlockUnavailable);
  standin::SetTranscoderCreateFailure(host(), false);
  ExpectNothingLeft();

  // Without a current task there is no registry to keep a block in.
  host().SetNoTask(true);
  EXPECT_EQ(Begin("d", ""), kBlockUnavailable);
  // PACKAGE_END finds no block without a task either and answers the not-found status.
  EXPECT_EQ(End(1), 0x80149806u);
  host().SetNoTask(false);
  ExpectNothingLeft();
}

TEST_F(PackageBeginTest, ModeHRegistersTheCleanupOncePerBlock) {
  // Two mode-h calls and a plain one register the task-exit callback once, and the block keeps the
  // mode it was made with.
  ASSERT_EQ(Begin("d", "", {}, 'h'), 0u);
  ASSERT_EQ(Begin("d", "", {}, 'h'), 0u);
  ASSERT_EQ(Begin("d", "", {}, 0), 0u);
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 1u);
  EXPECT_EQ(Block()->cleanup, &OpenPackageBlockCleanup);
  EXPECT_EQ(Block()->mode, static_cast<uint32_t>('h'));
  // Ending the task runs the cleanup, which frees the block with its pool and transcoder and drops
  // the callback's reference.
  standin::EndTask(host(), host().primaryTask());
  ExpectNothingLeft();
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
}

TEST_F(PackageBeginTest, RefusedCleanupIsTriedAgainByTheNextCall) {
  // A refused callback registration does not fail PACKAGE_BEGIN; cleanup stays null, so the next
  // call tries again.
  standin::SetTaskExitCallbackAddStatus(host(), 0x80FF0123u);
  ASSERT_EQ(Begin("d", "", {}, 'h'), 0u);
  EXPECT_EQ(Block()->cleanup, nullptr);
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 0u);
  standin::SetTaskExitCallbackAddStatus(host(), 0);
  ASSERT_EQ(Begin("d", "", {}, 0), 0u);  // the block's mode decides
  EXPECT_EQ(Block()->cleanup, &OpenPackageBlockCleanup);
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 1u);
  standin::EndTask(host(), host().primaryTask());
  ExpectNothingLeft();
}

TEST_F(PackageBeginTest, EachTaskHasItsOwnBlock) {
  // A second task whose session has a registry of its own.
  TaskContext* other = standin::NewPreparedTask(host());
  ASSERT_NE(SessionRegistry(other->session), SessionRegistry(host().primaryTask()->session));
  double id = 0;
  ASSERT_EQ(Begin("primary", "", {}, 0, &id), 0u);
  host().SetCurrentTask(other);
  // Under the other task ids start at 1 again, and its mode-h block is freed when that task ends
  // while the primary block and its package 1 stay.
  ASSERT_EQ(Begin("other", "", {}, 'h', &id), 0u);
  EXPECT_EQ(id, 1.0);
  standin::EndTask(host(), other);
  // With the current task cleared the calls reach the primary task again, as End(1) finding the
  // primary's package shows.
  host().SetCurrentTask(nullptr);
  ASSERT_NE(Block(), nullptr);
  EXPECT_EQ(End(1), 0u);
  ExpectNothingLeft();
}

// A block the host would not register could never be found again: every
// call would make a new one, ids would restart and the pool would be lost.
TEST_F(PackageBeginTest, BlockThatCannotBeRegistered) {
  // With every put refused both calls fail in either mode, nothing survives and no task-exit
  // callback stays registered.
  standin::SetNamedObjectPutStatus(host(), 0x80FF0444u);
  EXPECT_EQ(Begin("d", ""), kBlockUnavailable);
  EXPECT_EQ(Begin("d", "", {}, 'h'), kBlockUnavailable);
  ExpectNothingLeft();
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 0u);
  standin::SetNamedObjectPutStatus(host(), 0);
  double id = 0;
  ASSERT_EQ(Begin("d", "", {}, 0, &id), 0u);
  EXPECT_EQ(id, 1.0);
  // The last successful put is the block under its fixed name with kind 1.
  auto puts = standin::NamedObjectPuts(host());
  ASSERT_FALSE(puts.empty());
  EXPECT_EQ(puts.back().name, "_GCB_JVX");
  EXPECT_EQ(puts.back().kind, 1u);
  EXPECT_EQ(End(1), 0u);
  // Ending the last package removes the block exactly once, from the primary session's registry.
  auto removes = standin::NamedObjectRemoves(host());
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].scope, SessionRegistry(host().primaryTask()->session));
}

TEST_F(PackageBeginTest, LookupThatFailsOrWarns) {
  ASSERT_EQ(Begin("d", ""), 0u);
  ASSERT_EQ(Begin("d", ""), 0u);
  // A failure other than absence ends the call with that status.
  standin::SetNamedObjectGetStatus(host(), 0x80FF0555u);
  // The failed call uses no id, so the next successful Begin still gets 3.
  EXPECT_EQ(Begin("d", ""), 0x80FF0555u);
  EXPECT_EQ(End(1), 0x80FF0555u);
  // A warning: the package still ends, and the warning is the status.
  standin::SetNamedObjectGetStatus(host(), 0x00FF0555u);
  EXPECT_EQ(End(1), 0x00FF0555u);
  // The warning is both the routine's status and what RecordedStatus holds.
  EXPECT_EQ(RecordedStatus(), NumericStatus(0x00FF0555u));
  double id = 0;
  // Begin goes on past the warning lookup and gets id 3, after packages 1 and 2.
  EXPECT_EQ(Begin("d", "", {}, 0, &id), 0u);
  EXPECT_EQ(id, 3.0);
  standin::SetNamedObjectGetStatus(host(), 0);
  for (double id : {2, 3}) EXPECT_EQ(End(id), 0u);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace zor::testing
