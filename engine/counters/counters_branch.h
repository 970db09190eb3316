// The "__Counters" branch: the diagnostic counters published as read-only items.
#pragma once

#include "engine/address_space/COPCAddressSpace.h"
#include "engine/counters/ServerCounters.h"

constexpr DWORD kCounterNameCount = COUNTER_LAST_ID + 1;

// The leaf name of a counter ID (0 to 234); null above.
const char16_t* CounterName(DWORD id);

// Builds "__Counters" under the root: the leaves "_ClearCounters" and "_CountersClearedDateTime",
// then the branches "OPC_AE_calls", "OPC_DA_calls" (server, group, then enumerator counters),
// "Performance_counters", "Internal_counters" and "CPP_object_counters" with their leaves in ID
// order. Every branch is handed showCounters as its visibility. With createCounters false
// nothing is built (S_FALSE); S_FALSE too when the branch exists already.
HRESULT BuildCountersBranch(COPCAddressSpace* space, ServerCounters* counters, bool createCounters,
                            bool showCounters);
