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
StatusCode ResultPackagePublishReturningPackage(ComponentImpl* component, CallContext* context, const char* transport,
                                                ValueArray* properties, ValueArray* destination, void** retval);

}  // namespace zor
