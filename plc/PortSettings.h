// The settings of one serial line, as a port node holds them.
#pragma once

#include <string>

#include "platform/win32/types.h"

struct VARIANT;

// Plain data filled once by the configuration loader from a Ports row and then only read, so it
// needs no lock. Shared by the port node and by every device on the line.
class PortSettings {
  public:
    // The eight settings that a port node also publishes as properties, in property order.
    static constexpr int kPropertyCount = 8;
    static const char16_t* const kPropertyNames[kPropertyCount];

    // Node name of the Ports row (for messages of the address space; the line is named by
    // FileName).
    std::u16string NodeName;
    // Device name given to the open call and used as the port's name in messages ("COM1:").
    std::u16string FileName;
    DWORD BaudRate = 9600;
    BYTE ByteSize = 8;
    bool OutxCtsFlow = false;
    bool ParityChecking = false;
    BYTE ParityScheme = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    BYTE RtsControl = 0;
    BYTE StopBits = 0;  // 0 one, 1 one and a half, 2 two
    DWORD PortTimingMode = 0;
    WORD OwnStationAddress = 0;  // the low byte goes on the line

    // Answers one of the eight named properties ("FileName" ... "StopBits") as its typed value:
    // VT_BSTR, VT_I4, VT_I2 or VT_BOOL. Names compare exactly. E_INVALIDARG for another name or a
    // null argument, E_OUTOFMEMORY when the text cannot be allocated. The caller clears value.
    HRESULT GetPropertyValue(const char16_t* name, VARIANT* value) const;
};
