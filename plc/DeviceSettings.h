// The settings of one PLC on a serial line, as a device node holds them.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/types.h"
#include "plc/DeviceParameterSet.h"
#include "plc/PortSettings.h"

// Plain data filled once by the configuration loader from a Devices row (and the model tables or
// the parameter set through FillLimitsAndFlags) and then only read, so it needs no lock.
class DeviceSettings {
  public:
    // The exchange time-out a device gets when its row sets none: a time-out of 0 would let a
    // cut-off answer hold the device and port locks without end.
    static constexpr DWORD kDefaultExchangeTimeoutMs = 1000;

    // Device name used in channel keys and messages (the node name of the Devices row).
    std::u16string Name;
    BYTE RoutingByte1 = 0;
    WORD RoutingByte2 = 0;  // routing bytes 2 to 5: the low byte goes on the line
    WORD RoutingByte3 = 0;
    WORD RoutingByte4 = 0;
    WORD RoutingByte5 = 0;
    WORD FrameMode = 0;                              // 0 or 1; 0 caps word blocks at 15 objects
    DWORD ReadTimeout = kDefaultExchangeTimeoutMs;   // ms, total read time-out of an exchange
    DWORD WriteTimeout = kDefaultExchangeTimeoutMs;  // ms, total write time-out of an exchange
    DWORD FailuresBeforeSuspend = 3;
    DWORD SuspendTime = 0;  // ms; 0 never suspends
    DWORD ReverseWordBits = 0;
    WORD MaxReadBitGap = 0;
    WORD MaxReadWordGap = 0;
    DWORD DeviceModel = 0;
    DeviceLimits Limits{};  // A0 to A13
    DeviceFlags Flags{};    // B0 to B21
    LONG ExtraSetting1 = 0;
    LONG ExtraSetting2 = 0;
    // The parameter set the device was set up with, when it has one (kept for reference).
    std::shared_ptr<const DeviceParameterSet> ParameterSet;
    // The port the device hangs under; the device reaches OwnStationAddress through it.
    std::shared_ptr<PortSettings> Port;

    // Fills the limits and flags blocks: first from the rows of the two model tables keyed by
    // DeviceModel (a block without a matching row keeps its contents), then, when set is not
    // null, the set's blocks replace them entirely and its two further values become
    // ExtraSetting1 and ExtraSetting2.
    void FillLimitsAndFlags(const DeviceParameterSet* set);

    // The limits that reads and writes use (low 16 bits of A1, A3, A9, A10).
    WORD MaxReadBits() const { return static_cast<WORD>(Limits[1]); }
    WORD MaxReadWords() const { return static_cast<WORD>(Limits[3]); }
    WORD MaxWriteBits() const { return static_cast<WORD>(Limits[9]); }
    WORD MaxWriteWords() const { return static_cast<WORD>(Limits[10]); }
};
