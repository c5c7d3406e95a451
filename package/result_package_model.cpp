// The implementation table of ResultPackage: slot k is the package
// model's implementation of method k.
#include "src/CDOKrpkgci/result_package_model.h"

#include "package/package_methods.h"
#include "package/package_state.h"

namespace zor {
namespace rp = result_package_methods;

const rp::Implementations& ResultPackageImplementations() {
  static const rp::Implementations table = [] {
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
    t.ListEntries = &ResultPackageListEntries;
    t.GetEntry = &ResultPackageGetEntry;
    t.AddEntry = &ResultPackageAddEntry;
    t.AddFileEntry = &ResultPackageAddFileEntry;
    t.AddHTMLEntry = &ResultPackageAddHTMLEntry;
    t.AddLibraryMemberEntry = &ResultPackageAddLibraryMemberEntry;
    t.AddReferenceEntry = &ResultPackageAddReferenceEntry;
    t.AddViewerEntry = &ResultPackageAddViewerEntry;
    t.ExpandViewer = &ResultPackageExpandViewer;
    t.GetDependency = &ResultPackageGetDependency;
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
