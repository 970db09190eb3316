// The two model tables that give a device its limits and flags by DeviceModel.
#pragma once

#include "plc/DeviceParameterSet.h"

// The row of model table A (limits, A0 = the key) or B (flags, B0 = the key) for model, in the
// tables' row order up to the first row with key 0; null when no row has that key.
const DeviceLimits* ModelLimitsRow(DWORD model);
const DeviceFlags* ModelFlagsRow(DWORD model);
