#pragma once
// A lock-free list of caller-owned nodes with a 64-bit head word: bit 0 of
// the head is a busy flag, the other bits the address of the first node
// (0: empty). Each node keeps the address of the next node in a 64-bit
// link word at the offset the caller gives. Nodes are at least 2-byte
// aligned. Any number of threads may push and pop at once: a pop holds the
// busy flag only while it stores the next node into the head, and a push
// waits while the flag is set.
#include <cstdint>

namespace zor {

// Puts the node first; returns the previous first node (null: was empty).
void* LockedListPush(uint64_t* head, void* node, int64_t linkOffset);

// Takes the first node off and returns it; null when the list is empty.
void* LockedListPop(uint64_t* head, int64_t linkOffset);

}  // namespace zor
