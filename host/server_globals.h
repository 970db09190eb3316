// Process-wide values that server starts set and other subsystems read.
#pragma once

#include "platform/win32/types.h"

namespace host {

// "NamesCaseSensitive": non-zero makes address-space name comparison exact, 0 ignores case.
// Set at each server start.
bool NamesCaseSensitive();
void SetNamesCaseSensitive(DWORD value);

// "MinimumRTUFrameTimeout" in seconds, which the serial port uses for its read-interval
// time-out. ReadMinimumRTUFrameTimeout takes the registry value (unsigned milliseconds, 0 when
// missing) at the end of each successful server start.
float MinimumRTUFrameTimeout();
void ReadMinimumRTUFrameTimeout();

}  // namespace host
