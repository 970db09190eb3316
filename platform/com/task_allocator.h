// The COM task allocator, used for every block handed across an interface, with a test hook
// that makes a chosen allocation fail and a count of live blocks for leak checks.
#pragma once

#include "platform/win32/types.h"

// malloc semantics; CoTaskMemAlloc(0) returns a valid, freeable block as on Windows.
LPVOID CoTaskMemAlloc(SIZE_T cb);
// A null pv allocates; cb 0 frees and returns null. On failure the old block stays valid.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace com {
// Makes the n-th allocation from now (1 = the next one) fail; counts every CoTaskMemAlloc and
// every CoTaskMemRealloc with cb > 0, of any thread, including those made for BSTRs and SAFEARRAYs.
// 0 disarms. After the failure the hook disarms itself.
void FailTaskAllocationAfter(ULONG n);
// Blocks allocated and not yet freed, over the whole process.
long LiveTaskAllocations();
}  // namespace com
