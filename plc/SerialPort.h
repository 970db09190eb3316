// The serial port object: one open serial device with begin/end editing of its DCB and time-outs.
#pragma once

#include <string>

#include "platform/serial/serial.h"
#include "plc/SerialLine.h"

// The communication properties of a device, with the provider characters as text.
struct SerialPortProperties {
    COMMPROP properties;
    std::u16string providerCharacters;
};

// DCB fields include bit-fields, which no reference can bind to, so each setter is spelled out.
#define QUORLIN_DCB_SETTER(Name, Type, field)                           \
    void Name(Type value) {                                             \
        if (m_dcb.field != static_cast<decltype(m_dcb.field)>(value)) { \
            m_dcb.field = value;                                        \
            m_dcbChanged = true;                                        \
        }                                                               \
    }

// The DCB and time-out nesting counts and changed flags are touched only by the holder of the
// port lock (during an exchange) or by the opening thread before the port is published. The
// last reference closes the handle.
class SerialPort final : public SerialLine {
  public:
    SerialPort() = default;
    ~SerialPort() override;

    HRESULT Close() override;
    // Opens for reading and writing, no sharing, existing device only. Keeps the name.
    HRESULT Open(const std::u16string& name);
    DWORD GetLastError() const override { return m_lastError; }
    // The errno behind the last error, 0 when it had none (see serial_errors.h).
    int GetLastErrno() const { return m_lastErrno; }
    // At nesting 0 the DCB (time-outs) are read from the device and the changed flag cleared.
    HRESULT BeginStateChange();
    HRESULT BeginTimeoutChange();
    HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) override;

    // DCB fields. A setter marks the DCB changed only when the value differs.
    QUORLIN_DCB_SETTER(SetAbortOnError, bool, fAbortOnError)
    QUORLIN_DCB_SETTER(SetBaudRate, DWORD, BaudRate)
    QUORLIN_DCB_SETTER(SetBinary, bool, fBinary)
    QUORLIN_DCB_SETTER(SetByteSize, BYTE, ByteSize)
    QUORLIN_DCB_SETTER(SetDsrSensitivity, bool, fDsrSensitivity)
    QUORLIN_DCB_SETTER(SetDtrControl, DWORD, fDtrControl)
    QUORLIN_DCB_SETTER(SetEofChar, char, EofChar)
    QUORLIN_DCB_SETTER(SetErrorCharFlag, bool, fErrorChar)
    QUORLIN_DCB_SETTER(SetErrorChar, char, ErrorChar)
    QUORLIN_DCB_SETTER(SetEvtChar, char, EvtChar)
    QUORLIN_DCB_SETTER(SetInX, bool, fInX)
    QUORLIN_DCB_SETTER(SetNull, bool, fNull)
    QUORLIN_DCB_SETTER(SetOutX, bool, fOutX)
    QUORLIN_DCB_SETTER(SetOutxCtsFlow, bool, fOutxCtsFlow)
    QUORLIN_DCB_SETTER(SetOutxDsrFlow, bool, fOutxDsrFlow)
    QUORLIN_DCB_SETTER(SetParityFlag, bool, fParity)
    QUORLIN_DCB_SETTER(SetParity, BYTE, Parity)
    // Time-out fields, milliseconds.
    void SetReadIntervalTimeout(DWORD value) {
        ChangeTimeout(m_timeouts.ReadIntervalTimeout, value);
    }
    void SetReadTotalTimeoutConstant(DWORD value) {
        ChangeTimeout(m_timeouts.ReadTotalTimeoutConstant, value);
    }
    void SetReadTotalTimeoutMultiplier(DWORD value) {
        ChangeTimeout(m_timeouts.ReadTotalTimeoutMultiplier, value);
    }
    QUORLIN_DCB_SETTER(SetRtsControl, DWORD, fRtsControl)
    QUORLIN_DCB_SETTER(SetStopBits, BYTE, StopBits)
    QUORLIN_DCB_SETTER(SetTXContinueOnXoff, bool, fTXContinueOnXoff)
    void SetWriteTotalTimeoutConstant(DWORD value) {
        ChangeTimeout(m_timeouts.WriteTotalTimeoutConstant, value);
    }
    void SetWriteTotalTimeoutMultiplier(DWORD value) {
        ChangeTimeout(m_timeouts.WriteTotalTimeoutMultiplier, value);
    }
    QUORLIN_DCB_SETTER(SetXoffChar, char, XoffChar)
    QUORLIN_DCB_SETTER(SetXoffLim, WORD, XoffLim)
    QUORLIN_DCB_SETTER(SetXonChar, char, XonChar)
    QUORLIN_DCB_SETTER(SetXonLim, WORD, XonLim)

    // At nesting 0, a changed DCB (time-outs) is written to the device.
    HRESULT EndStateChange();
    HRESULT EndTimeoutChange();
    HRESULT Write(DWORD count, const BYTE* buffer, DWORD* written) override;
    std::u16string GetName() const override { return m_name; }
    HRESULT Purge(DWORD flags) override;
    BYTE GetParity() const { return m_dcb.Parity; }
    BYTE GetByteSize() const { return m_dcb.ByteSize; }
    BYTE GetStopBits() const { return m_dcb.StopBits; }
    DWORD GetBaudRate() const override { return m_dcb.BaudRate; }
    HRESULT GetProperties(SerialPortProperties* properties);
    HRESULT InputQueueCount(DWORD* count) override;

    HRESULT SetExchangeTimeouts(DWORD readTotalMs, DWORD writeTotalMs) override;

    // How many times the DCB and the time-outs were written to the device (tests).
    int StateWrites() const { return m_stateWrites; }
    int TimeoutWrites() const { return m_timeoutWrites; }

  private:
    void ChangeTimeout(DWORD& field, DWORD value) {
        if (field != value) {
            field = value;
            m_timeoutsChanged = true;
        }
    }
    HRESULT Finish(BOOL ok);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::u16string m_name;
    DCB m_dcb{};
    int m_dcbNesting = 0;
    bool m_dcbChanged = false;
    COMMTIMEOUTS m_timeouts{};
    int m_timeoutNesting = 0;
    bool m_timeoutsChanged = false;
    DWORD m_lastError = 0;
    int m_lastErrno = 0;
    int m_stateWrites = 0;
    int m_timeoutWrites = 0;
};

#undef QUORLIN_DCB_SETTER
