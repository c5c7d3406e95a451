#pragma once
// What the stand-ins keep of a long run: a list that reaches its limit
// forgets its oldest entries down to half the limit, so that it keeps its
// latest entries in order and never grows past the limit.
#include <cstddef>
#include <utility>
#include <vector>

namespace zor::standin {

// Appends the entry to the list, first dropping its oldest entries when it
// holds `limit` or more; answers how many were dropped.
template <typename T, typename V>
size_t KeepLatest(std::vector<T>& list, size_t limit, V&& entry) {
  size_t dropped = 0;
  if (list.size() >= limit) {
    dropped = list.size() - limit / 2;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  list.push_back(std::forward<V>(entry));
  return dropped;
}

}  // namespace zor::standin
