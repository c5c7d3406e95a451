// Late-bound calls, as an OLE Automation client makes them: a method is
// found by name (GetIDsOfNames) and called with VARIANT arguments
// (Invoke); the call runs through the type information, the COM proxy,
// the kernel's call service and the method wrapper into a test
// implementation of the package model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/com_ids.h"
#include "frame/value_array.h"
#include "platform/host/call_service.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// A fixture that links three COM interface objects to one wrapper, binding, server and execution,
// so that a test can call any of them through its IDispatch table and reach the test
// implementation behind Model(). Index 0, 1 or 2 in IdOf and Call picks the first, second or third
// interface.
class LateBoundTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    // Each interface's metadata points at its own row of interfaceMethods_, and each item points
    // at that metadata, so metadata_.interfaces lists the three interfaces in order.
    for (int i = 0; i < 3; ++i) {
      interfaceMetadata_[i].methods = interfaceMethods_[i];
      interfaceItems_[i].metadata = &interfaceMetadata_[i];
    }
    metadata_.interfaces = interfaceItems_;
    // The call service runs the class's dispatch function of the method
    // (TimedDispatch), which calls the wrapper.
    classObject_.dispatch = ResultPackageFrame::DispatchTable(classData_);
    execution_.executionKey = &execution_;
    server_.execution = &execution_;
    // The links run from each object to wrapper_, then binding_, then server_, then execution_, so
    // a call on any object finds compRef_ and the same execution.
    binding_.compRef = &compRef_;
    binding_.server = &server_;
    wrapper_.refCount = 1;
    wrapper_.binding = &binding_;
    // Object i takes the table of interface i from kInterfaceMap, and all three share the one
    // wrapper.
    for (int i = 0; i < 3; ++i) {
      objects_[i].table = kInterfaceMap[i].table;
      objects_[i].wrapper = &wrapper_;
    }
    // Registers the class's interface ids with the method table rp::kTable in library_. This is
    // the type information that GetIDsOfNames and Invoke consult.
    library_.AddClassInterfaces(zor::result_package_com::kInterfaceIds, rp::kTable);
    // The lambda reads context_ at each call rather than once here, so the call service always
    // uses the fixture's current context.
    standin::SetCallServiceContext(host(), [this] { return context_->get(); }, nullptr);
    // The call service must know the class object and its method table before any Call; both are
    // set here, after everything they point to is linked.
    standin::SetCallServiceMethods(host(), &classObject_, &rp::kTable);
  }
  // A test that asks for type information leaves a reference in that object's typeInfo. Releasing
  // each one first lets library_ report zero live references.
  void TearDown() override {
    for (auto& object : objects_) {
      if (object.typeInfo != nullptr) {
        auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
        info->table->Release(info);
      }
    }
    EXPECT_EQ(library_.liveReferences(), 0);
    WrapperTest::TearDown();
  }

  // Looks up one name through the object's own GetIDsOfNames, with the US English locale. An
  // unknown name fails the expectation and leaves the id at 0.
  DISPID IdOf(int iface, const char16_t* name) {
    DISPID id = 0;
    char16_t* names[1] = {const_cast<char16_t*>(name)};
    void* self = &objects_[iface];
    EXPECT_EQ(TableOf<IDispatchTable>(self)->GetIDsOfNames(self, &kNullGuid, names, 1, 0x0409, &id), kS_OK)
        << "no member named so";
    return id;
  }
  // Invoke with the arguments in client order (the parameters carry them
  // in reverse).
  HRESULT Call(int iface, const char16_t* name, uint16_t flags, std::vector<VARIANT> args, VARIANT* result,
               uint32_t* argumentError = nullptr) {
    // DISPPARAMS holds the arguments last-first. AddFileEntry's description, first for the client,
    // ends up at rgvarg[5]. The copies are shallow, so the caller still owns what the VARIANTs
    // hold and frees it with Clear.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // An empty argument list passes a null array with a count of 0. No argument is named.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()),
                      0};
    void* self = &objects_[iface];
    // The DISPID is looked up by name on every call, so a name the type information lacks fails
    // inside IdOf before Invoke runs.
    return TableOf<IDispatchTable>(self)->Invoke(self, IdOf(iface, name), &kNullGuid, 0x0409, flags, &params, result,
                                                 nullptr, argumentError);
  }

  // Strings and arrays of the host, made as an implementation makes them.
  static char* HostString(CallContext* context, const char* text) {
    // The string is created with the host's length of the text. The copy includes the terminating
    // zero, so the result also reads as a C string.
    char* s = nullptr;
    kqStringCreate(context, 0, static_cast<int64_t>(std::strlen(text)), &s);
    std::memcpy(s, text, std::strlen(text) + 1);
    return s;
  }

  ComServerExecution execution_{};
  ComServer server_{};
  ComBinding binding_{};
  ComWrapper wrapper_{};
  ComInterfaceObject objects_[3]{};
  InterfaceMetadata interfaceMetadata_[3]{};
  // Each interface has room for 32 method descriptors.
  MethodDescriptor interfaceMethods_[3][32]{};
  InterfaceMetadataItem interfaceItems_[3]{};
  // TearDown checks this registration's live reference count.
  TypeLibraryRegistration library_{kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor};
};

// Frees what each VARIANT owns, such as BSTRs and SAFEARRAYs. It is needed after Call, because
// Call passes shallow copies and the test's vector keeps ownership.
void Clear(std::vector<VARIANT>& args) {
  for (auto& v : args) VariantClear(&v);
}

// Assumes the cell holds a zero-terminated char pointer, as HostString makes them.
std::string Cell(ValueArray* array, uint32_t row, uint32_t column) {
  return static_cast<const char*>(ValueArrayCell(array, row, column));
}

// Calls AddFileEntry by name with one argument of each kind and checks every value the
// implementation receives, the object it returns, the served-call record and the wrapper's trace.
TEST_F(LateBoundTest, AddFileEntryByNameReachesTheImplementation) {
  // The entry object the implementation hands out: an interface instance
  // of the host, released at the end.
  InterfaceInstance* entryObject = standin::NewInterfaceInstance(
      host(), &compRef_, ResultPackageFrame::InterfaceVtable(classData_, 0));
  std::string description, filename, mime;
  bool nameValuesNull = false;
  int64_t fileNameType = 0;
  uint64_t isText = 0;
  // The implementation gets one 64-bit word per parameter, in declared order. The seventh word is
  // the address where it stores the entry object it returns.
  Model().behaviour = [&](unsigned method, std::vector<uint64_t>& words, CallContext*) -> StatusCode {
    EXPECT_EQ(method, rp::kAddFileEntry);
    description = reinterpret_cast<const char*>(words[0]);
    nameValuesNull = words[1] == 0;
    fileNameType = static_cast<int64_t>(words[2]);
    filename = reinterpret_cast<const char*>(words[3]);
    isText = words[4];
    mime = reinterpret_cast<const char*>(words[5]);
    *reinterpret_cast<void**>(words[6]) = entryObject;
    return 0;
  };
  // The non-ASCII description tests the BSTR-to-UTF-8 conversion, Null tests that a missing value
  // arrives as a zero word, and -2 tests that the sign is kept.
  std::vector<VARIANT> args = {Text(u"R\u00e9sum\u00e9 \u20ac"), Null(), Integer(-2), Text(u"out.txt"),
                               Boolean(true), Text(u"text/plain")};
  VARIANT result;
  VariantInit(&result);
  // The level is set before the call, because the trace checked at the end is written during the
  // call.
  Level(AppLoggerName(rp::kAddFileEntry), 3);
  ASSERT_EQ(Call(0, u"AddFileEntry", DISPATCH_METHOD, args, &result), kS_OK);
  Clear(args);

  // In UTF-8, é is C3 A9 and € is E2 82 AC.
  EXPECT_EQ(description, "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC") << "BSTR became session text (UTF-8)";
  EXPECT_TRUE(nameValuesNull);
  EXPECT_EQ(fileNameType, -2);
  EXPECT_EQ(isText, 1u) << "a COM true reaches the implementation as 1";
  EXPECT_EQ(filename, "out.txt");
  EXPECT_EQ(mime, "text/plain");
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, entryObject);
  InterfaceInstanceRelease(entryObject, context_->get(), nullptr);

  // The host records one served call. Method 16 is AddFileEntry's number in the proxy table, with
  // seven slots.
  auto served = standin::ServedCalls(host());
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].method, 16);
  EXPECT_EQ(served[0].status, 0u);
  // Dispatch and timing are checked only when the class's dispatch table has a function for this
  // method, at index 2 plus its number.
  if (classObject_.dispatch[2 + rp::kAddFileEntry] != nullptr) {
    EXPECT_TRUE(served[0].dispatched);
    EXPECT_EQ(context_->get()->dispatch->monitor->statistics->calls, 1) << "timed dispatch counted the call";
  }
  // The call went through the wrapper: its trace names the method.
  bool traced = false;
  for (const auto& line : TraceLines(rp::kAddFileEntry)) traced |= line.find("ResultPackage::AddFileEntry()") != std::string::npos;
  EXPECT_TRUE(traced);
}

// An integer argument reaches the implementation with its value whether the
// client passed it as a 32-bit or a 16-bit integer (sign kept); a boolean
// argument takes either as false for 0 and true otherwise.
TEST_F(LateBoundTest, IntegerArgumentsOfEitherWidthKeepTheirValue) {
  struct Case {
    const char* name;
    VARTYPE vt;
    int32_t value;
  };
  const Case cases[] = {
      {"32-bit", VT_I4, 70000}, {"32-bit negative", VT_I4, -2},     {"16-bit", VT_I2, 7},
      {"16-bit negative", VT_I2, -3}, {"16-bit largest", VT_I2, 32767}, {"16-bit smallest", VT_I2, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // VT_I2 cases are built with Short and VT_I4 cases with Integer, so the same value is tried at
    // both widths.
    VARIANT argument = c.vt == VT_I2 ? Short(static_cast<int16_t>(c.value)) : Integer(c.value);
    int64_t index = 0;
    uint64_t isText = 99;
    Model().behaviour = [&](unsigned method, std::vector<uint64_t>& words, CallContext*) -> StatusCode {
      // Only the low 32 bits of the index word are read, then sign-extended. A 16-bit -3 therefore
      // arrives as -3 only if the proxy widened it with its sign.
      if (method == rp::kGetEntry) index = static_cast<int32_t>(static_cast<uint32_t>(words[0]));
      if (method == rp::kAddFileEntry) isText = words[4];
      return 0;
    };
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(0, u"GetEntry", DISPATCH_METHOD, {argument}, &result), kS_OK);
    EXPECT_EQ(index, c.value);
    // The same argument is reused as the isText boolean, the fifth argument.
    std::vector<VARIANT> args = {Text(u"d"), Null(), Integer(1), Text(u"f.txt"), argument, Text(u"text/plain")};
    ASSERT_EQ(Call(0, u"AddFileEntry", DISPATCH_METHOD, args, &result), kS_OK);
    // Every case value is nonzero, so each case expects the boolean to arrive as true.
    EXPECT_EQ(isText != 0, c.value != 0);
    Clear(args);
  }
}

TEST_F(LateBoundTest, PropertiesAreReadByTheirNames) {
  // Each getter receives, in words[0], a pointer to where it must store its value, typed for that
  // property.
  Model().behaviour = [&](unsigned method, std::vector<uint64_t>& words, CallContext* context) -> StatusCode {
    switch (method) {
      case rp::kDescriptionGet: *reinterpret_cast<char**>(words[0]) = HostString(context, "Paket \xC3\x84"); break;
      // This stores 129600 seconds, which is 1.5 days. OLE dates count days from 30 December 1899,
      // and 1 January 1960 is day 21917 of them, so the client must see 21917 + 1.5 = 21918.5.
      case rp::kCreationDateTimeGet: *reinterpret_cast<double*>(words[0]) = 86400.0 * 1.5; break;
      case rp::kBrowseOnlyGet: *reinterpret_cast<uint8_t*>(words[0]) = 1; break;
      case rp::kEntryCountGet: *reinterpret_cast<int32_t*>(words[0]) = 42; break;
      case rp::kPackageExistsGet: *reinterpret_cast<uint8_t*>(words[0]) = 0; break;
      default: ADD_FAILURE() << "method " << method;
    }
    return 0;
  };
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(0, u"Description", DISPATCH_PROPERTYGET, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  // The UTF-8 bytes C3 84 come back to the client as the single UTF-16 character Ä.
  EXPECT_EQ(std::u16string(result.bstrVal), u"Paket \u00c4");
  VariantClear(&result);

  ASSERT_EQ(Call(1, u"CreationDateTimeGet", DISPATCH_METHOD, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(result.date, 21918.5) << "1.5 days after 1 January 1960";

  ASSERT_EQ(Call(2, u"BrowseOnly", DISPATCH_PROPERTYGET, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_BOOL);
  // The stored byte 1 becomes the VARIANT boolean true.
  EXPECT_EQ(result.boolVal, kVariantTrue);

  ASSERT_EQ(Call(2, u"EntryCount", DISPATCH_PROPERTYGET, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  ASSERT_EQ(Call(2, u"PackageExists", DISPATCH_PROPERTYGET, {}, &result), kS_OK);
  EXPECT_EQ(result.boolVal, kVariantFalse);
}

TEST_F(LateBoundTest, ArraysTravelBothWays) {
  // Publish receives its name as a C string and its two arrays as host ValueArrays, with the
  // SAFEARRAY's rows and columns kept.
  Model().behaviour = [&](unsigned method, std::vector<uint64_t>& words, CallContext* context) -> StatusCode {
    if (method == rp::kPublish) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(words[0])), "EMAIL");
      auto* properties = reinterpret_cast<ValueArray*>(words[1]);
      auto* destinations = reinterpret_cast<ValueArray*>(words[2]);
      EXPECT_EQ(properties->rows, 2u);
      EXPECT_EQ(properties->columns, 2u);
      EXPECT_EQ(Cell(properties, 0, 0), "SUBJECT");
      EXPECT_EQ(Cell(properties, 0, 1), "Weekly");
      EXPECT_EQ(Cell(properties, 1, 0), "FROM");
      EXPECT_EQ(Cell(properties, 1, 1), "me@example.org");
      EXPECT_EQ(destinations->rows, 1u);
      EXPECT_EQ(destinations->columns, 1u);
      EXPECT_EQ(Cell(destinations, 0, 0), "you@example.org");
      return 0;
    }
    EXPECT_EQ(method, rp::kGetProperties);
    ValueArray* array = nullptr;
    // Creates a string matrix of one row and two columns, the shape the client checks below.
    kqMatrixCreate(context, 0, kValueTypeString, 0, 1, 2, &array);
    ValueArrayCell(array, 0, 0) = HostString(context, "A");
    ValueArrayCell(array, 0, 1) = HostString(context, "B");
    *reinterpret_cast<ValueArray**>(words[0]) = array;
    return 0;
  };
  // Each inner brace list is one row of the SAFEARRAY, so properties is 2 by 2 and destinations is
  // 1 by 1.
  std::vector<VARIANT> args = {Text(u"EMAIL"),
                               standin::variant::StringArray(standin::StringSafeArray(
                                   {{u"SUBJECT", u"Weekly"}, {u"FROM", u"me@example.org"}})),
                               standin::variant::StringArray(standin::StringSafeArray({{u"you@example.org"}}))};
  VARIANT result;
  VariantInit(&result);
  // EXPECT rather than ASSERT, so that Clear still frees the arguments if the call fails.
  EXPECT_EQ(Call(0, u"Publish", DISPATCH_METHOD, args, &result), kS_OK);
  Clear(args);

  ASSERT_EQ(Call(0, u"GetProperties", DISPATCH_METHOD, {}, &result), kS_OK);
  ASSERT_EQ(result.vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayRows(result.parray), 1u);
  ASSERT_EQ(SafeArrayColumns(result.parray), 2u);
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(result.parray, 0, 0))), u"A");
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(result.parray, 0, 1))), u"B");
  VariantClear(&result);
}

// ListEntries has three outputs: none is a return value, each is passed
// by reference; integer arrays arrive as arrays of VT_I4.
TEST_F(LateBoundTest, ListEntriesFillsThreeArraysByReference) {
  Model().behaviour = [&](unsigned method, std::vector<uint64_t>& words, CallContext* context) -> StatusCode {
    EXPECT_EQ(method, rp::kListEntries);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(words[0])), "type = 'FILE'");
    // Three one-column arrays of two rows, of Int32, String and Integer. Both integer kinds must
    // reach the client as VT_I4.
    auto create = kqArrayCreate;
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* indexes = nullptr;
    create(context, 0, kValueTypeInt32, 0, 2, &kinds);
    create(context, 0, kValueTypeString, 0, 2, &descriptions);
    create(context, 0, kValueTypeInteger, 0, 2, &indexes);
    for (uint32_t i = 0; i < 2; ++i) {
      // Integer cells hold their value in the pointer-sized cell itself.
      ValueArrayCell(kinds, i, 0) = reinterpret_cast<void*>(intptr_t{1});
      ValueArrayCell(descriptions, i, 0) = HostString(context, i == 0 ? "first" : "second");
      ValueArrayCell(indexes, i, 0) = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    }
    *reinterpret_cast<ValueArray**>(words[1]) = kinds;
    *reinterpret_cast<ValueArray**>(words[2]) = descriptions;
    *reinterpret_cast<ValueArray**>(words[3]) = indexes;
    return 0;
  };
  // The arrays start null. Each by-reference VARIANT points at one slot, and the call writes a new
  // SAFEARRAY pointer there.
  SAFEARRAY* arrays[3] = {};
  std::vector<VARIANT> args = {Text(u"type = 'FILE'")};
  const VARTYPE types[3] = {VT_ARRAY | VT_I4, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
  for (int i = 0; i < 3; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_BYREF | types[i]);
    v.pparray = &arrays[i];
    args.push_back(v);
  }
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(0, u"ListEntries", DISPATCH_METHOD, args, &result), kS_OK);
  // ListEntries has no return value, so result stays VT_EMPTY.
  EXPECT_EQ(result.vt, VT_EMPTY);
  ASSERT_NE(arrays[0], nullptr);
  ASSERT_NE(arrays[1], nullptr);
  ASSERT_NE(arrays[2], nullptr);
  EXPECT_EQ(arrays[0]->vt, VT_I4);
  EXPECT_EQ(arrays[1]->vt, VT_BSTR);
  EXPECT_EQ(arrays[2]->vt, VT_I4);
  ASSERT_EQ(SafeArrayRows(arrays[2]), 2u);
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[0], 1, 0)), 1);
  EXPECT_EQ(std::u16string(*static_cast<BSTR*>(SafeArrayElement(arrays[1], 1, 0))), u"second");
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[2], 0, 0)), 1);
  EXPECT_EQ(*static_cast<int32_t*>(SafeArrayElement(arrays[2], 1, 0)), 2);
  // The by-reference VARIANTs do not own the arrays, so the test destroys them directly and clears
  // only the text argument.
  for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
  VariantClear(&args[0]);
}

TEST_F(LateBoundTest, FailuresReachTheClient) {
  // The implementation fails as implementations do: through the
  // context's error setter.
  Model().behaviour = [&](unsigned, std::vector<uint64_t>&, CallContext* context) -> StatusCode {
    // The failure code set through the context becomes the HRESULT that Invoke returns.
    context->status = 0x80149839u;
    return kqErrorSet(context, 0x80149839u);
  };
  std::vector<VARIANT> args = {Text(u"EMAIL"), Null(), Null()};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(Call(0, u"Publish", DISPATCH_METHOD, args, &result), static_cast<HRESULT>(0x80149839u));

  // Arguments the type information refuses never reach the proxy.
  const size_t callsBefore = standin::ServedCalls(host()).size();
  uint32_t argumentError = 99;
  // An integer where Publish expects its properties array is refused as a type mismatch.
  std::vector<VARIANT> wrongType = {Text(u"EMAIL"), Integer(3), Null()};
  EXPECT_EQ(Call(0, u"Publish", DISPATCH_METHOD, wrongType, &result, &argumentError), kDISP_E_TYPEMISMATCH);
  // With three arguments reversed, client index 1 is rgvarg index 3 - 1 - 1 = 1.
  EXPECT_EQ(argumentError, 1u) << "the second argument, index 1 from the end";
  std::vector<VARIANT> tooFew = {Text(u"EMAIL")};
  // One argument out of Publish's three gives a wrong parameter count.
  EXPECT_EQ(Call(0, u"Publish", DISPATCH_METHOD, tooFew, &result), kDISP_E_BADPARAMCOUNT);
  // Publish is a method, so asking for it as a property getter finds no member.
  EXPECT_EQ(Call(0, u"Publish", DISPATCH_PROPERTYGET, args, &result), kDISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(standin::ServedCalls(host()).size(), callsBefore);
  Clear(args);
  Clear(wrongType);
  Clear(tooFew);
}

}  // namespace
}  // namespace zor::testing
