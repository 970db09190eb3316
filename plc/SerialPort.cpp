// SerialPort over the Win32 serial calls; every system call leaves its error in the last error.
#include "plc/SerialPort.h"

#include "platform/serial/serial_errors.h"
#include "platform/win32/last_error.h"

// Wraps one serial handle and records the outcome of its system calls through Finish. DCB and
// time-out edits follow the same path: the outermost Begin reads the device's current values,
// setters change the copy, and the matching outermost End writes it back only if something
// differed. SetExchangeTimeouts runs that path for each exchange.
SerialPort::~SerialPort() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}

HRESULT SerialPort::Finish(BOOL ok) {
    // The system error has to be fetched before another system call can replace it, so Finish
    // wraps the call directly. The leading colons pick the system function over the member of the
    // same name.
    m_lastError = ok ? ERROR_SUCCESS : ::GetLastError();
    m_lastErrno = ok ? 0 : LastSerialErrno();
    return ok ? S_OK : E_FAIL;
}

HRESULT SerialPort::Close() {
    if (m_handle == INVALID_HANDLE_VALUE) return S_OK;
    const BOOL ok = CloseHandle(m_handle);
    // After a failed close the handle is kept, so a later Close or the destructor tries again.
    if (ok) m_handle = INVALID_HANDLE_VALUE;
    return Finish(ok);
}

HRESULT SerialPort::Open(const std::u16string& name) {
    m_name = name;
    HANDLE handle = CreateSerialFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Finish(FALSE);
    // The earlier handle is given up only once the new one is open; a failed open leaves it in
    // place.
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    m_handle = handle;
    return Finish(TRUE);
}

HRESULT SerialPort::BeginStateChange() {
    if (m_dcbNesting == 0) {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (FAILED(Finish(GetCommState(m_handle, &dcb)))) return E_FAIL;
        m_dcb = dcb;
        m_dcbChanged = false;
    }
    ++m_dcbNesting;
    return S_OK;
}

HRESULT SerialPort::EndStateChange() {
    if (m_dcbNesting == 0) return E_UNEXPECTED;
    // With two nested Begins the first End takes the count from 2 to 1 and returns; the second
    // reaches 0 and writes the changes of both levels at once.
    if (--m_dcbNesting > 0 || !m_dcbChanged) return S_OK;
    m_dcb.DCBlength = sizeof(DCB);
    ++m_stateWrites;
    if (FAILED(Finish(SetCommState(m_handle, &m_dcb)))) return E_FAIL;
    m_dcbChanged = false;
    return S_OK;
}

HRESULT SerialPort::BeginTimeoutChange() {
    if (m_timeoutNesting == 0) {
        COMMTIMEOUTS timeouts{};
        if (FAILED(Finish(GetCommTimeouts(m_handle, &timeouts)))) return E_FAIL;
        m_timeouts = timeouts;
        m_timeoutsChanged = false;
    }
    ++m_timeoutNesting;
    return S_OK;
}

HRESULT SerialPort::EndTimeoutChange() {
    if (m_timeoutNesting == 0) return E_UNEXPECTED;
    if (--m_timeoutNesting > 0 || !m_timeoutsChanged) return S_OK;
    ++m_timeoutWrites;
    if (FAILED(Finish(SetCommTimeouts(m_handle, &m_timeouts)))) return E_FAIL;
    m_timeoutsChanged = false;
    return S_OK;
}

HRESULT SerialPort::Read(BYTE* buffer, DWORD count, DWORD* read) {
    DWORD done = 0;
    const HRESULT hr = Finish(ReadFile(m_handle, buffer, count, &done, nullptr));
    if (read) *read = done;
    return hr;
}

HRESULT SerialPort::Write(DWORD count, const BYTE* buffer, DWORD* written) {
    DWORD done = 0;
    const HRESULT hr = Finish(WriteFile(m_handle, buffer, count, &done, nullptr));
    if (written) *written = done;
    return hr;
}

HRESULT SerialPort::Purge(DWORD flags) {
    return Finish(PurgeComm(m_handle, flags));
}

HRESULT SerialPort::GetProperties(SerialPortProperties* properties) {
    if (!properties) return E_POINTER;
    COMMPROP prop{};
    if (FAILED(Finish(GetCommProperties(m_handle, &prop)))) return E_FAIL;
    properties->properties = prop;
    // Takes at most the first provider character; a leading NUL gives an empty text.
    properties->providerCharacters.assign(prop.wcProvChar, prop.wcProvChar[0] ? 1 : 0);
    return S_OK;
}

HRESULT SerialPort::InputQueueCount(DWORD* count) {
    COMSTAT status{};
    DWORD errors = 0;
    // ClearCommError also resets the device's error flags. They are read into errors and dropped
    // here, as only the queue count is wanted.
    const HRESULT hr = Finish(ClearCommError(m_handle, &errors, &status));
    if (count) *count = SUCCEEDED(hr) ? status.cbInQue : 0;
    return hr;
}

HRESULT SerialPort::SetExchangeTimeouts(DWORD readTotalMs, DWORD writeTotalMs) {
    // Begin reads the interval time-out back along with the others, so it is written unchanged.
    // Repeating the same two totals as in the previous exchange costs a read of the time-outs but
    // no write.
    if (FAILED(BeginTimeoutChange())) return E_FAIL;
    SetReadTotalTimeoutMultiplier(0);
    SetReadTotalTimeoutConstant(readTotalMs);
    SetWriteTotalTimeoutMultiplier(0);
    SetWriteTotalTimeoutConstant(writeTotalMs);
    return EndTimeoutChange();
}
