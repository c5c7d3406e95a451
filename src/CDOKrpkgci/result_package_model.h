#pragma once
// What the ResultPackage class takes from the package model: the
// implementation of every method and the making and freeing of the
// instance record (PackageState) of a new or ending instance.
#include "frame/class_records.h"
#include "src/CDOKrpkgci/result_package_methods.h"

namespace zor {

// Slot k of the class's implementation table: the implementation of method k.
const result_package_methods::Implementations& ResultPackageImplementations();

// Makes the PackageState of a new instance and stores it in the ComponentImpl.
StatusCode PackageStateNew(ComponentImpl* component, CallContext* context);

// Frees the ComponentImpl's PackageState.
StatusCode PackageStateFree(ComponentImpl* component, CallContext* context);

}  // namespace zor
