/*
 * Builds, for tests of the COM members, the linked records of one ResultPackage instance and
 * doubles of the host services those members call. ComInstance's constructor wires a graph inside
 * itself: compRef to class object to metadata, the binding to compRef and the server, the wrapper
 * to the binding with one reference, and four interface objects that each start with an entry
 * table and point at the shared wrapper. ComHostDoubles writes static callbacks into the kernel
 * and, through InstallServer, into a server; the callbacks find the active doubles through the
 * static current, so Install must run before any COM call. Query and WrapperRelease can longjmp
 * out through Abort, using the attach block the last Attach received. The Call helpers read
 * standard entries by index from an interface object's table.
 */
#pragma once
// A COM instance as the host's COM server makes it (wrapper, binding
// record, server, class object with its metadata, one COM object per
// interface of ResultPackage), and test doubles of the host services the
// COM members call: the thread context "COM MTA" with its attachment and
// abort, the object-service extension that makes a CallContext, the
// kernel's message sink and call service. Every double records what it was
// asked in `trace`.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/host_extensions.h"
#include "frame/messages.h"
#include "platform/ole/ole.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "tests/support/host_test.h"

namespace zor::testing {

namespace rp = result_package_methods;
namespace rpcom = result_package_com;

// The COM records of one ResultPackage instance.
struct ComInstance {
  InstanceHandle compRef{};
  ClassObject classObject{};
  ClassMetadata metadata{};
  MethodDescriptor classMethods[rp::kMethodCount + 3]{};
  InterfaceMetadata interfaceMetadata[3]{};
  MethodDescriptor interfaceMethods[3][32]{};
  InterfaceMetadataItem interfaceItems[3]{};
  ComServerExecution execution{};
  ComServer server{};
  ComBinding binding{};
  ComWrapper wrapper{};
  ComInterfaceObject objects[4]{};  // interfaces 1, 2, 3 and the error-info interface

  // Every pointer set here refers to this object's own members, so a copy would point into the
  // original's records; instances are used in place.
  ComInstance() {
    compRef.classObject = &classObject;
    classObject.metadata = &metadata;
    metadata.methods = classMethods;
    metadata.interfaces = interfaceItems;
    for (int i = 0; i < 3; ++i) {
      interfaceMetadata[i].methods = interfaceMethods[i];
      interfaceItems[i].metadata = &interfaceMetadata[i];
    }
    // The execution key is the execution record's own address; Attach compares the key it receives
    // with it.
    execution.executionKey = &execution;
    server.execution = &execution;
    server.callServiceHandle = &server.callServiceHandle;
    binding.compRef = &compRef;
    binding.server = &server;
    wrapper.binding = &binding;
    // One reference, so the first Release without a prior AddRef is the last.
    wrapper.refCount = 1;
    for (int i = 0; i < 4; ++i) {
      // Each object begins with its interface's entry table, which Entries reads.
      objects[i].table = kInterfaceMap[i].table;
      objects[i].wrapper = &wrapper;
    }
  }
  // Gives back the type information an object keeps.
  void DropTypeInfo() {
    // Clearing each slot after its Release makes a later call give nothing back twice, so tests
    // may call it before TearDown does.
    for (auto& object : objects) {
      if (object.typeInfo != nullptr) {
        auto* info = static_cast<ComTypeInfo*>(object.typeInfo);
        info->table->Release(info);
        object.typeInfo = nullptr;
      }
    }
  }
  // The object's address is the interface pointer; the COM entries receive it as their first
  // argument.
  void* iface(int i) { return &objects[i]; }
};

// Test doubles of the host services behind the COM members.
class ComHostDoubles {
 public:
  // The static callbacks have no pointer to the doubles and reach them through this; Install sets
  // it, so only one set of doubles can be active.
  static ComHostDoubles* current;

  std::vector<std::string> trace;
  // Make Enter or Attach return null.
  bool enterFails = false;
  bool attachFails = false;
  StatusCode contextStatus = 0;   // answer of the extension's entry
  bool contextKeepsMonitor = false;
  // Query's status, found flag and interface pointer; the pointer is written only for status 0
  // with found non-zero.
  StatusCode queryStatus = 0;
  int32_t queryFound = 1;
  void* queryResult = nullptr;
  int abortsInQuery = 0;          // the query operation aborts (longjmp)
  int abortsInPrint = 0;          // the sink's print aborts while the message is written
  // Number written by the first abort; an abort inside Print uses this plus one.
  int32_t abortNumber = 0;
  std::string abortMessage;
  // The attach block from the last Attach, where Abort writes its number and message and finds the
  // jump buffer.
  AttachBlock* block = nullptr;
  struct Printed {
    int64_t severity;
    std::u16string format;
    std::string text;
  };
  std::vector<Printed> printed;
  struct Reported {
    int64_t severity;
    int64_t status;
    int32_t argument;
  };
  std::vector<Reported> reported;
  // Counts Enter calls, showing that a Release which leaves a count never enters the host.
  int enters = 0;

  // current is set first since every callback reads it; the records wired below belong to this
  // object, so it must outlive the host's calls.
  void Install(KernelObject* kernel) {
    current = this;
    kernel->threadContextEnter = &Enter;
    kernel->threadContextLeave = &Leave;
    kernel->extensionLoad = &ExtensionLoad;
    kernel->messageSink = &sink_;
    thread_.attach = &Attach;
    thread_.detach = &Detach;
    sink_.print = &Print;
    sink_.report = &Report;
    handle_.release = &HandleRelease;
    handle_.interfaceGet = &InterfaceGet;
    extensionOps_.entry = &Entry;
    extension_.ops = &extensionOps_;
    valueOps_.contextRelease = &ContextRelease;
    monitor_.release = &MonitorRelease;
    // Entry puts dispatch_ in the context it makes, which is how the monitor release is reached.
    dispatch_.monitor = &monitor_;
  }
  ~ComHostDoubles() {
    if (current == this) current = nullptr;
  }

  ComServer* server = nullptr;
  // Called again for each new ComInstance, since each instance has its own server record.
  void InstallServer(ComServer* s) {
    server = s;
    s->interfaceQuery = &Query;
    s->wrapperRelease = &WrapperRelease;
    s->statusToHresult = &StatusToHresult;
  }

  // Set by Entry; Query and WrapperRelease compare their context with it.
  CallContext* madeContext = nullptr;

 private:
  ThreadContext thread_{};
  MessageSink sink_{};
  ExtensionHandle handle_{};
  ExtensionInterfaceOps extensionOps_{};
  ExtensionInterface extension_{};
  CallContextValueOps valueOps_{};
  CallMonitor monitor_{};
  CallDispatchRecord dispatch_{};

  // Overwrites the first 16 bytes of the caller's state area and hands back the thread context
  // unless enterFails is set.
  static ThreadContext* Enter(KernelObject*, void* state, MessageSink* sink, const char* name) noexcept {
    ComHostDoubles* d = current;
    ++d->enters;
    d->trace.push_back(std::string("enter ") + name + (sink == &d->sink_ ? " sink" : " other-sink"));
    std::memset(state, 0x5A, 16);
    return d->enterFails ? nullptr : &d->thread_;
  }
  static void Leave(KernelObject*, void*) noexcept { current->trace.push_back("leave"); }
  // Keeps the attach block for Abort and checks its message buffer: capacity 4096, pointer not
  // null.
  static void* Attach(ThreadContext*, void* key, void* attachBlock, void*) noexcept {
    ComHostDoubles* d = current;
    d->block = static_cast<AttachBlock*>(attachBlock);
    d->trace.push_back(key == d->server->execution->executionKey ? "attach" : "attach wrong-key");
    EXPECT_EQ(d->block->messageCapacity, 4096);
    EXPECT_NE(d->block->message, nullptr);
    return d->attachFails ? nullptr : &d->thread_;
  }
  static void Detach(ThreadContext*, void*) noexcept { current->trace.push_back("detach"); }

  // Hands back the same handle whatever extension is named.
  static ExtensionHandle* ExtensionLoad(KernelObject*, const char16_t*, int64_t, MessageSink*) noexcept {
    return &current->handle_;
  }
  static void HandleRelease(ExtensionHandle*) noexcept {}
  static ExtensionInterface* InterfaceGet(ExtensionHandle*, uint64_t, uint64_t, void*) noexcept {
    return &current->extension_;
  }
  // Records the size of the area it is given; a non-zero contextStatus is returned before the area
  // is touched, otherwise the area is filled in as a CallContext.
  static StatusCode Entry(ExtensionInterface*, void* area, uint64_t size, void*) noexcept {
    ComHostDoubles* d = current;
    d->trace.push_back("context " + std::to_string(size));
    if (d->contextStatus != 0) return d->contextStatus;
    auto* context = static_cast<CallContext*>(area);
    context->valueOps = &d->valueOps_;
    context->dispatch = &d->dispatch_;
    context->flags = d->contextKeepsMonitor ? 0x04000000u : 0u;
    d->madeContext = context;
    return 0;
  }
  static void ContextRelease(CallContext*) noexcept { current->trace.push_back("release-context"); }
  static void MonitorRelease(CallMonitor*) noexcept { current->trace.push_back("release-monitor"); }

  // Writes the number and the message, cut to the block's capacity, into the attach block, then
  // jumps to the block's jump buffer; it never returns.
  static void Abort(int32_t number, const std::string& message) {
    ComHostDoubles* d = current;
    d->block->abortNumber = number;
    std::snprintf(d->block->message, static_cast<size_t>(d->block->messageCapacity), "%s", message.c_str());
    std::longjmp(*reinterpret_cast<std::jmp_buf*>(d->block->jumpBuffer), 1);
  }

  // Each abort uses up one count of abortsInQuery; otherwise the configured answer is given.
  static StatusCode Query(ComServer*, CallContext* context, ComBinding*, const void* iid, void** result,
                          int32_t* found) noexcept {
    ComHostDoubles* d = current;
    d->trace.push_back(context == d->madeContext ? "query" : "query other-context");
    if (d->abortsInQuery > 0) {
      --d->abortsInQuery;
      Abort(d->abortNumber, d->abortMessage);
    }
    (void)iid;
    if (d->queryStatus == 0 && d->queryFound != 0) *result = d->queryResult;
    *found = d->queryFound;
    return d->queryStatus;
  }
  // Shares abortsInQuery with Query, so one count makes whichever of the two runs first abort.
  static StatusCode WrapperRelease(ComServer*, CallContext* context, ComWrapper*) noexcept {
    ComHostDoubles* d = current;
    d->trace.push_back(context == d->madeContext ? "wrapper-release" : "wrapper-release other-context");
    if (d->abortsInQuery > 0) {
      --d->abortsInQuery;
      Abort(d->abortNumber, d->abortMessage);
    }
    return 0x80001234u;  // not examined
  }
  // Checks its fixed arguments and keeps the low 16 bits of the status under 0xA0000000, so
  // 0x8003C123 becomes 0xA000C123.
  static int32_t StatusToHresult(ComServer*, CallContext*, uint64_t a, uint64_t b, uint64_t c, StatusCode status,
                                 uint64_t e, uint64_t f) noexcept {
    current->trace.push_back("convert");
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(f, 0u);
    return static_cast<int32_t>(0xA0000000u | (status & 0xFFFFu));
  }

  // An abort is raised before the argument is read or anything recorded, so an abort during
  // printing leaves printed and trace as they were; otherwise the one variadic argument is read as
  // a narrow string, matching the %hs format.
  static StatusCode Print(MessageSink*, int64_t severity, const char16_t* format, uint64_t word,
                          va_list args) noexcept {
    ComHostDoubles* d = current;
    EXPECT_EQ(word, 0u);
    if (d->abortsInPrint > 0) {
      --d->abortsInPrint;
      Abort(d->abortNumber + 1, "second abort");
    }
    const char* text = va_arg(args, const char*);
    d->printed.push_back({severity, format, text});
    d->trace.push_back("print");
    return 0;
  }
  // Reads one int32_t argument, the abort number in the abort-during-abort case.
  static StatusCode Report(MessageSink*, int64_t severity, int64_t status, va_list args) noexcept {
    ComHostDoubles* d = current;
    d->reported.push_back({severity, status, va_arg(args, int32_t)});
    d->trace.push_back("report");
    return 0;
  }
};
// An inline definition, so one variable serves every file that includes the header.
inline ComHostDoubles* ComHostDoubles::current = nullptr;

// The components' type library, registered with the OLE stand-in.
struct RegisteredTypeLibrary {
  // Registered under the component library id and version; the constructor adds ResultPackage's
  // interfaces from its method table.
  TypeLibraryRegistration registration{kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor};
  RegisteredTypeLibrary() {
    registration.AddClassInterfaces(zor::result_package_com::kInterfaceIds, rp::kTable);
  }
};

// Typed calls of the standard COM entries of an interface pointer.
inline void* const* Entries(void* iface) { return static_cast<ComInterfaceObject*>(iface)->table; }
// Each helper reads the entry at its standard index from the object's table and casts it to that
// entry's function type.
inline HRESULT CallQueryInterface(void* iface, const ComGuid& iid, void** result) {
  return reinterpret_cast<ComQueryInterfaceFn>(Entries(iface)[kComQueryInterface])(iface, &iid, result);
}
inline uint32_t CallAddRef(void* iface) {
  return reinterpret_cast<ComAddRefFn>(Entries(iface)[kComAddRef])(iface);
}
inline uint32_t CallRelease(void* iface) {
  return reinterpret_cast<ComReleaseFn>(Entries(iface)[kComRelease])(iface);
}
inline HRESULT CallGetTypeInfo(void* iface, uint32_t index, uint32_t lcid, ComTypeInfo** result) {
  return reinterpret_cast<ComGetTypeInfoFn>(Entries(iface)[kComGetTypeInfo])(iface, index, lcid, result);
}
// Passes a single name, with locale 0x0409.
inline HRESULT CallGetIDsOfNames(void* iface, const ComGuid& iid, const char16_t* name, int32_t* dispId) {
  char16_t* names[1] = {const_cast<char16_t*>(name)};
  return reinterpret_cast<ComGetIDsOfNamesFn>(Entries(iface)[kComGetIDsOfNames])(iface, &iid, names, 1, 0x0409,
                                                                                  dispId);
}
// Locale 0x0409 and no exception information; argumentError is passed on as given.
inline HRESULT CallInvoke(void* iface, int32_t dispId, const ComGuid& iid, uint16_t flags, DISPPARAMS* params,
                          VARIANT* result, uint32_t* argumentError = nullptr) {
  return reinterpret_cast<ComInvokeFn>(Entries(iface)[kComInvoke])(iface, dispId, &iid, 0x0409, flags, params,
                                                                    result, nullptr, argumentError);
}

}  // namespace zor::testing
