// The process-wide tag counters: requested and released tags, device reads and writes of tags,
// and tag cache updates.
#pragma once

#include "platform/win32/types.h"

// Process-wide atomic counters, exact under concurrent counting and without a lock on the read
// path of every tag (device reads and cache updates count in per-thread slots, summed when
// read). None of them is cleared by the counter store's clearing: they are computed counters.
namespace tag_counters {

void AddRequestedTag();
void AddReleasedTag();
void AddDeviceRead();
void AddDeviceWrite();
void AddCacheUpdate();

DWORD RequestedTags();
DWORD ReleasedTags();
DWORD DeviceReads();
DWORD DeviceWrites();
DWORD CacheUpdates();

}  // namespace tag_counters
