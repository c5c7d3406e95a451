// The COM proxies of ResultPackage and the module's InterfaceMap: every
// (interface, position) pair reaches the kernel's call service with the
// right frame, slots and envelope.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/ole/com_fixture.h"

namespace zor::testing {
namespace {

// What the call service saw of the last call.
struct SeenCall {
  // calls counts calls to the service, writeResult decides whether it stores answer into the
  // result word, and answer is what it stores.
  int calls = 0;
  void* handle = nullptr;
  CallEnvelope envelope{};
  CallFrame frame{};
  std::vector<ArgumentSlot> slots;
  bool writeResult = true;
  int32_t answer = 0;
};
// The call service is a plain function pointer with no user data, so its record is global and
// SetUp resets it for each test.
SeenCall g_seen;

// Has the call service's signature. It copies the envelope, the frame and the slots so that they
// can be checked after the proxy returns. The proxy's result comes from *result, not from the
// return value.
int32_t RecordingCallService(KernelObject* kernel, void* handle, CallEnvelope* envelope, int32_t* result,
                             uint64_t a, uint64_t b) noexcept {
  EXPECT_EQ(kernel, ModuleKernel());
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  ++g_seen.calls;
  g_seen.handle = handle;
  g_seen.envelope = *envelope;
  g_seen.frame = *envelope->frame;
  g_seen.slots.assign(envelope->frame->slots, envelope->frame->slots + envelope->frame->slotCount);
  if (g_seen.writeResult) *result = g_seen.answer;
  return 0x7777;  // not used by the proxy
}

// The proxy table of the three interfaces, as the interface definition
// gives it: method, COM entry in interfaces 1 to 3 (0: absent), getter
// flag and slot types ("o" marks an output).
struct ProxyRow {
  int k;
  int entries[3];
  int propertyGet;
  const char* slots;
};
// Methods 0 to 24 sit at entry k + 7 on all three interfaces. Methods 32 to 34 exist only on
// interfaces 2 and 3, and method 35 only on interface 3. That gives 25, 25 + 3 = 28 and 28 + 1 =
// 29 pairs.
const ProxyRow kRows[] = {
    {0, {7, 7, 7}, 1, "32o"},
    {1, {8, 8, 8}, 0, ""},
    {2, {9, 9, 9}, 1, "30o"},
    {3, {10, 10, 10}, 1, "30o"},
    {4, {11, 11, 11}, 1, "26o"},
    {5, {12, 12, 12}, 1, "26o"},
    {6, {13, 13, 13}, 1, "26o"},
    {7, {14, 14, 14}, 1, "18o"},
    {8, {15, 15, 15}, 1, "22o"},
    {9, {16, 16, 16}, 1, "26o"},
    {10, {17, 17, 17}, 1, "26o"},
    {11, {18, 18, 18}, 0, "27o"},
    {12, {19, 19, 19}, 0, "27o"},
    {13, {20, 20, 20}, 0, "10 27o 27o 27o"},
    {14, {21, 21, 21}, 0, "6 32o"},
    {15, {22, 22, 22}, 0, "16 32o"},
    {16, {23, 23, 23}, 0, "10 10 6 10 2 10 32o"},
    {17, {24, 24, 24}, 0, "10 10 6 10 10 6 10 10 6 10 10 6 10 10 10 32o"},
    {18, {25, 25, 25}, 0, "10 10 11 10 10 10 32o"},
    {19, {26, 26, 26}, 0, "10 10 10 10 32o"},
    {20, {27, 27, 27}, 0, "10 10 11 6 10 2 10 10 32o"},
    {21, {28, 28, 28}, 0, "10 10 11 6 10 2 10 10 32o"},
    {22, {29, 29, 29}, 0, "10 32o"},
    {23, {30, 30, 30}, 0, "10 11 11"},
    {24, {31, 31, 31}, 0, "10 11 11 32o"},
    {32, {0, 32, 32}, 0, "16 11 32o"},
    {33, {0, 33, 33}, 0, "10 10 11 6 10 2 10 32o"},
    {34, {0, 34, 34}, 0, "10 10 11 6 10 10 6 10 10 6 10 10 6 10 10 10 32o"},
    {35, {0, 0, 35}, 1, "18o"},
};

// direction is 1 for an input and 2 for an output.
struct ExpectedSlot {
  uint32_t type;
  uint32_t direction;
};
// stoul stops at the trailing 'o', so "27o" gives type 27 with direction 2. An empty text gives no
// slots.
std::vector<ExpectedSlot> ParseSlots(const char* text) {
  std::vector<ExpectedSlot> expected;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const bool out = word.back() == 'o';
    expected.push_back({static_cast<uint32_t>(std::stoul(word)), out ? 2u : 1u});
  }
  return expected;
}

// Calls entry `entry` of an interface with one 64-bit word per argument.
template <std::size_t... I>
HRESULT CallWords(void* fn, void* self, const uint64_t* w, std::index_sequence<I...>) {
  using Fn = HRESULT (*)(void*, decltype(static_cast<void>(I), uint64_t{})...);
  return reinterpret_cast<Fn>(fn)(self, w[I]...);
}
// The fold tries N = 0 to 17 and calls the one instantiation whose N equals the word count; ||
// stops after it. The longest row has 17 slots. Anything longer fails and returns E_FAIL.
template <std::size_t... N>
HRESULT CallAnyCount(void* fn, void* self, const std::vector<uint64_t>& words, std::index_sequence<N...>) {
  HRESULT hr = kE_FAIL;
  const bool called =
      ((words.size() == N ? (hr = CallWords(fn, self, words.data(), std::make_index_sequence<N>()), true) : false) ||
       ...);
  if (!called) ADD_FAILURE() << "no caller for " << words.size() << " arguments";
  return hr;
}
// Takes the function at position entry of the interface's table and calls it with the words.
HRESULT CallEntry(void* iface, unsigned entry, const std::vector<uint64_t>& words) {
  return CallAnyCount(Entries(iface)[entry], iface, words, std::make_index_sequence<18>());
}

class ComProxyTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_seen = SeenCall{};
    // Every proxy call in these tests lands in RecordingCallService.
    host().kernel()->callService = &RecordingCallService;
  }
  ComInstance instance;
};

// A COM argument word for a slot type, and the value word the slot must
// carry. Integers come with garbage above their 32 bits, booleans above
// their 16 bits, as a register may hold them.
uint64_t ArgumentWord(uint32_t type, unsigned a) {
  switch (type) {
    // The low 16 bits 0xFFFF are -1, COM's true, and must arrive as 1. The bits above must be
    // ignored.
    case 2: return 0xABCD0000FFFFull;          // COM true (-1) in the low 16 bits
    // The high 32 bits are garbage, so the slot must carry only 1000 + a.
    case 6: return 0xDEADBEEF00000000ull | (1000u + a);
    default: return 0x10000ull + a * 0x100;    // pointers, outputs
  }
}
uint64_t ExpectedValue(uint32_t type, unsigned a) {
  switch (type) {
    case 2: return 1;
    case 6: return 1000u + a;
    default: return 0x10000ull + a * 0x100;
  }
}

TEST_F(ComProxyTest, EveryPositionReachesItsMethodWithItsSlots) {
  int pairs[3] = {};
  for (const ProxyRow& row : kRows) {
    const std::vector<ExpectedSlot> expected = ParseSlots(row.slots);
    for (unsigned i = 0; i < 3; ++i) {
      if (row.entries[i] == 0) continue;
      ++pairs[i];
      const unsigned entry = static_cast<unsigned>(row.entries[i]);
      // The first 7 entries are IDispatch's own. For example, entry 23 gives m = 16 and a frame
      // method number of 19.
      const unsigned m = entry - 7;
      SCOPED_TRACE("method " + std::to_string(row.k) + " interface " + std::to_string(i + 1));
      std::vector<uint64_t> words;
      for (unsigned a = 0; a < expected.size(); ++a) words.push_back(ArgumentWord(expected[a].type, a));

      g_seen.calls = 0;
      // Each row gets its own answer, so a result from another call would show as a mismatch.
      g_seen.answer = static_cast<int32_t>(0x80020000u + static_cast<uint32_t>(row.k));
      void* iface = instance.iface(static_cast<int>(i));
      EXPECT_EQ(CallEntry(iface, entry, words), g_seen.answer) << "the proxy returns the kernel's result";
      ASSERT_EQ(g_seen.calls, 1);
      EXPECT_EQ(g_seen.handle, instance.server.callServiceHandle);

      const CallFrame& f = g_seen.frame;
      EXPECT_EQ(f.compRef, &instance.compRef);
      EXPECT_EQ(f.interfaceIndex, static_cast<int16_t>(i));
      EXPECT_EQ(f.methodNumber, static_cast<int16_t>(m + 3));
      EXPECT_EQ(f.propertyGet, row.propertyGet);
      EXPECT_EQ(f.reserved0E, 0);
      EXPECT_EQ(f.callerLinkKind, 4);
      EXPECT_EQ(f.slotCount, static_cast<int16_t>(expected.size()));
      EXPECT_EQ(f.reserved14, 0u);
      EXPECT_EQ(f.reserved24, 0u);
      EXPECT_EQ(f.reserved28, 0u);
      EXPECT_EQ(f.reserved30, 0u);
      // A method without parameters, such as method 1, passes a null slot array.
      if (expected.empty()) {
        EXPECT_EQ(f.slots, nullptr);
      }
      ASSERT_EQ(g_seen.slots.size(), expected.size());
      for (unsigned a = 0; a < expected.size(); ++a) {
        SCOPED_TRACE("slot " + std::to_string(a));
        EXPECT_EQ(g_seen.slots[a].type, expected[a].type);
        EXPECT_EQ(g_seen.slots[a].direction, expected[a].direction);
        EXPECT_EQ(g_seen.slots[a].value, ExpectedValue(expected[a].type, a));
        EXPECT_EQ(g_seen.slots[a].reserved08, 0u);
        EXPECT_EQ(g_seen.slots[a].reserved18, 0u);
      }

      const CallEnvelope& e = g_seen.envelope;
      EXPECT_EQ(e.compRef, &instance.compRef);
      EXPECT_EQ(e.comInterface, iface);
      // The interface descriptor is chosen by the position within the interface, and the class
      // descriptor by the method number k. These differ from row 32 on.
      EXPECT_EQ(e.interfaceMethod, &instance.interfaceMethods[i][m + 3]);
      EXPECT_EQ(e.classMethod, &instance.classMethods[row.k + 3]);
      EXPECT_EQ(e.reservedF8, 0u);
      EXPECT_EQ(e.reserved110, 0u);
      for (uint8_t byte : e.reserved000) ASSERT_EQ(byte, 0);
    }
  }
  // These counts follow from the rows: 25, 28 and 29.
  EXPECT_EQ(pairs[0], 25);
  EXPECT_EQ(pairs[1], 28);
  EXPECT_EQ(pairs[2], 29);
}

TEST_F(ComProxyTest, ComBooleanBecomesTheFrameByte) {
  struct Case {
    uint64_t word;
    uint64_t expected;
  };
  // AddFileEntry, argument 4 (isText); only the low 16 bits are the boolean.
  const Case cases[] = {{0, 0}, {1, 1}, {0xFFFF, 1}, {2, 1}, {0x8000, 1}, {0xFFFFFFFFFFFFFFFFull, 1},
                        {0x10000, 0}, {0xFFFF0000ull, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<uint64_t> words = {1, 2, 3, 4, c.word, 6, 7};
    // Entry 23 is method 16, AddFileEntry, whose fifth slot has type 2.
    CallEntry(instance.iface(0), 23, words);
    ASSERT_EQ(g_seen.slots.size(), 7u);
    EXPECT_EQ(g_seen.slots[4].type, 2u);
    EXPECT_EQ(g_seen.slots[4].value, c.expected);
  }
}

// The proxy starts its result word as E_FAIL. That value is returned when the service stores
// nothing, and also when there is no call service at all.
TEST_F(ComProxyTest, ResultWordStartsAsEFail) {
  g_seen.writeResult = false;
  EXPECT_EQ(CallEntry(instance.iface(0), 8, {}), kE_FAIL) << "a call service that writes nothing is no success";
  host().kernel()->callService = nullptr;
  EXPECT_EQ(CallEntry(instance.iface(0), 8, {}), kE_FAIL);
}

// Without class metadata, both descriptors are null while the frame is still built: entry 15 gives
// 15 - 7 + 3 = 11.
TEST_F(ComProxyTest, ClassWithoutMetadataPassesNoDescriptors) {
  instance.classObject.metadata = nullptr;
  EXPECT_EQ(CallEntry(instance.iface(1), 15, {0x1234}), 0);
  EXPECT_EQ(g_seen.envelope.interfaceMethod, nullptr);
  EXPECT_EQ(g_seen.envelope.classMethod, nullptr);
  EXPECT_EQ(g_seen.frame.methodNumber, 11);
}

// AddEntry is method 15 at entry 22 on interface 1. AddEntry2 is method 32 at entry 32 on
// interface 2, with one more parameter, so a word is inserted at position 1. Its frame method
// number is 32 - 7 + 3 = 28.
TEST_F(ComProxyTest, AddEntryAndAddEntry2AreDifferentMethods) {
  int object = 0;
  void* result = nullptr;
  std::vector<uint64_t> words = {reinterpret_cast<uintptr_t>(&object), reinterpret_cast<uintptr_t>(&result)};
  CallEntry(instance.iface(0), 22, words);
  EXPECT_EQ(g_seen.envelope.classMethod, &instance.classMethods[15 + 3]);
  words.insert(words.begin() + 1, 0);
  CallEntry(instance.iface(1), 32, words);
  EXPECT_EQ(g_seen.envelope.classMethod, &instance.classMethods[32 + 3]);
  EXPECT_EQ(g_seen.frame.interfaceIndex, 1);
  EXPECT_EQ(g_seen.frame.methodNumber, 28);
}

TEST_F(ComProxyTest, InterfaceMapListsTheThreeInterfacesAndErrorInfo) {
  const ComGuid* ids[] = {&kResultPackageInterface1Id, &kResultPackageInterface2Id, &kResultPackageInterface3Id,
                          &kSupportErrorInfoInterfaceId};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(GuidEqual(*kInterfaceMap[i].iid, *ids[i]));
  // A null iid and table end the map after the four entries.
  EXPECT_EQ(kInterfaceMap[4].iid, nullptr);
  EXPECT_EQ(kInterfaceMap[4].table, nullptr);

  // The shared members are the same in every table; QueryInterface,
  // Release and GetTypeInfo are each table's own.
  for (int i = 0; i < 3; ++i) {
    const void* const* t = kInterfaceMap[i].table;
    EXPECT_EQ(t[kComAddRef], reinterpret_cast<const void*>(&ComAddRef));
    EXPECT_EQ(t[kComGetTypeInfoCount], reinterpret_cast<const void*>(&ComGetTypeInfoCount));
    EXPECT_EQ(t[kComGetIDsOfNames], reinterpret_cast<const void*>(&ComGetIDsOfNames));
    EXPECT_EQ(t[kComInvoke], reinterpret_cast<const void*>(&ComInvoke));
    // Each table is compared with every earlier one, so all three pairs are checked once.
    for (int j = 0; j < i; ++j) {
      for (int e : {kComQueryInterface, kComRelease, kComGetTypeInfo}) {
        EXPECT_NE(t[e], kInterfaceMap[j].table[e]);
      }
    }
  }
  EXPECT_EQ(kInterfaceMap[3].table[kComAddRef], reinterpret_cast<const void*>(&ComAddRef));

  ClassObject classObject{};
  InstallInterfaceMap(&classObject);
  EXPECT_EQ(classObject.interfaceMap, kInterfaceMap);
}

// Object 3 carries the error-info interface. Entry 3, after IUnknown's three, is
// InterfaceSupportsErrorInfo.
TEST_F(ComProxyTest, ErrorInfoIsSupportedOnTheThreeInterfacesOnly) {
  void* iface = instance.iface(3);
  auto supports = reinterpret_cast<ComSupportsErrorInfoFn>(Entries(iface)[3]);
  EXPECT_EQ(supports(iface, &kResultPackageInterface1Id), kS_OK);
  EXPECT_EQ(supports(iface, &kResultPackageInterface2Id), kS_OK);
  EXPECT_EQ(supports(iface, &kResultPackageInterface3Id), kS_OK);
  EXPECT_EQ(supports(iface, &kSupportErrorInfoInterfaceId), kS_FALSE);
  // The class id is not one of the three interfaces, so it gets S_FALSE.
  EXPECT_EQ(supports(iface, &kResultPackageClassId), kS_FALSE);
}

}  // namespace
}  // namespace zor::testing
