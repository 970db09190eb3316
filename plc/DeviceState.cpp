// Device suspension on the platform clock.
#include "plc/DeviceState.h"

#include <new>

#include "platform/win32/clock.h"

DeviceState::DeviceState() : m_deviceLock(CreateSemaphoreW(nullptr, 1, 1, nullptr)) {
    if (!m_deviceLock) throw std::bad_alloc();
}

DeviceState::~DeviceState() {
    CloseHandle(m_deviceLock);
}

// Failure count and suspension are left as they are; only the device and its two settings change.
void DeviceState::SetDevice(std::shared_ptr<DeviceSettings> device) {
    CWriteLock lock(m_guard);
    m_device = std::move(device);
    m_failuresBeforeSuspend = m_device ? m_device->FailuresBeforeSuspend : 0;
    m_suspendTime = m_device ? m_device->SuspendTime : 0;
}

bool DeviceState::IsAvailable() {
    CWriteLock lock(m_guard);
    if (!m_suspended) return true;
    if (CurrentClock().SystemTime() < m_resumeTime) return false;
    m_suspended = false;
    m_failures = 0;
    return true;
}

void DeviceState::ReportResult(bool failed) {
    CWriteLock lock(m_guard);
    if (!failed) {
        m_failures = 0;
        return;
    }
    // Without a suspend time failures are not even counted, so FailureCount does not rise.
    if (m_suspendTime == 0) return;
    ++m_failures;
    if (m_failures >= m_failuresBeforeSuspend) {
        // The cast widens the product to 64 bits: 500,000 ms times 10,000 units is 5,000,000,000,
        // more than a DWORD holds.
        m_resumeTime = CurrentClock().SystemTime() +
                       static_cast<ULONGLONG>(m_suspendTime) * kFileTimeUnitsPerMs;
        m_suspended = true;
    }
}

// Not recursive: a second call by the same thread before UnlockDevice waits forever, since a
// semaphore has no owning thread.
void DeviceState::LockDevice() {
    WaitForSingleObject(m_deviceLock, INFINITE);
}

void DeviceState::UnlockDevice() {
    ReleaseSemaphore(m_deviceLock, 1, nullptr);
}

bool DeviceState::IsSuspended() {
    CReadLock lock(m_guard);
    return m_suspended;
}

DWORD DeviceState::FailureCount() {
    CReadLock lock(m_guard);
    return m_failures;
}
