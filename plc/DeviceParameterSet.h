// One row of the DeviceParameters table: limits, flags and two further settings of a device.
#pragma once

#include <array>
#include <string>

#include "platform/win32/types.h"

constexpr int kDeviceLimitCount = 14;  // A0 to A13
constexpr int kDeviceFlagCount = 22;   // B0 to B21
constexpr int kDeviceParameterColumns = 39;

using DeviceLimits = std::array<LONG, kDeviceLimitCount>;
using DeviceFlags = std::array<LONG, kDeviceFlagCount>;

// Plain data, filled once by the configuration loader and then shared read-only by the devices
// that use the set.
class DeviceParameterSet {
  public:
    DWORD ParameterSetId = 0;
    std::u16string Name;
    LONG StoredColumn3 = 0;  // read from the row, used by nothing
    // A1 to A12 come from columns 4 to 15; A0 and A13 come from no column and stay 0.
    DeviceLimits Limits{};
    // B1 to B21 come from columns 16 to 36; B0 comes from no column and stays 0.
    DeviceFlags Flags{};
    LONG ExtraSetting1 = 0;  // column 37
    LONG ExtraSetting2 = 0;  // column 38

    // Stores the integer value of column 3 to 38 of the row where it belongs. Switch columns (8 to
    // 11 and 16 to 38) are stored as 0 or 1. Columns 0 to 2 are the identifier and the name, set
    // directly. E_INVALIDARG for a column outside 3 to 38.
    HRESULT SetColumn(int column, LONG value);
};
