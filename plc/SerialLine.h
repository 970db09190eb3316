// The line an exchange runs on: the few calls the Uni-Telway link layer makes.
#pragma once

#include <string>

#include "platform/win32/types.h"

// SerialPort implements it over a serial device; tests use a fake line. The lock is the port
// lock: a binary semaphore held for one whole exchange (taken after the device lock). Calls
// other than Lock and Unlock are made only by the holder of the lock, or by the thread that
// opens the line before it is published.
class SerialLine {
  public:
    SerialLine();
    virtual ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // One read call: up to count bytes within the line's read time-outs (read 0: time-out).
    virtual HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) = 0;
    // One write call; written may be less than count when the write time-out elapsed.
    virtual HRESULT Write(DWORD count, const BYTE* buffer, DWORD* written) = 0;
    // Bytes waiting in the input queue.
    virtual HRESULT InputQueueCount(DWORD* count) = 0;
    virtual HRESULT Purge(DWORD flags) = 0;
    // The time-outs of one exchange: total read and write time-outs as constants (multipliers
    // 0); the read-interval time-out set at open stays. E_FAIL when they cannot be set.
    virtual HRESULT SetExchangeTimeouts(DWORD readTotalMs, DWORD writeTotalMs) = 0;
    virtual HRESULT Close() = 0;
    // The system error code after the most recent call that reached the system.
    virtual DWORD GetLastError() const = 0;
    // The name the line was opened with ("COM1:"): the port's name in messages.
    virtual std::u16string GetName() const = 0;
    virtual DWORD GetBaudRate() const = 0;

    // Waits for the port lock without a time limit.
    void Lock();
    void Unlock();

  private:
    HANDLE m_lock;
};

// Whether a line's system error means the device itself has gone (an unplugged adapter, a
// hung-up line, a closed descriptor), not just a failed exchange.
bool IsDeviceGone(DWORD error);
