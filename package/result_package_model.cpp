// The implementation table of ResultPackage: slot k is the package
// model's implementation of method k. Methods whose logic this build does
// not carry answer kStatusMethodNotBuilt.
#include "src/CDOKrpkgci/result_package_model.h"

#include "package/package_methods.h"
#include "package/package_state.h"

namespace zor {
namespace {

namespace rp = result_package_methods;

// The status of a method whose logic is not in this build.
constexpr StatusCode kStatusMethodNotBuilt = 0x80004001u;

// The primary template is only declared, so only a TypeList of argument types can instantiate
// NotBuilt.
template <typename List>
struct NotBuilt;
template <typename... A>
struct NotBuilt<TypeList<A...>> {
  // Fn takes the component, the context and then the method's own arguments unpacked from the
  // TypeList, ignores all but the context, and answers whatever ContextFail returns for
  // kStatusMethodNotBuilt.
  static StatusCode Fn(ComponentImpl*, CallContext* context, A...) {
    return ContextFail(context, kStatusMethodNotBuilt);
  }
};
// kNotBuilt<K> has exactly the implementation type of method K, so assigning it to a slot whose
// signature differs fails to compile.
template <unsigned K>
constexpr ImplementationOf<rp::Method<K>> kNotBuilt = &NotBuilt<typename rp::Method<K>::Arguments>::Fn;

}  // namespace

// The table is built once, on the first call, by the lambda that initialises this function-local
// static; C++ makes that initialisation happen once even under concurrent first calls, and every
// caller gets the same table.
const rp::Implementations& ResultPackageImplementations() {
  static const rp::Implementations table = [] {
    // Value-initialising with {} leaves null any slot not assigned below.
    rp::Implementations t{};
    t.ContainerGet = &ResultPackageContainerGet;
    t.Close = &ResultPackageClose;
    t.CreationDateTimeGet = &ResultPackageCreationDateTimeGet;
    t.ExpirationDateTimeGet = &ResultPackageExpirationDateTimeGet;
    t.DescriptionGet = &ResultPackageDescriptionGet;
    t.AbstractGet = &ResultPackageAbstractGet;
    t.NameValuesGet = &ResultPackageNameValuesGet;
    t.BrowseOnlyGet = &ResultPackageBrowseOnlyGet;
    t.EntryCountGet = &ResultPackageEntryCountGet;
    t.TransportGet = &ResultPackageTransportGet;
    t.TransportInformationGet = &ResultPackageTransportInformationGet;
    t.GetProperties = &ResultPackageGetProperties;
    t.GetNameValuePairs = &ResultPackageGetNameValuePairs;
    // ListEntries, GetEntry, ExpandViewer and GetDependency get kNotBuilt, so a call to them fails
    // through the context rather than reaching a null slot.
    t.ListEntries = kNotBuilt<rp::kListEntries>;
    t.GetEntry = kNotBuilt<rp::kGetEntry>;
    t.AddEntry = &ResultPackageAddEntry;
    t.AddFileEntry = &ResultPackageAddFileEntry;
    t.AddHTMLEntry = &ResultPackageAddHTMLEntry;
    t.AddLibraryMemberEntry = &ResultPackageAddLibraryMemberEntry;
    t.AddReferenceEntry = &ResultPackageAddReferenceEntry;
    t.AddViewerEntry = &ResultPackageAddViewerEntry;
    t.ExpandViewer = kNotBuilt<rp::kExpandViewer>;
    t.GetDependency = kNotBuilt<rp::kGetDependency>;
    t.Publish = &ResultPackagePublish;
    t.PublishReturningPackage = &ResultPackagePublishReturningPackage;
    t.Init = &ResultPackageInit;
    t.RemoveEntry = &ResultPackageRemoveEntry;
    t.StreamDeleteNotify = &ResultPackageStreamDeleteNotify;
    t.TrackStream = &ResultPackageTrackStream;
    t.EntryAddr = &ResultPackageEntryAddr;
    t.PackageAddr = &ResultPackagePackageAddr;
    t.TransportAddr = &ResultPackageTransportAddr;
    t.AddEntry_2 = &ResultPackageAddEntry_2;
    t.AddFileEntry_2 = &ResultPackageAddFileEntry_2;
    t.AddHTMLEntry_2 = &ResultPackageAddHTMLEntry_2;
    t.PackageExistsGet = &ResultPackagePackageExistsGet;
    return t;
  }();
  return table;
}

}  // namespace zor
