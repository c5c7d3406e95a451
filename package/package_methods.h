#pragma once
// The implementations of ResultPackage's attribute and publishing methods.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/class_records.h"

namespace zor {

struct ValueArray;

StatusCode ResultPackageContainerGet(ComponentImpl* component, CallContext* context, void** container);
StatusCode ResultPackageClose(ComponentImpl* component, CallContext* context);
StatusCode ResultPackageCreationDateTimeGet(ComponentImpl* component, CallContext* context, double* value);
StatusCode ResultPackageExpirationDateTimeGet(ComponentImpl* component, CallContext* context, double* value);
StatusCode ResultPackageDescriptionGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageAbstractGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageNameValuesGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageBrowseOnlyGet(ComponentImpl* component, CallContext* context, uint8_t* value);
StatusCode ResultPackageEntryCountGet(ComponentImpl* component, CallContext* context, int32_t* value);
StatusCode ResultPackageTransportGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageTransportInformationGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageGetProperties(ComponentImpl* component, CallContext* context, ValueArray** out);
StatusCode ResultPackageGetNameValuePairs(ComponentImpl* component, CallContext* context, ValueArray** out);
StatusCode ResultPackagePackageExistsGet(ComponentImpl* component, CallContext* context, uint8_t* value);
StatusCode ResultPackagePublish(ComponentImpl* component, CallContext* context, const char* transport,
                                ValueArray* properties, ValueArray* destinations);
StatusCode ResultPackageListEntries(ComponentImpl* component, CallContext* context, const char* filter,
                                    ValueArray** entryType, ValueArray** description, ValueArray** index);

// The client's entry kind (ListEntries) of an EntryType: 0 nested package,
// 1 HTML, 2 data set, library member or catalog, 3 text file, 4 binary
// file, 5 reference, 6 viewer, 7 any other code.
inline constexpr int32_t kEntryKindOther = 7;
int32_t EntryKindOf(uint32_t entryType);

StatusCode ResultPackagePublishReturningPackage(ComponentImpl* component, CallContext* context, const char* transport,
                                                ValueArray* properties, ValueArray* destination, void** retval);

}  // namespace zor
