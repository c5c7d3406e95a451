/*
 * Shared, non-template pieces of the class frame: writing log and measurement records, building
 * UTF-16 format texts, and the reference-count operations that every class object and interface
 * instance uses. The instance operations hand disposal to the host with the class's CompDtor. When
 * a release takes a count to 0, the class object's termClassObject or the host's interface destroy
 * ends the object. Lookup and release of component metadata serve LoadMetadata and
 * TermClassObject.
 */
#include "frame/class_frame.h"

namespace zor {

void LoggerWriteRecord(Logger* logger, int32_t level, const char* line, const char* unit, void* text,
                       void* message) {
  // Exactly one of text and message is expected to be non-null. The three zero words go to the
  // logger unchanged.
  logger->ops->write(logger, level, 0, 0, 0, line, unit, kLogRecordKind, text, message);
}

namespace {
// A measurement record: the message with the logger's first word and the
// handle (its address at the start, its value at the stop).
template <typename Handle>
void MeasureRecord(Logger* logger, int32_t number, const char* line, const char* unit, Handle handle) {
  // Checking the level first avoids building a message that would be thrown away.
  if (!LoggerAdmits(logger, kLogLevelTrace)) return;
  void* message = LoggerFormatMessage(logger, number, logger->firstWord, handle, uint64_t{0}, uint64_t{0},
                                      uint64_t{0}, uint64_t{0});
  if (message != nullptr) LoggerWriteRecord(logger, kLogLevelTrace, line, unit, nullptr, message);
}
}  // namespace

void MeasureStart(Logger* logger, const char* line, const char* unit, uint64_t* handle) {
  MeasureRecord(logger, kMeasureStartMessage, line, unit, handle);
}

void MeasureStop(Logger* logger, const char* line, const char* unit, uint64_t handle) {
  MeasureRecord(logger, kMeasureStopMessage, line, unit, handle);
}

FormatText& FormatText::operator<<(const char* piece) {
  // One char16_t is kept for the terminator, so 191 characters fit. Anything past that is dropped
  // without notice.
  constexpr int64_t kCapacity = sizeof text_ / sizeof text_[0] - 1;
  for (; *piece != '\0' && length_ < kCapacity; ++piece)
    text_[length_++] = static_cast<char16_t>(static_cast<unsigned char>(*piece));
  // The terminator is written on every call, including one with an empty piece.
  text_[length_] = u'\0';
  return *this;
}

StatusCode ClassAddRef(ClassObject* classObject, CallContext*, int32_t* count) {
  // AtomicCountAdd returns the count after the change, so a first AddRef on a count of 0 reports
  // 1.
  int32_t now = AtomicCountAdd(&classObject->refCount, 1);
  if (count != nullptr) *count = now;
  return 0;
}

StatusCode ClassRelease(ClassObject* classObject, CallContext*, int32_t* count) {
  int32_t now = AtomicCountAdd(&classObject->refCount, -1);
  if (count != nullptr) *count = now;
  // Only the release that took the count to 0 ends the class object.
  if (now == 0) classObject->classData->termClassObject(classObject);
  return 0;
}

StatusCode ClassDestroyInstance(ClassObject* classObject, CallContext* context, InstanceHandle* compRef) {
  // The destructor may end the class object: take what is needed first.
  CompDtorFn dtor = ClassCompDtor(classObject);
  StatusCode status = ContextInstanceDispose(context, compRef, dtor, 0);
  CompRefRelease(compRef, context);
  return status;
}

StatusCode ClassCloseInstance(ClassObject* classObject, CallContext* context, ComponentImpl* component) {
  CompDtorFn dtor = ClassCompDtor(classObject);
  bool leave = MonitorEnter(context);
  InstanceHandle* compRef = component->compRef;
  // The extra reference keeps compRef alive through the dispose, and CompRefRelease then gives it
  // back.
  AtomicCountAdd(&compRef->refCount, 1);
  // This passes flag 1, while ClassDestroyInstance passes flag 0.
  StatusCode status = ContextInstanceDispose(context, compRef, dtor, 1);
  CompRefRelease(compRef, context);
  MonitorLeave(context, leave);
  return status;
}

StatusCode ClassNop() { return 0; }

StatusCode InterfaceInstanceAddRef(InterfaceInstance* instance, CallContext*, int32_t* count) {
  int32_t now = AtomicCountAdd(&instance->refCount, 1);
  if (count != nullptr) *count = now;
  return 0;
}

StatusCode InterfaceInstanceRelease(InterfaceInstance* instance, CallContext* context, int32_t* count) {
  int32_t now = AtomicCountAdd(&instance->refCount, -1);
  if (count != nullptr) *count = now;
  // Only the release that reaches 0 destroys the instance, and it returns the host's status.
  if (now == 0) return ContextInterfaceInstanceDestroy(context, instance);
  return 0;
}

ClassMetadata* FindClassMetadata(ComponentMetadataInterface* iface, const ComGuid& classId) {
  if (iface == nullptr || iface->metadata == nullptr) return nullptr;
  MetadataEntryTable* table = iface->metadata->entryTable;
  if (table == nullptr || table->entries == nullptr) return nullptr;
  for (int32_t i = 0; i < table->count; ++i) {
    const MetadataEntry& entry = table->entries[i];
    // Entries that are not class entries, or that have no record, are skipped. The first class id
    // that matches wins.
    if (entry.kind != kMetadataKindClass || entry.record == nullptr) continue;
    auto* record = static_cast<ClassMetadata*>(entry.record);
    if (GuidEqual(record->classId, classId)) return record;
  }
  return nullptr;
}

void ReleaseMetadataInterface(ComponentMetadataInterface* iface) {
  QELVServiceBlock block;
  // A nonzero result means no service block was obtained.
  if (QELVServiceGet(&block, sizeof block, nullptr) != 0) return;
  iface->ops->release(iface, &block, 0);
  QELVServiceRelease(&block);
}

}  // namespace zor
