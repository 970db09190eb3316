// The Win32 serial calls: open by name, then each call forwards to the SerialDevice.
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/comm_names.h"
#include "platform/serial/serial_errors.h"
#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace {

// The error number arrives by value, so the close cannot change what is recorded. Pass -1 when
// there is no descriptor to close.
HANDLE FailOpen(int fd, int errnoValue, DWORD error) {
    if (fd >= 0) ::close(fd);
    NoteSerialFailure(errnoValue, error);
    return INVALID_HANDLE_VALUE;
}

// For failures whose Win32 code follows from errno; callers that need another code use the
// overload above.
HANDLE FailOpen(int fd, int errnoValue) {
    return FailOpen(fd, errnoValue, Win32ErrorFromErrno(errnoValue));
}

// Unix98 pty slaves have majors 136 to 143; a master answers TIOCGPTN.
bool IsPseudoTerminal(int fd) {
    // The device number in st_rdev has a meaning for device files, hence the S_ISCHR test before
    // the major is compared.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
        major(info.st_rdev) <= 143) {
        return true;
    }
    unsigned int number = 0;
    // Whether the call succeeds is the answer; the pty number itself is not used.
    return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

}  // namespace

HANDLE CreateSerialFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                         DWORD creationDisposition, DWORD, HANDLE) {
    if (!name || creationDisposition != OPEN_EXISTING ||
        !(access & (GENERIC_READ | GENERIC_WRITE))) {
        // An errno of 0 records that no system call was behind the refusal, so the error text is
        // chosen by the Win32 code.
        return FailOpen(-1, 0, ERROR_INVALID_PARAMETER);
    }
    const std::string path = SerialDevicePath(std::u16string_view(name, WideLength(name)));
    // Reported as a missing device, so SerialOpenFailureText adds its advice for ENOENT.
    if (path.empty()) return FailOpen(-1, ENOENT);
    const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    // The access test above left at least one of the two set, so the last case means reading
    // alone.
    const int mode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // O_NONBLOCK keeps the open from waiting for a modem's carrier, and O_NOCTTY keeps the line
    // from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailOpen(-1, errno);
    // A path can just as well name a plain file, which opens without complaint; this turns it
    // away.
    if (!::isatty(fd)) return FailOpen(fd, ENOTTY, ERROR_INVALID_FUNCTION);
    // Windows opens a serial port for one user at a time; an advisory lock keeps two of our
    // processes off one line without blocking a pty's other side.
    if (shareMode == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, before other calls can overwrite errno.
        const int error = errno;
        // EWOULDBLOCK means another open of the device holds the lock. It is recorded with errno
        // 0, so SerialErrorText reaches its "the device is in use" case instead of describing the
        // errno.
        return error == EWOULDBLOCK ? FailOpen(fd, 0, ERROR_SHARING_VIOLATION)
                                    : FailOpen(fd, error);
    }
    // From here the device owns fd. The flock belongs to the open file and lasts until its
    // descriptors are closed, so it needs no unlock call.
    auto* device = new (std::nothrow) SerialDevice(fd, path, IsPseudoTerminal(fd));
    if (!device) return FailOpen(fd, ENOMEM);
    SetLastError(ERROR_SUCCESS);
    return MakeHandle(device);
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    // SerialDeviceFromHandle has already set ERROR_INVALID_HANDLE. As the handle is tested first,
    // a bad handle with a null dcb reports the handle.
    if (!device) return FALSE;
    if (!dcb) {
        NoteSerialFailure(0, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->GetState(dcb);
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    if (!device) return FALSE;
    if (!dcb) {
        NoteSerialFailure(0, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The device gets a const reference, so the caller's DCB is input here and is not filled in
    // with the settings reached.
    return device->SetState(*dcb);
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    if (!device) return FALSE;
    if (!timeouts) {
        NoteSerialFailure(0, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->GetTimeouts(timeouts);
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    if (!device) return FALSE;
    if (!timeouts) {
        NoteSerialFailure(0, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->SetTimeouts(*timeouts);
}

BOOL ClearCommError(HANDLE file, DWORD* errors, LPCOMSTAT status) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    // Unlike the calls above, null pointers are not refused here: both go on to the device as they
    // came.
    return device ? device->ClearError(errors, status) : FALSE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    return device ? device->Purge(flags) : FALSE;
}

BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties) {
    SerialDevice* device = SerialDeviceFromHandle(file);
    if (!device) return FALSE;
    if (!properties) {
        NoteSerialFailure(0, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->GetProperties(properties);
}
