// The object broker of the stand-in host (class registration from a module
// main, kqObjectCreate, kqInterfaceGet), named-object registration and the
// value services of a service block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/object_service.h"
#include "platform/host/named_objects.h"
#include "platform/host/object_broker.h"
#include "platform/host/values.h"
#include "tests/classframe/frame_fixture.h"

namespace zor::testing {
namespace {

using standin::ObjectBrokerCountsOf;

StatusCode Create(CallContext* context, const ComGuid& classId, InstanceHandle** compRef) {
  return kqObjectCreate(context, &classId, compRef);
}
StatusCode InterfaceOf(CallContext* context, InstanceHandle* compRef, const ComGuid& iid, InterfaceInstance** out) {
  return kqInterfaceGet(compRef, context, &iid, out);
}
void Destroy(CallContext* context, InstanceHandle* compRef) {
  compRef->classObject->ops->destroyInstance(compRef->classObject, context, compRef);
}

class BrokerTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    AddClassMetadata();
    context_ = std::make_unique<standin::HostCallContext>(host());
  }
  void TearDown() override {
    context_.reset();
    FrameTest::TearDown();
  }
  CallContext* ctx() { return context_->get(); }
  std::unique_ptr<standin::HostCallContext> context_;
};

TEST_F(BrokerTest, RegisteredClassMakesObjectsAndHandsOutItsInterface) {
  ClassObject* co = nullptr;
  ASSERT_EQ(standin::RegisterClass(host(), &FrameTestClassU_MAIN, &co), 0u);
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(standin::RegisteredClass(host(), FrameTestClass::kClassId), co);

  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(Create(ctx(), FrameTestClass::kClassId, &compRef), 0u);
  ASSERT_NE(compRef, nullptr);
  EXPECT_EQ(compRef->classObject, co);
  EXPECT_EQ(FrameTestClass::instanceNews, 1);
  const int32_t made = compRef->refCount;

  InterfaceInstance* iface = nullptr;
  ASSERT_EQ(InterfaceOf(ctx(), compRef, FrameTestClass::kInterfaceId, &iface), 0u);
  EXPECT_EQ(iface->tag, kInterfaceInstanceTag);
  EXPECT_EQ(iface->compRef, compRef);
  EXPECT_EQ(iface->ops, co->interfaces[0].vtable);
  EXPECT_EQ(compRef->refCount, made + 1);  // the interface's reference
  InterfaceInstanceReleaseCall(iface, ctx());
  EXPECT_EQ(compRef->refCount, made);
  EXPECT_EQ(ObjectBrokerCountsOf(host()).interfacesLive, 0);

  Destroy(ctx(), compRef);
  EXPECT_EQ(FrameTestClass::instanceFrees, 1);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

TEST_F(BrokerTest, TheLastInterfaceReleaseMayEndTheObject) {
  ASSERT_EQ(standin::RegisterClass(host(), &FrameTestClassU_MAIN), 0u);
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(Create(ctx(), FrameTestClass::kClassId, &compRef), 0u);
  InterfaceInstance* iface = nullptr;
  ASSERT_EQ(InterfaceOf(ctx(), compRef, FrameTestClass::kInterfaceId, &iface), 0u);
  // The creator lets go first: the interface keeps the object alive.
  compRef->classObject->ops->destroyInstance(compRef->classObject, ctx(), compRef);
  EXPECT_EQ(standin::LiveInstances(host()), 1);
  InterfaceInstanceReleaseCall(iface, ctx());
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

TEST_F(BrokerTest, RefusalsLeaveNothingBehind) {
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(Create(ctx(), FrameTestClass::kClassId, &compRef), standin::kStatusClassNotRegistered);
  EXPECT_EQ(compRef, nullptr);

  // A module main that refuses, and a class data without an allocator for
  // its class object: nothing is registered either way.
  FrameTestClass::Reset();
  standin::SetMetadataInterfaceAnswer(host(), 0x80FF0077u, false);
  EXPECT_NE(standin::RegisterClass(host(), &FrameTestClassU_MAIN), 0u);
  standin::SetMetadataInterfaceAnswer(host(), 0, false);
  EXPECT_EQ(standin::RegisteredClass(host(), FrameTestClass::kClassId), nullptr);
  EXPECT_EQ(standin::RegisterModuleClass(host(), "ZORNONE "), standin::kStatusModuleNotFound);
  host().ClearMessages();

  ASSERT_EQ(standin::RegisterClass(host(), &FrameTestClassU_MAIN), 0u);
  standin::SetObjectCreateStatus(host(), 0x80FF0099u);
  EXPECT_EQ(Create(ctx(), FrameTestClass::kClassId, &compRef), 0x80FF0099u);
  standin::SetObjectCreateStatus(host(), 0);
  ASSERT_EQ(Create(ctx(), FrameTestClass::kClassId, &compRef), 0u);
  InterfaceInstance* iface = nullptr;
  EXPECT_EQ(InterfaceOf(ctx(), compRef, kResultPackageInterface1Id, &iface), standin::kStatusNoSuchInterface);
  EXPECT_EQ(iface, nullptr);
  Destroy(ctx(), compRef);
}

class NamedObjectTest : public HostTest {};

TEST_F(NamedObjectTest, BinaryKeysArePutFoundAndRemovedOnce) {
  int scopeWord = 0;
  void* scope = &scopeWord;
  char key[36];
  for (int i = 0; i < 36; ++i) key[i] = static_cast<char>(i % 3 == 0 ? 0 : i);
  int object = 7;
  ASSERT_EQ(kqNamedObjectPut(scope, 1, key, 36, &object), 0u);
  void* found = nullptr;
  ASSERT_EQ(kqNamedObjectGet(scope, 2, key, 36, &found, 0), 0u);
  EXPECT_EQ(found, &object);
  // Another scope, and the same key shortened, are other names.
  EXPECT_NE(kqNamedObjectGet(nullptr, 2, key, 36, &found, 0), 0u);
  EXPECT_NE(kqNamedObjectGet(scope, 2, key, 35, &found, 0), 0u);

  EXPECT_EQ(kqNamedObjectRemove(scope, key, 36), 0u);
  EXPECT_EQ(kqNamedObjectRemove(scope, key, 36), standin::kStatusNamedObjectAbsent);
  EXPECT_NE(kqNamedObjectGet(scope, 2, key, 36, &found, 0), 0u);

  auto puts = standin::NamedObjectPuts(host());
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].kind, 1u);
  EXPECT_EQ(puts[0].name, std::string(key, 36));
  EXPECT_EQ(standin::NamedObjectRemoves(host()).size(), 2u);
}

TEST_F(NamedObjectTest, RefusedPutRegistersNothing) {
  standin::SetNamedObjectPutStatus(host(), 0x80FF0100u);
  int object = 1;
  EXPECT_EQ(kqNamedObjectPut(nullptr, 1, "NAME", 4, &object), 0x80FF0100u);
  void* found = nullptr;
  EXPECT_EQ(kqNamedObjectGet(nullptr, 2, "NAME", 4, &found, 0), standin::kStatusNamedObjectAbsent);
}

class ServiceBlockTest : public FrameTest {};

TEST_F(ServiceBlockTest, MakesStringsAndArraysInsideItsBracket) {
  QELVServiceBlock block;
  ASSERT_EQ(QELVServiceGet(&block, sizeof block, nullptr), 0u);
  auto* asContext = reinterpret_cast<CallContext*>(&block);
  char* text = nullptr;
  ValueArray* array = nullptr;
  {
    ValueServiceScope scope(asContext);
    ASSERT_EQ(kqStringCreate(asContext, 0, 5, &text), 0u);
    std::memcpy(text, "QUEUE", 6);
    ASSERT_EQ(kqMatrixCreate(asContext, 0, 10, 0, 2, 2, &array), 0u);
    kqStringFree(asContext, 0, text);
    kqArrayDestroy(asContext, 0, 2, kValueTypeString, 0, array);
  }
  auto uses = standin::ServiceBlockBracketUses(host());
  EXPECT_EQ(uses.begins, 1);
  EXPECT_EQ(uses.ends, 1);
  EXPECT_EQ(standin::ValueCallsOutsideBracket(host()), 0);
  QELVServiceRelease(&block);
}

}  // namespace
}  // namespace zor::testing
