// The publishing engine: one PublishPackage call is one publish, from the
// target's resolution to the release of everything the publish made.
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"
#include "frame/text.h"
#include "package/entry_parts.h"
#include "package/records.h"
#include "publish/csv_conversion.h"
#include "publish/event_record.h"
#include "publish/prepare_entries.h"
#include "publish/publish_request.h"
#include "publish/subscriber.h"

namespace zor {
namespace {

// Property names the engine reads itself (compared byte for byte, in the
// session's characters).
constexpr char kArchivePath[] = "ARCHIVE_PATH";
constexpr char kParentUrl[] = "PARENT_URL";
constexpr char kCollectionUrl[] = "COLLECTION_URL";
constexpr char kGeneratedName[] = "GENERATED_NAME";

int32_t TextLength(const char* text) { return text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text)); }

void IssueMessage(uint32_t number, const char* text, int32_t length) {
  kqMessageIssue(kModuleMessageSet, number, length, text);
}

// Message 659/53: the transport's publish failed; its keyword goes to the
// message service in the session's characters (as given when they are not
// to be had: the message still tells of the failure).
void IssueTransportFailed(const TransportEntry& row) {
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) {
    IssueMessage(kMessageTransportFailed, row.shortKeyword, TextLength(row.shortKeyword));
    return;
  }
  const SessionLiteral keyword(chars, row.shortKeyword);
  IssueMessage(kMessageTransportFailed, keyword.text(), static_cast<int32_t>(keyword.length()));
}

// The block a WebDAV copy by subscriber location hands AddTarget.
struct SubscriberTargetBlock {
  SubscriberList list;
  SubscriberList again;
  uint64_t zero;
};

// Everything one publish holds besides the request.
struct PublishState {
  PublishRequest* request = nullptr;
  HostAllocator* pool = nullptr;
  TransportTable* table = nullptr;
  TaskSession* session = nullptr;
  void* fileScope = nullptr;
  int row = 0;  // the transport row; 0 in a subscriber publish
  bool subscriber = false;
  int32_t* usedFlags = nullptr;  // one per property
  // 1-based positions of properties the engine reads; 0 = none.
  int32_t archiveIndex = 0;
  int32_t webdavIndex = 0;
  int32_t channelIndex = 0;
  RepositoryOptions repository;
  DestinationNode* firstNode = nullptr;
  MemoryPool* workPool = nullptr;
  bool informationWanted = false;
  bool webdavCopyMade = false;
  bool locationFromSubscribers = false;
  TargetRecord* webdavTarget = nullptr;
  SubscriberTargetBlock webdavBlock{};
  bool partialFailure = false;
  bool rowSucceeded = false;
  bool eventSent = false;  // some event module took the subscriber event
  StatusCode lastRowError = 0;
  PublishCall* call = nullptr;
  CsvSubstitution* csvSubstitutions = nullptr;
  StatusCode result = 0;
};

int32_t PropertyCount(const PublishState& s) { return s.request->propertyCount; }
const char* PropertyName(const PublishState& s, int32_t i) { return s.request->propertyNames[i]; }
int32_t PropertyNameLength(const PublishState& s, int32_t i) { return s.request->propertyNameLengths[i]; }

void MarkUsed(PublishState& s, int32_t i) {
  if (s.usedFlags != nullptr) s.usedFlags[i] = 1;
}

// Offers one property to a row's module. Accepted marks it used; "not this
// module's option" skips it; any other status is returned.
StatusCode OfferProperty(PublishState& s, TransportEntry& row, int32_t i, const char* value, int32_t valueLength) {
  bool accepted = false;
  StatusCode status =
      OfferOption(&row, PropertyName(s, i), PropertyNameLength(s, i), value, valueLength, &accepted);
  if (status == 0 && accepted) MarkUsed(s, i);
  return status;
}

StatusCode OfferOwnValue(PublishState& s, TransportEntry& row, int32_t i) {
  return OfferProperty(s, row, i, s.request->propertyValues[i], s.request->propertyValueLengths[i]);
}

StatusCode LoadIfNeeded(PublishState& s, TransportEntry& row) {
  if (row.publishHandle != nullptr) return 0;
  return LoadTransportModule(s.pool, &row, s.request->task);
}

// The current task's session, and the request's task when it gives none.
StatusCode TakeSession(PublishState& s) {
  HostObject* host = ModuleHost();
  TaskContext* task = CurrentTaskContext(host);
  // Without a current task there is no session to prepare entries in or to
  // release file references in: nothing is loaded.
  if (task == nullptr || task->session == nullptr) return kStatusNoCurrentTask;
  s.session = task->session;
  s.fileScope = task->session->fileScope;
  if (s.request->task == nullptr) s.request->task = CurrentTaskWord(host);
  return 0;
}

// The properties the engine reads itself: where the archive path, the
// WebDAV location and the channel store stand, and the repository options.
// An archive path and a WebDAV location together fail the publish.
StatusCode ScanOptions(PublishState& s) {
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) return loaded;
  for (int32_t i = 0; i < PropertyCount(s); ++i) {
    const char* name = PropertyName(s, i);
    int32_t length = PropertyNameLength(s, i);
    int32_t position = i + 1;
    if (s.row != kTransportArchive && SessionNameIsExactly(chars, name, length, kArchivePath)) {
      s.archiveIndex = position;
      continue;
    }
    if (s.row != kTransportWebdav && s.row != kTransportSharePoint &&
        (SessionNameIsExactly(chars, name, length, kParentUrl) ||
         SessionNameIsExactly(chars, name, length, kCollectionUrl)))
      s.webdavIndex = position;
    if (TakeRepositoryOption(chars, name, length, s.request->propertyValues[i], s.request->propertyValueLengths[i],
                             &s.repository)) {
      if (SessionNameIsExactly(chars, name, length, kChannelStoreOption)) s.channelIndex = position;
      if (s.subscriber) MarkUsed(s, i);
    } else if (s.subscriber && SessionNameIsExactly(chars, name, length, kGeneratedName)) {
      MarkUsed(s, i);
    }
  }
  if (s.archiveIndex != 0 && s.webdavIndex != 0) return kStatusArchiveAndWebdav;
  return 0;
}

// The subscribers' rows (through the subscriber lookup), or the transport
// row, loaded and marked, with the destinations offered as its targets.
StatusCode PrepareRows(PublishState& s) {
  if (s.subscriber) {
    if (s.firstNode == nullptr) return kStatusNoDestinations;
    return PackageSubscriberLookup(s.pool, s.table, s.request->package, s.firstNode, s.request->task, s.repository,
                                   &s.workPool);
  }
  TransportEntry& row = s.table->rows[s.row];
  if (StatusCode status = LoadIfNeeded(s, row)) return status;
  row.usedFlag = 1;
  if (row.publish.vector.addTarget != nullptr && s.request->destinationCount > 0)
    return OfferDestinations(&row, s.request->destinationCount, s.request->destinations,
                             s.request->destinationLengths);
  return 0;
}

// Sends a copy through its row with the row's options and the first node;
// a failure is issued with the row's keyword and ends the publish with
// `failed`.
StatusCode PublishCopy(PublishState& s, TransportEntry& row, StatusCode failed) {
  PublishCall& call = *s.call;
  call.options = row.optionList;
  call.destinationNodes = s.firstNode;
  StatusCode status = row.publish.vector.publish(row.publish.context, &call);
  if (status == 0) return 0;
  kqStatusMessageIssue(0, status);
  IssueTransportFailed(row);
  return failed;
}

// The extra archive copy through the ARCHIVE row.
StatusCode ArchiveCopy(PublishState& s) {
  TransportEntry& a = s.table->rows[kTransportArchive];
  if (StatusCode status = LoadIfNeeded(s, a)) return status;
  for (int32_t i = 0; i < PropertyCount(s); ++i) {
    const char* value = s.request->propertyValues[i];
    int32_t valueLength = s.request->propertyValueLengths[i];
    if (i + 1 == s.archiveIndex && valueLength == 0 && s.subscriber) {
      // The archive path comes from the first subscriber's node.
      const SubscriberItem* location = FirstDestinationLocation(s.firstNode);
      if (location != nullptr && LocationKind(location) != kLocationArchive) {
        IssueMessage(kMessageLocationNotArchive, nullptr, 0);
        return kStatusArchiveCopyFailed;
      }
      if (s.firstNode->archivePathLength == 0) kqStatusMessageIssue(0, kStatusArchivePathEmpty);
      value = s.firstNode->archivePath;
      valueLength = s.firstNode->archivePathLength;
    }
    if (StatusCode status = OfferProperty(s, a, i, value, valueLength)) return status;
  }
  s.call->targets = nullptr;
  s.call->archiveCopy = 1;
  return PublishCopy(s, a, kStatusArchiveCopyFailed);
}

// The extra WebDAV copy through the WEBDAV row.
StatusCode WebdavCopy(PublishState& s) {
  TransportEntry& w = s.table->rows[kTransportWebdav];
  if (StatusCode status = LoadIfNeeded(s, w)) return status;
  for (int32_t i = 0; i < PropertyCount(s); ++i) {
    if (i + 1 == s.webdavIndex && s.request->propertyValueLengths[i] == 0 && s.subscriber) {
      MarkUsed(s, i);
      s.locationFromSubscribers = true;
      continue;
    }
    if (StatusCode status = OfferOwnValue(s, w, i)) return status;
  }
  PublishCall& call = *s.call;
  call.targets = nullptr;
  if (s.locationFromSubscribers) {
    const SubscriberItem* location = FirstDestinationLocation(s.firstNode);
    if (location == nullptr) {
      // No location among the subscribers: no WebDAV copy.
      IssueMessage(kMessageNoLocation, nullptr, 0);
      return 0;
    }
    if (LocationKind(location) != kLocationWebdav) {
      IssueMessage(kMessageLocationNotWebdav, nullptr, 0);
      return kStatusWebdavCopyFailed;
    }
    if (w.publish.vector.addTarget != nullptr) {
      s.webdavBlock = {s.firstNode->subscribers, s.firstNode->subscribers, 0};
      StatusCode status = w.publish.vector.addTarget(w.publish.context, &s.webdavTarget, nullptr, 0, &s.webdavBlock);
      if (status != 0) {
        kqStatusMessageIssue(0, status);
        return kStatusWebdavTargetFailed;
      }
    }
    call.targets = s.webdavTarget;
  }
  call.webdavCopy = 1;
  s.webdavCopyMade = true;
  return PublishCopy(s, w, kStatusWebdavCopyFailed);
}

// Offers a row every property but the ones the engine keeps to itself.
StatusCode OfferRowOptions(PublishState& s, TransportEntry& row) {
  for (int32_t i = 0; i < PropertyCount(s); ++i) {
    int32_t position = i + 1;
    if (position == s.archiveIndex || position == s.webdavIndex) continue;
    if (s.subscriber && position == s.channelIndex) continue;
    StatusCode status = OfferOwnValue(s, row, i);
    if (status != 0) {
      // A hard failure ends the publish: this property and the later ones
      // are not reported as unused.
      for (int32_t j = i; j < PropertyCount(s); ++j) MarkUsed(s, j);
      return status;
    }
  }
  return 0;
}

// Publishes through every row marked for this publish. A direct
// publish's result is its row's; a subscriber publish goes on past a failed
// row. A hard option failure ends the publish in both.
StatusCode PublishRows(PublishState& s) {
  PublishCall& call = *s.call;
  StatusCode result = 0;
  for (int i = 0; i < kTransportRows; ++i) {
    TransportEntry& row = s.table->rows[i];
    if ((row.usedFlag & 1) == 0) continue;
    // The WEBDAV row's own publish is no WebDAV copy.
    call.webdavCopy = i == kTransportWebdav ? 0 : (s.webdavCopyMade ? 1 : 0);
    if (StatusCode status = OfferRowOptions(s, row)) {
      // Rows that went out before make a subscriber publish a partial one.
      if (s.subscriber && s.rowSucceeded) s.partialFailure = true;
      return status;
    }
    call.targets = row.targetSlot;
    call.options = row.optionList;
    if (s.subscriber && row.targetSlot == nullptr) continue;
    StatusCode status = 0;
    bool published = false;
    if (s.informationWanted) {
      status = row.publish.vector.publishReturning(row.publish.context, &call, s.request->informationText,
                                                   s.request->informationLength);
      if (status == 0) {
        s.informationWanted = false;
        s.request->entryUsed = &row;
        published = true;
      } else if (!StatusEquals(status, kStatusNotThisModulesOption)) {
        published = true;
      }
    }
    if (!published) status = row.publish.vector.publish(row.publish.context, &call);
    // A row that answers a warning delivered, as an event that does: it
    // counts as gone out, so that a caller who retries on an error does
    // not send to it twice. It is still reported as not plainly done.
    if (!StatusFailed(status)) s.rowSucceeded = true;
    if (status != 0) {
      if (s.subscriber) kqStatusMessageIssue(0, status);
      IssueTransportFailed(row);
      if (s.subscriber) {
        s.partialFailure = true;
        s.lastRowError = status;
      }
    }
    if (!s.subscriber) result = status;
  }
  // Every other module, the package description included, sees the copy.
  call.webdavCopy = s.webdavCopyMade ? 1 : 0;
  return result;
}

// The event of a subscriber publish.
StatusCode PublishSubscriberEvent(PublishState& s) {
  s.call->destinationNodes = s.firstNode;
  auto* event = static_cast<EventRequest*>(HostAllocate(s.pool, sizeof(EventRequest), 2));
  StatusCode result = kStatusNoMemory;
  if (event != nullptr) {
    EventTransportTable table;
    InitEventTransportTable(&table);
    const PublishRequest& r = *s.request;
    event->pool = s.pool;
    event->table = &table;
    event->target = r.target;
    event->targetLength = r.targetLength;
    event->propertyCount = r.propertyCount;
    event->propertyNames = r.propertyNames;
    event->propertyNameLengths = r.propertyNameLengths;
    event->propertyValues = r.propertyValues;
    event->propertyValueLengths = r.propertyValueLengths;
    event->destinationCount = r.destinationCount;
    event->destinations = r.destinations;
    event->destinationLengths = r.destinationLengths;
    event->package = r.package;
    event->publishCall = s.call;
    event->subscribers = s.firstNode != nullptr ? s.firstNode->subscribers : nullptr;
    result = PublishEvent(event, &s.eventSent);
    HostFree(s.pool, event, sizeof(EventRequest));
    UnloadEventTransports(&table);
  }
  // The package went out before its event: a failed event is a warning,
  // which a failed row turns into 0x149836 at the release.
  if (result != 0) {
    kqStatusMessageIssue(0, result);
    result = kStatusEventFailed;
  }
  return result;
}

// The publish from the session to the event. Returns the status the
// publish fails with, or its result.
StatusCode Run(PublishState& s) {
  PublishRequest& r = *s.request;
  if (StatusCode status = TakeSession(s)) return status;
  if (r.propertyCount != 0) {
    s.usedFlags = static_cast<int32_t*>(HostAllocate(s.pool, int64_t{r.propertyCount} * 4, 2));
    if (s.usedFlags == nullptr) return kStatusNoMemory;
  }
  s.informationWanted = r.informationText != nullptr;
  if (r.skipSelfCheck == 0) {
    int32_t found = 0;
    if (StatusCode status = ContainsNestedPackage(r.package->packageId, r.package, &found)) return status;
    if (found != 0) return kStatusNestedInItself;
  }
  if (StatusCode status = ResolveTarget(s.table, r.target, r.targetLength, &s.subscriber, &s.row)) return status;
  if (s.subscriber) {
    // One node per channel; the subscriber lookup fills in their lists.
    if (StatusCode status = MakeDestinationNodes(s.pool, r.destinationCount, r.destinations, r.destinationLengths,
                                                 nullptr, &s.firstNode))
      return status;
  }
  s.call = static_cast<PublishCall*>(HostAllocate(s.pool, sizeof(PublishCall), 2));
  if (s.call == nullptr) return kStatusNoWorkArea;
  s.call->pool = s.pool;
  s.call->package = r.package;
  if (StatusCode status = ScanOptions(s)) return status;
  if (StatusCode status = PrepareRows(s)) return status;
  if (StatusCode status = PrepareEntries(s.pool, s.fileScope, r.package)) return status;
  if (s.subscriber || r.requesterMode != 0 || s.row == kTransportEmail) {
    // The package keeps its data-set entries: the conversion is undone
    // once the publish is over.
    if (StatusCode status = ConvertCsvEntries(s.pool, s.fileScope, r.package, &s.csvSubstitutions)) return status;
  }
  if (s.archiveIndex != 0) {
    if (StatusCode status = ArchiveCopy(s)) return status;
  } else if (s.webdavIndex != 0) {
    if (StatusCode status = WebdavCopy(s)) return status;
  }
  // A direct publish ends with its row's status; a subscriber publish goes
  // on to its event unless a hard option failure ended it.
  StatusCode result = PublishRows(s);
  if (!s.subscriber || result != 0) return result;
  return PublishSubscriberEvent(s);
}

bool HasFileRef(const char (&reference)[8]) { return reference[0] != 0; }

// Frees what the ARCHIVE or WEBDAV module left in the call record.
void ReleaseCopyOutputs(PublishState& s) {
  PublishCall& c = *s.call;
  HostAllocator* pool = s.pool;
  FreeTextIfSet(pool, c.packageUrl, c.packageUrlLength);
  FreeTextIfSet(pool, c.packagePath, c.packagePathLength);
  if (HasFileRef(c.fileRef1)) kqFileNameDeassign(c.fileRef1, s.session);
  FreeTextIfSet(pool, c.text3, c.text3Length);
  if (HasFileRef(c.fileRef2)) {
    HostFamily39Slot221(c.fileRef2, s.session);
    kqFileNameDeassign(c.fileRef2, s.session);
  }
  FreeTextIfSet(pool, c.text4, c.text4Length);
  if (HasFileRef(c.fileRef3)) kqFileNameDeassign(c.fileRef3, s.session);
  FreeTextIfSet(pool, c.text5, c.text5Length);
  FreeTextIfSet(pool, c.text6, c.text6Length, true);
  if (c.textArray1 != nullptr) {
    for (int32_t i = 0; i < c.textCount; ++i) {
      if (c.textArray1[i] == nullptr) continue;
      FreeTextIfSet(pool, c.textArray1[i], TextLength(c.textArray1[i]), true);
      if (c.textArray2 != nullptr && c.textArray2[i] != nullptr)
        FreeTextIfSet(pool, c.textArray2[i], TextLength(c.textArray2[i]), true);
    }
    HostFree(pool, c.textArray1, int64_t{c.textCount} * 8);
    if (c.textArray2 != nullptr) HostFree(pool, c.textArray2, int64_t{c.textCount} * 8);
  }
}

// The result a subscriber publish that is a partial one ends with. Once a
// row or the event went out, the warning 0x149836 replaces whatever the
// publish ended with (success, a warning, a failed event, or a hard option
// failure that ended the rows): something was delivered, and a caller that
// retries on an error would send it twice. The event follows every
// subscriber publish that no hard failure ended, failed rows or not, so
// subscribers of the channel hear of each attempt. When nothing went out,
// a hard error stays, else the last row's error.
StatusCode PartialFailureResult(const PublishState& s) {
  if (s.rowSucceeded || s.eventSent) return kStatusPartialFailure;
  if (StatusFailed(s.result)) return s.result;
  return s.lastRowError;
}

// The release, after every outcome: unused properties noted, nodes and
// flags freed, each loaded row's publish ended, the CSV conversion undone
// and the call record freed.
StatusCode Release(PublishState& s) {
  uint64_t saved = HostFamily0Slot140(1);
  const PublishRequest& r = *s.request;
  if (s.usedFlags != nullptr) {
    for (int32_t i = 0; i < r.propertyCount; ++i)
      if (s.usedFlags[i] == 0) IssueMessage(kMessageUnusedProperty, r.propertyNames[i], r.propertyNameLengths[i]);
  }
  FreeDestinationNodes(s.pool, s.workPool, s.firstNode);
  s.firstNode = nullptr;
  if (s.usedFlags != nullptr) HostFree(s.pool, s.usedFlags, int64_t{r.propertyCount} * 4);
  s.usedFlags = nullptr;
  if (s.partialFailure) s.result = PartialFailureResult(s);
  for (int i = 0; i < kTransportRows; ++i) {
    TransportEntry& row = s.table->rows[i];
    if (row.publishHandle == nullptr) continue;
    row.publish.vector.endPublish(row.publish.context, row.firstTarget, row.optionList);
    if (i == kTransportWebdav && s.webdavTarget != nullptr)
      row.publish.vector.endPublish(row.publish.context, s.webdavTarget, nullptr);
  }
  // The package gets its data-set entries back, and the CSV entries with
  // their temporary files go.
  RestoreCsvEntries(s.pool, s.fileScope, s.csvSubstitutions);
  s.csvSubstitutions = nullptr;
  if (s.call != nullptr) {
    if (s.call->archiveCopy == 1 || s.webdavCopyMade) ReleaseCopyOutputs(s);
    HostFree(s.pool, s.call, sizeof(PublishCall));
    s.call = nullptr;
  }
  if (s.workPool != nullptr) s.workPool->release(s.workPool);
  s.workPool = nullptr;
  HostFamily0Slot140(saved);
  return s.result;
}

}  // namespace

// The release runs on every exit of the publish: an exception that ends
// Run (memory the C++ runtime could not give) ends the publish with its
// status like any failure, and the package gets back what Run changed.
StatusCode PublishPackage(PublishRequest* request) {
  PublishState s;
  s.request = request;
  s.pool = request->pool;
  s.table = request->table;
  s.result = StatusOfWork([&s] { return Run(s); });
  return Release(s);
}

}  // namespace zor
