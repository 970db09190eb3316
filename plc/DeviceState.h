// Per-device communication state: consecutive failures, suspension and the device lock.
#pragma once

#include <memory>

#include "common/locks.h"
#include "plc/DeviceSettings.h"

// m_guard guards the counter, the suspended flag, the resume time and the two settings copied
// by SetDevice. The device lock is a binary semaphore held for one exchange of the device,
// taken before the port lock.
class DeviceState {
  public:
    DeviceState();
    ~DeviceState();
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;

    // Binds the state to its device and reads FailuresBeforeSuspend and SuspendTime from it.
    void SetDevice(std::shared_ptr<DeviceSettings> device);
    // True unless suspended; a suspended device becomes available again (counter cleared) at
    // the first call at or after its resume time on the platform clock.
    bool IsAvailable();
    // A success clears the counter; a failure counts when SuspendTime is not 0 and suspends
    // the device for SuspendTime at the FailuresBeforeSuspend-th one in a row.
    void ReportResult(bool failed);
    void LockDevice();
    void UnlockDevice();

    bool IsSuspended();
    DWORD FailureCount();

  private:
    CriticalSection m_guard;
    std::shared_ptr<DeviceSettings> m_device;
    DWORD m_failuresBeforeSuspend = 0;
    DWORD m_suspendTime = 0;
    DWORD m_failures = 0;
    bool m_suspended = false;
    ULONGLONG m_resumeTime = 0;
    HANDLE m_deviceLock;
};
