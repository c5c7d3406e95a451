// The read-only attributes of a package (methods 0 to 12 and 35) and
// publishing through the package service (methods 23 and 24).
#include <bit>
#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "frame/value_results.h"
#include "package/name_value.h"
#include "package/package_methods.h"
#include "package/package_state.h"

namespace zor {
namespace {

// The expiration reported for a package that has none.
constexpr uint64_t kNoExpirationBits = 0x424D8960CAFF8000ull;

// The record, loaded first when it is not there yet.
StatusCode Loaded(ComponentImpl* component, CallContext* context, PackageRecord** record) {
  // PackageLoad returns 0 at once when the record is already there, so every caller can load
  // first; its failure status is passed through unchanged.
  StatusCode status = PackageLoad(component, context);
  if (status != 0) return status;
  *record = StateOf(component)->record;
  return 0;
}

// Runs `read` on the state and the record once the record is loaded; a
// failed load ends the method with its status.
template <typename Read>
StatusCode AfterLoad(ComponentImpl* component, CallContext* context, Read read) {
  PackageRecord* record = nullptr;
  StatusCode status = Loaded(component, context, &record);
  // The read runs only after a successful load, and its status becomes the method's result; a
  // failed load returns before the record is touched.
  return status != 0 ? status : read(StateOf(component), record);
}

// Both publish methods share this path: the record must be loaded because it is what the service
// sends, and retval is null for the plain Publish.
StatusCode Publish(ComponentImpl* component, CallContext* context, const char* transport, ValueArray* properties,
                   ValueArray* destinations, void** retval) {
  PackageRecord* record = nullptr;
  StatusCode status = Loaded(component, context, &record);
  if (status != 0) return status;
  // ContainerRootGet walks up from this package to the package service and hands back a held
  // reference, which ServiceRelease gives back after the send whatever its status.
  InstanceHandle* service = ContainerRootGet(component->compRef, context);
  if (service == nullptr) return ContextFail(context, kStatusNoPackageService);
  // The send's status is kept and returned only after the fetched entry is reset and the service
  // is released.
  status = CallWrapper(service, kServiceSendIt, context, record, transport, properties, destinations, retval);
  // The publish relinked the entries it converted (and put them back): the
  // entry fetched last is looked for again.
  StateOf(component)->fetched = {};
  ServiceRelease(service, context);
  return status;
}

}  // namespace

// A top-level package's container is the service and a nested one's is its parent package, so the
// interface asked for follows the package's mode.
StatusCode ResultPackageContainerGet(ComponentImpl* component, CallContext* context, void** container) {
  PackageRecord* record = nullptr;
  StatusCode status = Loaded(component, context, &record);
  if (status != 0) return status;
  PackageState* state = StateOf(component);
  const ComGuid& iid = state->mode == kPackageTopLevel ? kResultPackageServiceInterfaceId : kResultPackageInterface1Id;
  status = kqInterfaceGet(state->container, context, &iid, reinterpret_cast<InterfaceInstance**>(container));
  // The lookup's status is stored in the context as well as returned, including 0 on success.
  context->status = status;
  return status;
}

// Closing goes through the class object's closeInstance with this component; its outcome is not
// checked, and the method always returns 0.
StatusCode ResultPackageClose(ComponentImpl* component, CallContext* context) {
  ClassObject* co = component->classObject;
  co->ops->closeInstance(co, context, component);
  return 0;
}

StatusCode ResultPackageCreationDateTimeGet(ComponentImpl* component, CallContext* context, double* value) {
  return AfterLoad(component, context, [value](PackageState*, PackageRecord* record) {
    *value = record->creation;
    return StatusCode{0};
  });
}

StatusCode ResultPackageExpirationDateTimeGet(ComponentImpl* component, CallContext* context, double* value) {
  // A stored expiration of 0.0 means none and is reported as the fixed bit pattern
  // kNoExpirationBits read as a double; any other value is returned as stored.
  return AfterLoad(component, context, [value](PackageState*, PackageRecord* record) {
    *value = record->expiration == 0.0 ? std::bit_cast<double>(kNoExpirationBits) : record->expiration;
    return StatusCode{0};
  });
}

// The copy is made from the record's stored length in the caller's context, so the caller owns the
// returned text; Abstract and NameValues below copy the same way.
StatusCode ResultPackageDescriptionGet(ComponentImpl* component, CallContext* context, char** text) {
  return AfterLoad(component, context, [context, text](PackageState*, PackageRecord* record) {
    return HostStringCopy(context, record->description, record->descriptionLength, text);
  });
}

StatusCode ResultPackageAbstractGet(ComponentImpl* component, CallContext* context, char** text) {
  return AfterLoad(component, context, [context, text](PackageState*, PackageRecord* record) {
    return HostStringCopy(context, record->abstractText, record->abstractLength, text);
  });
}

StatusCode ResultPackageNameValuesGet(ComponentImpl* component, CallContext* context, char** text) {
  return AfterLoad(component, context, [context, text](PackageState*, PackageRecord* record) {
    return HostStringCopy(context, record->nameValue, record->nameValueLength, text);
  });
}

// The flag is the state's, not the record's: Init sets it when a transport is given and
// PackageLoad sets it once the transport is found; any nonzero value reads as 1.
StatusCode ResultPackageBrowseOnlyGet(ComponentImpl* component, CallContext* context, uint8_t* value) {
  return AfterLoad(component, context, [value](PackageState* state, PackageRecord*) {
    *value = state->browseOnly != 0 ? 1 : 0;
    return StatusCode{0};
  });
}

StatusCode ResultPackageEntryCountGet(ComponentImpl* component, CallContext* context, int32_t* value) {
  return AfterLoad(component, context, [value](PackageState*, PackageRecord* record) {
    *value = record->entryCount;
    return StatusCode{0};
  });
}

// The keyword and the information below are the state's copies, set by Init or by an update event
// and not read from the record, though the record is still loaded first.
StatusCode ResultPackageTransportGet(ComponentImpl* component, CallContext* context, char** text) {
  return AfterLoad(component, context, [context, text](PackageState* state, PackageRecord*) {
    return HostStringCopy(context, state->transportKeyword, CStringLength(state->transportKeyword), text);
  });
}

StatusCode ResultPackageTransportInformationGet(ComponentImpl* component, CallContext* context, char** text) {
  return AfterLoad(component, context, [context, text](PackageState* state, PackageRecord*) {
    return HostStringCopy(context, state->transportInformation, CStringLength(state->transportInformation), text);
  });
}

// The state's properties are copied cell by cell into a new string matrix made in the caller's
// context; with no properties the result is a 0 x 0 matrix.
StatusCode ResultPackageGetProperties(ComponentImpl* component, CallContext* context, ValueArray** out) {
  PackageRecord* record = nullptr;
  StatusCode status = Loaded(component, context, &record);
  if (status != 0) return status;
  ValueArray* source = StateOf(component)->properties;
  const uint32_t rows = source != nullptr ? source->rows : 0;
  const uint32_t columns = source != nullptr ? source->columns : 0;
  ValueArray* array = nullptr;
  {
    ValueServiceScope scope(context);
    status = kqMatrixCreate(context, 0, kValueTypeString, 0,
                                                                                 rows, columns, &array);
  }
  if (status != 0) return status;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      auto* text = static_cast<const char*>(ValueArrayCell(source, r, c));
      char* copy = nullptr;
      status = HostStringCopy(context, text, CStringLength(text), &copy);
      // A failed cell copy destroys the partly filled array, so nothing is handed out and *out is
      // left as it was.
      if (status != 0) {
        ValueServiceScope scope(context);
        kqArrayDestroy(context, 0, 2, kValueTypeString, 0,
                                                                           array);
        return status;
      }
      ValueArrayCell(array, r, c) = copy;
    }
  }
  *out = array;
  return 0;
}

// The kept list belongs to the record, so it comes from the package's
// allocator, which also frees it when the package ends. A nested package's
// list may be parsed at the same time by its parent's filtered listing:
// the list parsed here goes into the record only while it is still empty.
StatusCode ResultPackageGetNameValuePairs(ComponentImpl* component, CallContext* context, ValueArray** out) {
  *out = nullptr;
  PackageRecord* record = nullptr;
  StatusCode status = Loaded(component, context, &record);
  if (status != 0) return status;
  HostAllocator* allocator = StateOf(component)->allocator;
  // A package with name/value text converts it to an array through the record's list; a package
  // with none gets an empty 0 x 0 string matrix.
  if (record->nameValueLength != 0) {
    // When a list is already kept on the record it is converted without the text; otherwise the
    // text itself is passed to be parsed.
    if (NameValueListKept(&record->nameValueList) != nullptr)
      return NameValuePairsToArray(&record->nameValueList, nullptr, &record->nameValueLength, 0x40000080u, allocator,
                                   out, context);
    return NameValuePairsToArray(&record->nameValueList, record->nameValue, &record->nameValueLength, 0x40000000u,
                                 allocator, out, context);
  }
  ValueServiceScope scope(context);
  return kqMatrixCreate(context, 0, kValueTypeString, 0, 0, 0,
                                                                            out);
}

// The load's status is ignored: the method always returns 0 and answers 1 only when a record is
// loaded, so a failed retrieve reads as a missing package.
StatusCode ResultPackagePackageExistsGet(ComponentImpl* component, CallContext* context, uint8_t* value) {
  PackageLoad(component, context);
  *value = StateOf(component)->record != nullptr ? 1 : 0;
  return 0;
}

StatusCode ResultPackagePublish(ComponentImpl* component, CallContext* context, const char* transport,
                                ValueArray* properties, ValueArray* destinations) {
  // No package is asked back, so retval is null.
  return Publish(component, context, transport, properties, destinations, nullptr);
}

StatusCode ResultPackagePublishReturningPackage(ComponentImpl* component, CallContext* context, const char* transport,
                                                ValueArray* properties, ValueArray* destination, void** retval) {
  return Publish(component, context, transport, properties, destination, retval);
}

}  // namespace zor
