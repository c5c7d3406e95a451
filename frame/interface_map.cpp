#include "frame/class_records.h"
#include "frame/com_binding.h"

namespace zor {

// Kept apart from the COM members: only a module that installs its map
// needs to define kInterfaceMap.
void InstallInterfaceMap(ClassObject* classObject) { classObject->interfaceMap = kInterfaceMap; }

}  // namespace zor
