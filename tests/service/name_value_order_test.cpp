// The name/value list a package keeps, as GetNameValuePairs returns it from
// packages of the real pubsvc and pubobj modules: the rows follow the text
// for a package the service made and for its copy nested into another
// package, whoever parsed the list first (the copy, a filtered listing of
// the parent, or GetNameValuePairs itself).
#include <string>
#include <vector>

#include "frame/value_array.h"
#include "platform/host/values.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;
using Rows = std::vector<std::vector<std::string>>;

class NameValueOrderTest : public ServiceModuleTest {
 protected:
  void* Create(const char* description, const char* nameValues) {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, description, nameValues, static_cast<ValueArray*>(nullptr), &package),
              0u);
    return package;
  }
  Rows Pairs(void* package) {
    ValueArray* pairs = nullptr;
    EXPECT_EQ(Call(PackageOf(package), rp::kGetNameValuePairs, &pairs), 0u);
    Rows rows = standin::ValueArrayRows(pairs);
    if (pairs != nullptr) DestroyArray(pairs);
    return rows;
  }
  // The descriptions ListEntries selects with the filter.
  std::vector<std::string> Listed(void* package, const char* filter) {
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* index = nullptr;
    EXPECT_EQ(Call(PackageOf(package), rp::kListEntries, filter, &kinds, &descriptions, &index), 0u);
    std::vector<std::string> out;
    if (descriptions == nullptr) return out;
    for (uint32_t i = 0; i < descriptions->rows; ++i) {
      auto* text = static_cast<const char*>(ValueArrayCell(descriptions, i, 0));
      out.emplace_back(text != nullptr ? text : "<null>");
    }
    ValueServiceScope scope(ctx());
    kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, kinds);
    kqArrayDestroy(ctx(), 0, 1, kValueTypeString, 0, descriptions);
    kqArrayDestroy(ctx(), 0, 1, kValueTypeInteger, 0, index);
    return out;
  }
};

TEST_F(NameValueOrderTest, RowsFollowTheTextInMadeAndCopiedPackages) {
  // A list value fills one row per value, its name on the first only.
  const Rows written = {{"Z", "1"}, {"Y", "b"}, {"", "a"}, {"X", ""}};
  void* source = Create("source", "Z=1 Y=(b a) X");
  EXPECT_EQ(Pairs(source), written) << "the list the service parsed";

  void* parent = Create("parent", "");
  void* nested = nullptr;
  ASSERT_EQ(Call(PackageOf(parent), rp::kAddEntry, source, &nested), 0u);
  EXPECT_EQ(Pairs(nested), written) << "the list the copy parsed";
  EXPECT_EQ(Listed(parent, "Y = (a b) & Z = 1"), std::vector<std::string>{"source"});
  EXPECT_EQ(Pairs(nested), written) << "after the filter read it";
  EXPECT_EQ(Pairs(source), written);

  // A second copy whose list the filter meets first.
  void* again = nullptr;
  ASSERT_EQ(Call(PackageOf(parent), rp::kAddEntry, source, &again), 0u);
  EXPECT_EQ(Listed(parent, "X"), (std::vector<std::string>{"source", "source"}));
  EXPECT_EQ(Pairs(again), written);

  for (void* p : {again, nested, parent, source}) Release(p);
}

}  // namespace
}  // namespace zor::testing
