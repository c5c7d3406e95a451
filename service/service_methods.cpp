// The implementation table of ResultPackageService: slot k is method k.
#include "service/service_state.h"

namespace zor {

const result_package_service_methods::Implementations& ResultPackageServiceImplementations() {
  // The lambda runs once, on the first call; C++ runs a local static's initializer exactly once
  // even if threads race, and every later call gets this same table.
  static const result_package_service_methods::Implementations kImplementations = [] {
    result_package_service_methods::Implementations m;
    // The assignments follow the method numbers 0 to 10, from ParentGet to RemoveEntry.
    m.ParentGet = &ResultPackageServiceLogicParentGet;
    m.BrowseResultPackage = &ResultPackageServiceLogicBrowseResultPackage;
    m.CreateResultPackage = &ResultPackageServiceLogicCreateResultPackage;
    m.DeleteResultPackage = &ResultPackageServiceLogicDeleteResultPackage;
    m.Init = &ResultPackageServiceLogicInit;
    m.CreatePackage = &ResultPackageServiceLogicCreatePackage;
    m.LookupTransport = &ResultPackageServiceLogicLookupTransport;
    m.SendIt = &ResultPackageServiceLogicSendIt;
    m.PackageIdGet = &ResultPackageServiceLogicPackageIdGet;
    m.PackageIdSet = &ResultPackageServiceLogicPackageIdSet;
    m.RemoveEntry = &ResultPackageServiceLogicRemoveEntry;
    return m;
  }();
  // A static lives for the whole program, so callers may keep this reference.
  return kImplementations;
}

}  // namespace zor
