// One request block's exchange with the device and port locks and the device's suspension.
#pragma once

#include <memory>

#include "plc/DeviceSettings.h"
#include "plc/PortRegistry.h"
#include "plc/RequestBlock.h"
#include "plc/SerialLine.h"

// Runs the exchange of a block whose message is built (and, for a write, holds its values):
// the pause before the exchange, then under the device lock and the port lock one Transact.
// Sets the block's time stamp, status, last error and payload; a line whose device has gone is
// dropped from the registry so that a later exchange opens it again. S_OK also for skipped and
// failed exchanges; an HRESULT failure means an internal failure (no device state, no parent
// port, out of memory).
HRESULT ExecuteBlock(RequestBlock& block, const std::shared_ptr<DeviceSettings>& device,
                     SerialLine& port, PortRegistry& registry);
