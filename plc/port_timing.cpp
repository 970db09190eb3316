// Read-interval formulas of both timing modes and the pause table.
#include "plc/port_timing.h"

#include <algorithm>

double CharacterTimeSeconds(const PortSettings& port) {
    // A zero rate gives t = 0, so the read interval falls back to 1000 ms in mode 0 and to the
    // given minimum alone in mode 1.
    if (port.BaudRate == 0) return 0.0;
    const BYTE bits =
        static_cast<BYTE>(1 + port.ByteSize + port.StopBits + (port.ParityScheme != 0 ? 1 : 0));
    return static_cast<double>(bits) / static_cast<double>(port.BaudRate);
}

HRESULT ReadIntervalTimeoutMs(const PortSettings& port, float minimumRtuFrameTimeoutSeconds,
                              DWORD* milliseconds) {
    const double t = CharacterTimeSeconds(port);
    double seconds = 0.0;
    if (port.PortTimingMode == 0) {
        seconds = t + 1.0;
    } else if (port.PortTimingMode == 1) {
        // At 9600 baud with 9 counted bits t is 0.9375 ms, so 256 t is 240 ms; a smaller minimum
        // has no effect and the result is 240 ms.
        seconds = t + std::max(static_cast<double>(minimumRtuFrameTimeoutSeconds), 256.0 * t);
    } else {
        return E_FAIL;
    }
    const double ms = seconds * 1000.0;
    // A huge minimum frame time-out stays a long, finite interval.
    *milliseconds = ms >= 4294967294.0 ? 0xFFFFFFFE : static_cast<DWORD>(ms);
    return S_OK;
}

DWORD ExchangePauseMs(DWORD baudRate, size_t requestLength) {
    const bool longRequest = requestLength >= 10;
    if (baudRate <= 9600) return longRequest ? 15 : 10;
    // Only rates from 9601 to 19199 get here, and their pause ignores the request length.
    if (baudRate < 19200) return 20;
    return longRequest ? 20 : 15;
}
