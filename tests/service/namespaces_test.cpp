// The NAMESPACES property of CreateResultPackage through pubsvc and pubobj
// loaded by name: the prefix zor (exactly, in this case) is the system's
// own and refused before any package is made; other spellings are kept.
#include <string>

#include "frame/tracking_table.h"
#include "package/name_value.h"
#include "package/records.h"
#include "service/service_state.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// Status that CreateResultPackage returns when NAMESPACES declares the reserved prefix.
constexpr StatusCode kStatusReservedPrefix = 0x80149895u;

class NamespacesTest : public ServiceModuleTest {};

TEST_F(NamespacesTest, ThePrefixZorIsRefusedAndOtherSpellingsAreKept) {
  struct Case {
    const char* namespaces;
    StatusCode status;
  };
  // Only lowercase zor is refused, whether it comes first or second; ZOR, Zor, zorx and zo are all
  // accepted.
  const Case cases[] = {
      {"zor='urn:a'", kStatusReservedPrefix},
      {"ZOR='urn:a' zorx='urn:b'", 0},
      {"zorx='urn:b' zor='urn:a'", kStatusReservedPrefix},
      {"Zor='urn:a' zo='urn:c'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.namespaces);
    // The tracked count and the service's next package id are read before each call, so a refused
    // case can show that nothing was tracked, and an accepted one that its record took that id.
    const int tracked = TrackedPackages();
    int32_t idBefore = 0;
    ASSERT_EQ(Service(ps::kPackageIdGet, &idBefore), 0u);
    ValueArray* properties = Strings({{"NAMESPACES", c.namespaces}});
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, "d", "", properties, &package), c.status);
    DestroyArray(properties);
    if (c.status != 0) {
      EXPECT_EQ(package, nullptr);
      EXPECT_EQ(TrackedPackages(), tracked) << "no package was made";
      // A refused case has no package to check or release, so the loop goes on to the next case.
      continue;
    }
    ASSERT_NE(package, nullptr);
    PackageRecord* record = nullptr;
    ASSERT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
    // The new record's id equals what PackageIdGet reported just before the create.
    EXPECT_EQ(record->packageId, static_cast<uint32_t>(idBefore));
    EXPECT_EQ(std::string(record->namespaces, static_cast<size_t>(record->namespacesLength)), c.namespaces);
    int prefixes = 0;
    // Each accepted case declares two prefixes, so the parsed namespace list holds two nodes.
    for (NameValueNode* n = record->namespaceList; n != nullptr; n = n->next) ++prefixes;
    EXPECT_EQ(prefixes, 2);
    Release(package);
  }
}

}  // namespace
}  // namespace zor::testing
