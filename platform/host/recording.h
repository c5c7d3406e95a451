#pragma once
// Stand-in host: what its services keep of the calls they serve, for tests
// to read. Every such record goes through Record(), so that recording can
// be switched off (benchmarks measure the services alone) and no record
// grows without bound: when one reaches the host's record limit, its
// oldest half is dropped (and counted), so a long run keeps its latest
// entries in order.
#include <utility>
#include <vector>

#include "platform/host/standin_host.h"
#include "platform/keep_latest.h"

namespace zor::standin {

// Appends the entry to the record when the host records. The caller holds
// whatever lock guards the record.
template <typename T, typename V>
void Record(StandInHost& host, std::vector<T>& record, V&& entry) {
  if (!host.Recording()) return;
  if (const size_t dropped = KeepLatest(record, host.RecordLimit(), std::forward<V>(entry)); dropped != 0)
    host.RecordsDropped(dropped);
}

// Appends the entry `make()` gives when the host records. An entry the
// record cannot get memory for is lost (and counted as dropped), never the
// call it records: a service's work does not fail for its record.
template <typename T, typename Make>
void RecordMade(StandInHost& host, std::vector<T>& record, Make&& make) noexcept {
  if (!host.Recording()) return;
  try {
    Record(host, record, make());
  } catch (...) {
    host.RecordsDropped(1);
  }
}

}  // namespace zor::standin
