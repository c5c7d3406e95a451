// Compiled by the tests, never run: kernel and CallContext operations are
// typed once, in their records, so a host operation or a caller that
// disagrees with the record does not compile. The tests compile this file
// as it is (it must compile) and once with each ZOR_DRIFT case (each must
// fail).
#include <type_traits>

#include "frame/call_context.h"
#include "frame/host_object.h"

namespace zor {
namespace {

ExtensionHandle* ExtensionLoad(KernelObject*, const char16_t*, int64_t, MessageSink*) { return nullptr; }
StatusCode StringCreate(CallContext*, uint64_t, int64_t, char**) { return 0; }
StatusCode InstanceCreate(ClassObject*, CallContext*, InstanceHandle**) { return 0; }
#if ZOR_DRIFT == 1
// A host kernel operation whose length argument is narrower than the record's.
ExtensionHandle* ExtensionLoadDrifted(KernelObject*, const char16_t*, int32_t, MessageSink*) { return nullptr; }
#elif ZOR_DRIFT == 2
// A host value service that returns nothing.
void StringCreateDrifted(CallContext*, uint64_t, int64_t, char**) {}
#elif ZOR_DRIFT == 3
// A host instance service with its first two arguments swapped.
StatusCode InstanceCreateDrifted(CallContext*, ClassObject*, InstanceHandle**) { return 0; }
#endif

}  // namespace

void InstallAndCall(KernelObject* kernel, CallContextValueOps* values, CallContextObjectOps* objects,
                    CallContext* context) {
  kernel->extensionLoad = &ExtensionLoad;
  values->stringCreate = &StringCreate;
  objects->instanceCreate = &InstanceCreate;
#if ZOR_DRIFT == 1
  kernel->extensionLoad = &ExtensionLoadDrifted;
#elif ZOR_DRIFT == 2
  values->stringCreate = &StringCreateDrifted;
#elif ZOR_DRIFT == 3
  objects->instanceCreate = &InstanceCreateDrifted;
#elif ZOR_DRIFT == 4
  // A caller that leaves out the arguments the host expects.
  kqNameValueSet(kernel, u"A", 1, 1, 3, nullptr, 8);
#elif ZOR_DRIFT == 5
  // A caller that passes an interface where the context goes.
  InterfaceInstance* instance = nullptr;
  kqInstanceDestroy(instance, nullptr);
#endif
  char* text = nullptr;
  (void)kqStringCreate(context, 0, 4, &text);
  (void)kqExtensionLoad(kernel, u"kqdoken", 7, nullptr);
}

// The accessors carry the records' signatures.
static_assert(std::is_same_v<decltype(kqStringCreate), StatusCode (*const)(CallContext*, uint64_t, int64_t, char**)>);
static_assert(std::is_same_v<decltype(kqInstanceCreate),
                             StatusCode (*const)(ClassObject*, CallContext*, InstanceHandle**)>);
static_assert(std::is_same_v<decltype(kqExtensionLoad),
                             ExtensionHandle* (*const)(KernelObject*, const char16_t*, int64_t, MessageSink*)>);
static_assert(std::is_same_v<decltype(kqErrorSet), StatusCode (*const)(CallContext*, StatusCode)>);

}  // namespace zor
