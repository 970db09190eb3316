// The out-of-memory record.
#include "common/out_of_memory.h"

#include <atomic>

namespace {
// Keeps one process-wide atomic counter; relaxed order is enough because the count publishes no
// other data.
std::atomic<LONG> g_outOfMemory{0};
}

void NoteOutOfMemory() { g_outOfMemory.fetch_add(1, std::memory_order_relaxed); }

LONG OutOfMemoryCount() { return g_outOfMemory.load(std::memory_order_relaxed); }

void ResetOutOfMemoryCount() { g_outOfMemory.store(0, std::memory_order_relaxed); }
