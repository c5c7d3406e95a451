/*
 * Declares the ResultPackage methods as free functions: each takes the package's component and the
 * call's context, returns a StatusCode and hands its results back through its trailing pointers.
 * Most attribute getters and both publish methods load the package's record through PackageLoad
 * before reading it, so a first call may retrieve the record through its transport. Texts handed
 * back are copied in the caller's context and belong to the caller. Three of the adding methods
 * also come in a _2 form that takes a properties array as well.
 */
#pragma once
// The implementations of ResultPackage's attribute and publishing methods.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/session_characters.h"
#include "package/records.h"

namespace zor {

// Only pointers to ValueArray pass through these declarations, so the name alone is enough.
struct ValueArray;

// Gives the container's interface: the service interface for a top-level package,
// ResultPackageInterface1 for a nested one.
StatusCode ResultPackageContainerGet(ComponentImpl* component, CallContext* context, void** container);
// Closes through the class object and always returns 0.
StatusCode ResultPackageClose(ComponentImpl* component, CallContext* context);
StatusCode ResultPackageCreationDateTimeGet(ComponentImpl* component, CallContext* context, double* value);
// A package without an expiration reports a fixed value instead of 0.0.
StatusCode ResultPackageExpirationDateTimeGet(ComponentImpl* component, CallContext* context, double* value);
StatusCode ResultPackageDescriptionGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageAbstractGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageNameValuesGet(ComponentImpl* component, CallContext* context, char** text);
// Reports the state's flag, not the record's, as 0 or 1.
StatusCode ResultPackageBrowseOnlyGet(ComponentImpl* component, CallContext* context, uint8_t* value);
StatusCode ResultPackageEntryCountGet(ComponentImpl* component, CallContext* context, int32_t* value);
StatusCode ResultPackageTransportGet(ComponentImpl* component, CallContext* context, char** text);
StatusCode ResultPackageTransportInformationGet(ComponentImpl* component, CallContext* context, char** text);
// Returns a new string matrix the caller owns, 0 x 0 when the package has no properties.
StatusCode ResultPackageGetProperties(ComponentImpl* component, CallContext* context, ValueArray** out);
// Sets *out to null first, so a failed load leaves no stale array behind.
StatusCode ResultPackageGetNameValuePairs(ComponentImpl* component, CallContext* context, ValueArray** out);
// Never fails: a failed load only makes the answer 0.
StatusCode ResultPackagePackageExistsGet(ComponentImpl* component, CallContext* context, uint8_t* value);
// Sends the loaded record through the package service, and the service's status is the result.
StatusCode ResultPackagePublish(ComponentImpl* component, CallContext* context, const char* transport,
                                ValueArray* properties, ValueArray* destinations);
StatusCode ResultPackageListEntries(ComponentImpl* component, CallContext* context, const char* filter,
                                    ValueArray** entryType, ValueArray** description, ValueArray** index);

StatusCode ResultPackageGetEntry(ComponentImpl* component, CallContext* context, int64_t index, void** retval);
StatusCode ResultPackageGetDependency(ComponentImpl* component, CallContext* context, const char* dependency,
                                      void** retval);
StatusCode ResultPackageExpandViewer(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                     const char* filename, uint8_t isText, const char* mimeType, const char* encoding,
                                     void** retval);

// The client's entry kind (ListEntries) of an EntryType: 0 nested package,
// 1 HTML, 2 data set, library member or catalog, 3 text file, 4 binary
// file, 5 reference, 6 viewer, 7 any other code.
inline constexpr int32_t kEntryKindOther = 7;
int32_t EntryKindOf(uint32_t entryType);

// Takes the same path as Publish, but the service's send fills retval, and it takes a single
// destination array where Publish takes destinations.
StatusCode ResultPackagePublishReturningPackage(ComponentImpl* component, CallContext* context, const char* transport,
                                                ValueArray* properties, ValueArray* destination, void** retval);

// --- adding entries
StatusCode ResultPackageAddEntry(ComponentImpl* component, CallContext* context, void* entryHandle, void** retval);
StatusCode ResultPackageAddFileEntry(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, int64_t fileNameType, const char* filename,
                                     uint8_t isText, const char* mimeType, void** retval);
StatusCode ResultPackageAddHTMLEntry(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, int64_t bodyNameType, const char* bodyName,
                                     const char* bodyURL, int64_t frameNameType, const char* frameName,
                                     const char* frameURL, int64_t contentsNameType, const char* contentsName,
                                     const char* contentsURL, int64_t pageNameType, const char* pageName,
                                     const char* pageURL, const char* encoding, void** retval);
StatusCode ResultPackageAddLibraryMemberEntry(ComponentImpl* component, CallContext* context, const char* description,
                                              const char* nameValues, ValueArray* properties, const char* memberType,
                                              const char* libname, const char* member, void** retval);
StatusCode ResultPackageAddReferenceEntry(ComponentImpl* component, CallContext* context, const char* description,
                                          const char* nameValues, const char* referenceType, const char* reference,
                                          void** retval);
StatusCode ResultPackageAddViewerEntry(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                       const char* filename, uint8_t isText, const char* mimeType,
                                       const char* encoding, void** retval);
StatusCode ResultPackageAddEntry_2(ComponentImpl* component, CallContext* context, void* entryHandle,
                                   ValueArray* properties, void** retval);
StatusCode ResultPackageAddFileEntry_2(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                       const char* filename, uint8_t isText, const char* mimeType, void** retval);
StatusCode ResultPackageAddHTMLEntry_2(ComponentImpl* component, CallContext* context, const char* description,
                                       const char* nameValues, ValueArray* properties, int64_t bodyNameType,
                                       const char* bodyName, const char* bodyURL, int64_t frameNameType,
                                       const char* frameName, const char* frameURL, int64_t contentsNameType,
                                       const char* contentsName, const char* contentsURL, int64_t pageNameType,
                                       const char* pageName, const char* pageURL, const char* encoding,
                                       void** retval);

// --- viewer entries (also for ExpandViewer)
// One viewer property (name and value with their full lengths, compared
// case-blind in the session's characters): ENCODING (a copy of exactly the
// value's length, flags 2) or VIEWER_TYPE (HTML 1, TEXT 2). 0, 0x80000803,
// 0x8014989B for another viewer type, 0x80149838 for another name.
StatusCode ViewerEntryPropertySet(const SessionCharacters& chars, HostAllocator* allocator, EntryRecord* viewer,
                                  const char* name, int32_t nameLength, const char* value, int32_t valueLength);
// Fills a new zero-filled viewer record (type 12, its owner set) from the
// arguments of AddViewerEntry: texts, name kind, properties, viewer type,
// ENCODING. What it stored stays on failure (the caller releases the
// record).
StatusCode ViewerEntryFill(HostAllocator* allocator, EntryRecord* record, const char* description,
                           const char* nameValues, ValueArray* properties, int64_t fileNameType, const char* filename,
                           uint8_t isText, const char* mimeType, const char* encoding);

}  // namespace zor
