// Line timing of a port: character time, read-interval time-out, pause before an exchange.
#pragma once

#include <cstddef>

#include "plc/PortSettings.h"

// Seconds per character: (1 + ByteSize + the StopBits code + 1 with parity) / BaudRate, the bit
// count summed in 8 bits. The stop-bits code, not the number of stop bits, is added, so 8N1
// counts 9 bits. 0 when the baud rate is 0.
double CharacterTimeSeconds(const PortSettings& port);
// Read-interval time-out in ms, truncated: timing mode 0 (t + 1 s), mode 1 (t + max(m, 256 t))
// with m the minimum RTU frame time-out in seconds. E_FAIL for another timing mode.
HRESULT ReadIntervalTimeoutMs(const PortSettings& port, float minimumRtuFrameTimeoutSeconds,
                              DWORD* milliseconds);
// The pause made before an exchange, by the port's baud rate and the request's length.
DWORD ExchangePauseMs(DWORD baudRate, size_t requestLength);
