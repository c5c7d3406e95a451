// Compiled by the tests, never run: kernel and CallContext operations are
// typed once, in their records, so a host operation or a caller that
// disagrees with the record does not compile; and a record the host fills
// takes only a function that cannot throw into its caller, one declared
// noexcept or one behind the guard of frame/no_throw.h. The tests compile
// this file as it is (it must compile) and once with each ZOR_DRIFT case
// (each must fail).
#include <type_traits>

#include "frame/call_context.h"
#include "frame/host_object.h"
#include "frame/no_throw.h"

namespace zor {
namespace {

ExtensionHandle* ExtensionLoad(KernelObject*, const char16_t*, int64_t, MessageSink*) noexcept { return nullptr; }
StatusCode StringCreate(CallContext*, uint64_t, int64_t, char**) noexcept { return 0; }
// An operation that may throw: installed only behind the guard.
StatusCode InstanceCreate(ClassObject*, CallContext*, InstanceHandle**) { return 0; }
int32_t NameValueTest(KernelObject*, const char16_t*, int32_t) { return 0; }
// An answer of an operation's own: 0 for an exception.
struct ZeroAnswer {
  template <typename Result>
  static Result Of(StatusCode) noexcept {
    return 0;
  }
};
#if ZOR_DRIFT == 1
// A host kernel operation whose length argument is narrower than the record's.
ExtensionHandle* ExtensionLoadDrifted(KernelObject*, const char16_t*, int32_t, MessageSink*) { return nullptr; }
#elif ZOR_DRIFT == 2
// A host value service that returns nothing.
void StringCreateDrifted(CallContext*, uint64_t, int64_t, char**) {}
#elif ZOR_DRIFT == 3
// A host instance service with its first two arguments swapped.
StatusCode InstanceCreateDrifted(CallContext*, ClassObject*, InstanceHandle**) noexcept { return 0; }
#endif

}  // namespace

void InstallAndCall(KernelObject* kernel, CallContextValueOps* values, CallContextObjectOps* objects,
                    CallContext* context) {
  kernel->extensionLoad = &ExtensionLoad;
  values->stringCreate = &StringCreate;
  objects->instanceCreate = kNoThrow<&InstanceCreate>;
  kernel->nameValueTest = kNoThrow<&NameValueTest, ZeroAnswer>;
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
#elif ZOR_DRIFT == 6
  // An operation that may throw, installed without its guard.
  objects->instanceCreate = &InstanceCreate;
#elif ZOR_DRIFT == 7
  // An operation whose result has no answer for an exception, guarded
  // without one of its own.
  kernel->nameValueTest = kNoThrow<&NameValueTest>;
#endif
  char* text = nullptr;
  (void)kqStringCreate(context, 0, 4, &text);
  (void)kqExtensionLoad(kernel, u"kqdoken", 7, nullptr);
}

// The accessors carry the records' signatures.
static_assert(std::is_same_v<decltype(kqStringCreate), StatusCode (*const)(CallContext*, uint64_t, int64_t, char**)>);
// A guarded operation cannot throw; one declared noexcept is itself.
static_assert(std::is_same_v<std::remove_const_t<decltype(kNoThrow<&InstanceCreate>)>,
                             StatusCode (*)(ClassObject*, CallContext*, InstanceHandle**) noexcept>);
static_assert(kNoThrow<&StringCreate> == &StringCreate);
static_assert(std::is_same_v<decltype(kqInstanceCreate),
                             StatusCode (*const)(ClassObject*, CallContext*, InstanceHandle**)>);
static_assert(std::is_same_v<decltype(kqExtensionLoad),
                             ExtensionHandle* (*const)(KernelObject*, const char16_t*, int64_t, MessageSink*)>);
static_assert(std::is_same_v<decltype(kqErrorSet), StatusCode (*const)(CallContext*, StatusCode)>);

}  // namespace zor
