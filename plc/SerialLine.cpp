// The port lock of a line.
#include "plc/SerialLine.h"

#include <new>

#include "platform/win32/sync.h"

// Implements the port lock as a semaphore with one permit; it has no owning thread, so a second
// Lock by the holder blocks until some thread calls Unlock.
SerialLine::SerialLine() : m_lock(CreateSemaphoreW(nullptr, 1, 1, nullptr)) {
    if (!m_lock) throw std::bad_alloc();
}

SerialLine::~SerialLine() {
    CloseHandle(m_lock);
}

void SerialLine::Lock() {
    WaitForSingleObject(m_lock, INFINITE);
}

void SerialLine::Unlock() {
    ReleaseSemaphore(m_lock, 1, nullptr);
}

bool IsDeviceGone(DWORD error) {
    return error == ERROR_IO_DEVICE || error == ERROR_NOT_READY || error == ERROR_INVALID_HANDLE;
}
