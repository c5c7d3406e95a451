#include "frame/transport_table.h"

#include <cstring>

#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "frame/text.h"

namespace zor {
namespace {


struct TransportNames {
  const char* to;
  const char* from;
  const char* shortName;
  const char* publishModule;
  const char* retrieveModule;
};

// Module names keep their trailing blanks: the loader is handed 8
// characters.
constexpr TransportNames kTransportNames[kTransportRows] = {
    {"TO_QUEUE", "FROM_QUEUE", "QUEUE", "ZORPUBQ ", "ZORRETQ "},
    {"TO_EMAIL", "FROM_EMAIL", "EMAIL", "ZORPUBEM", "        "},
    {"TO_ARCHIVE", "FROM_ARCHIVE", "ARCHIVE", "ZORPUBAR", "ZORRETAR"},
    {"TO_REQUESTER", "FROM_REQUESTER", "REQUESTER", "ZORPUBR ", "ZORRETR "},
    {"TO_WEBDAV", "FROM_WEBDAV", "WEBDAV", "ZORPUBWD", "ZORRETWD"},
    {"TO_SHAREPOINT", "FROM_SHAREPOINT", "SharePoint", "ZORPUBSP", "ZORRETSP"},
};

struct EventTransportNames {
  const char* to;
  const char* shortName;
  const char* module;
};

constexpr EventTransportNames kEventTransportNames[kEventTransportRows] = {
    {"TO_QUEUE", "QUEUE", "ZOREPUBQ"},
    {"TO_HTTP", "HTTP", "ZOREPUBH"},
};

// Load steps shared by every row: load, get the entry, call it with the
// address of the binding (the context word, then the vector). On any
// failure the module is unloaded again, the handle cleared and the binding
// cleared: whatever a failing entry function wrote belongs to a module that
// is no longer loaded, so no context or vector is left for a later call.
StatusCode LoadModule(HostAllocator* pool, const char* name, void** handle, void* binding, size_t bindingSize,
                      uint64_t loadFlags, uint64_t lastLoadArgument) {
  StatusCode status = kqModuleLoad(handle, name, loadFlags, 1, 0, lastLoadArgument);
  if (status == 0) {
    void* entry = nullptr;
    status = kqModuleEntryGet(*handle, &entry);
    if (status == 0) status = reinterpret_cast<TransportModuleEntry>(entry)(pool, static_cast<void**>(binding));
  }
  if (status != 0 && *handle != nullptr) {
    kqModuleUnload(*handle, 0);
    *handle = nullptr;
  }
  if (status != 0) std::memset(binding, 0, bindingSize);
  return status;
}

using AddTargetFn = StatusCode (*)(void*, TargetRecord**, const char*, int64_t, void*);

StatusCode OfferTargets(void* context, AddTargetFn addTarget, TargetRecord** targetSlot,
                        TargetRecord** firstTarget, int32_t count, const char* const* texts,
                        const int32_t* lengths) {
  if (addTarget == nullptr) return 0;
  // Each publish starts its chain afresh: words left from an earlier
  // publish of the same row name records its EndPublish has released.
  *targetSlot = nullptr;
  *firstTarget = nullptr;
  TargetRecord** slot = targetSlot;
  TargetRecord* previous = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    StatusCode status = addTarget(context, slot, texts[i], static_cast<int64_t>(lengths[i]), nullptr);
    if (status != 0) return status;
    TargetRecord* record = *slot;
    if (record == nullptr) continue;
    // The module stored a new record: its word 0 takes the next one.
    slot = &record->nextSlot;
    if (previous == nullptr) {
      *firstTarget = record;
    } else {
      previous->next = record;
    }
    previous = record;
  }
  return 0;
}

using SetOptionFn = StatusCode (*)(void*, void**, const char*, int64_t, const char*, int64_t);

StatusCode OfferOneOption(void* context, SetOptionFn setOption, void** optionList,
                          const char* name, int32_t nameLength, const char* value,
                          int32_t valueLength, bool* accepted) {
  *accepted = false;
  StatusCode status = setOption(context, optionList, name, static_cast<int64_t>(nameLength), value,
                                static_cast<int64_t>(valueLength));
  if (status == 0) {
    *accepted = true;
    return 0;
  }
  if (StatusEquals(status, kStatusNotThisModulesOption)) return 0;
  return status;
}

// Offers every option in order through one module's SetOption.
StatusCode OfferOptionList(void* context, SetOptionFn setOption, void** optionList, int32_t count,
                           const char* const* names, const int32_t* nameLengths,
                           const char* const* values, const int32_t* valueLengths,
                           int32_t* usedFlags) {
  for (int32_t i = 0; i < count; ++i) {
    bool accepted = false;
    StatusCode status = OfferOneOption(context, setOption, optionList, names[i], nameLengths[i],
                                       values[i], valueLengths[i], &accepted);
    if (status != 0) return status;
    if (accepted && usedFlags != nullptr) usedFlags[i] = 1;
  }
  return 0;
}

// Terminates a loaded module that has a context and a Terminate slot,
// then unloads it.
void UnloadLoadedModule(void** handle, void* context, StatusCode (*terminate)(void*)) {
  if (*handle == nullptr) return;
  if (context != nullptr && terminate != nullptr) terminate(context);
  kqModuleUnload(*handle, 0);
  *handle = nullptr;
}

// Publish and event rows are found alike: by TO_ keyword or short keyword,
// case-blind and with equal lengths, in the session's characters as the
// target is. No row is found when the session's characters are not to be
// had.
template <typename Row, int kRows>
int FindRow(const Row (&rows)[kRows], const char* text, uint32_t length) {
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) return -1;
  for (int i = 0; i < kRows; ++i) {
    if (SessionNameIs(chars, text, length, rows[i].toKeyword) ||
        SessionNameIs(chars, text, length, rows[i].shortKeyword))
      return i;
  }
  return -1;
}

}  // namespace

StatusCode InitTransportTable(TransportTable* table) {
  for (int i = 0; i < kTransportRows; ++i) {
    TransportEntry& row = table->rows[i];
    const TransportNames& names = kTransportNames[i];
    row.toKeyword = names.to;
    row.fromKeyword = names.from;
    row.shortKeyword = names.shortName;
    row.publishModule = names.publishModule;
    row.publishHandle = nullptr;
    row.publish = PublishBinding{};
    row.targetSlot = nullptr;
    row.firstTarget = nullptr;
    row.words080[0] = 0;
    row.words080[1] = 0;
    row.optionList = nullptr;
    row.retrieveModule = names.retrieveModule;
    row.retrieveHandle = nullptr;
    row.retrieve = RetrieveBinding{};
    row.usedFlag = 0;
  }
  return 0;
}

StatusCode InitEventTransportTable(EventTransportTable* table) {
  for (int i = 0; i < kEventTransportRows; ++i) {
    EventTransportEntry& row = table->rows[i];
    const EventTransportNames& names = kEventTransportNames[i];
    row.toKeyword = names.to;
    row.shortKeyword = names.shortName;
    row.module = names.module;
    row.handle = nullptr;
    row.event = EventBinding{};
    row.targetSlot = nullptr;
    row.firstTarget = nullptr;
    row.words70[0] = 0;
    row.words70[1] = 0;
    row.optionList = nullptr;
  }
  return 0;
}

StatusCode LoadTransportModule(HostAllocator* pool, TransportEntry* row, void* task) {
  return LoadPublishModule(pool, row, 0, task);
}

StatusCode LoadPublishModule(HostAllocator* pool, TransportEntry* row, uint64_t loadFlags, void* task) {
  return LoadModule(pool, row->publishModule, &row->publishHandle, &row->publish, sizeof row->publish, loadFlags,
                    reinterpret_cast<uint64_t>(task));
}

StatusCode LoadRetrieveModule(HostAllocator* pool, TransportEntry* row, void* task) {
  return LoadModule(pool, row->retrieveModule, &row->retrieveHandle, &row->retrieve, sizeof row->retrieve,
                    kServiceModuleLoadFlags, reinterpret_cast<uint64_t>(task));
}

StatusCode LoadEventTransport(HostAllocator* pool, EventTransportEntry* row) {
  // Event modules are loaded with 1 in place of a task.
  return LoadModule(pool, row->module, &row->handle, &row->event, sizeof row->event, 0, 1);
}

void UnloadTransports(TransportTable* table) {
  for (int i = 0; i < kTransportRows; ++i) {
    TransportEntry& row = table->rows[i];
    UnloadLoadedModule(&row.publishHandle, row.publish.context, row.publish.vector.terminate);
    UnloadLoadedModule(&row.retrieveHandle, row.retrieve.context, row.retrieve.vector.terminate);
  }
}

void UnloadEventTransports(EventTransportTable* table) {
  for (int i = 0; i < kEventTransportRows; ++i) {
    EventTransportEntry& row = table->rows[i];
    // Terminated whenever it has a context, even with its handle gone. The
    // context is cleared after its Terminate, so that a second unload of
    // the table does not terminate it again through a module that is gone.
    if (row.event.context != nullptr) {
      row.event.vector.terminate(row.event.context);
      row.event.context = nullptr;
    }
    if (row.handle != nullptr) {
      kqModuleUnload(row.handle, 0);
      row.handle = nullptr;
    }
  }
}

int FindTransportRow(const TransportTable* table, const char* text, uint32_t length) {
  return FindRow(table->rows, text, length);
}

int FindEventTransportRow(const EventTransportTable* table, const char* text, uint32_t length) {
  return FindRow(table->rows, text, length);
}

StatusCode OfferDestinations(TransportEntry* row, int32_t count, const char* const* texts,
                             const int32_t* lengths) {
  return OfferTargets(row->publish.context, row->publish.vector.addTarget, &row->targetSlot,
                      &row->firstTarget, count, texts, lengths);
}

StatusCode OfferEventDestinations(EventTransportEntry* row, int32_t count,
                                  const char* const* texts, const int32_t* lengths) {
  return OfferTargets(row->event.context, row->event.vector.addTarget, &row->targetSlot,
                      &row->firstTarget, count, texts, lengths);
}

StatusCode OfferOption(TransportEntry* row, const char* name, int32_t nameLength,
                       const char* value, int32_t valueLength, bool* accepted) {
  return OfferOneOption(row->publish.context, row->publish.vector.setOption, &row->optionList,
                        name, nameLength, value, valueLength, accepted);
}

StatusCode OfferEventOption(EventTransportEntry* row, const char* name, int32_t nameLength,
                            const char* value, int32_t valueLength, bool* accepted) {
  return OfferOneOption(row->event.context, row->event.vector.setOption, &row->optionList, name,
                        nameLength, value, valueLength, accepted);
}

StatusCode OfferOptions(TransportEntry* row, int32_t count, const char* const* names,
                        const int32_t* nameLengths, const char* const* values,
                        const int32_t* valueLengths, int32_t* usedFlags) {
  return OfferOptionList(row->publish.context, row->publish.vector.setOption, &row->optionList,
                         count, names, nameLengths, values, valueLengths, usedFlags);
}

StatusCode OfferEventOptions(EventTransportEntry* row, int32_t count, const char* const* names,
                             const int32_t* nameLengths, const char* const* values,
                             const int32_t* valueLengths, int32_t* usedFlags) {
  return OfferOptionList(row->event.context, row->event.vector.setOption, &row->optionList, count,
                         names, nameLengths, values, valueLengths, usedFlags);
}

}  // namespace zor
