#pragma once
// Stand-in host: what its services keep of the calls they serve, for tests
// to read. Every such record goes through Record(), so that recording can
// be switched off (benchmarks measure the services alone) and no record
// grows without bound: when one reaches the host's record limit, its
// oldest half is dropped (and counted), so a long run keeps its latest
// entries in order.
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::standin {

// Appends the entry to the record when the host records. The caller holds
// whatever lock guards the record.
template <typename T, typename V>
void Record(StandInHost& host, std::vector<T>& record, V&& entry) {
  if (!host.Recording()) return;
  const size_t limit = host.RecordLimit();
  if (record.size() >= limit) {
    const size_t drop = record.size() - limit / 2;
    record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(drop));
    host.RecordsDropped(drop);
  }
  record.push_back(std::forward<V>(entry));
}

}  // namespace zor::standin
