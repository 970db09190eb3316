// Serial failures as text: the reason in words with its number, and the usual fixes.
#include "platform/serial/serial_errors.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/serial/comm_names.h"
#include "platform/win32/codepage.h"
#include "platform/win32/error_text.h"
#include "platform/win32/last_error.h"

namespace {

// The last failure a serial call recorded; it explains the last error only while that is still
// the thread's last error.
struct Failure {
    // Both fields describe one failure and are written together; errnoValue is 0 when no system
    // call was behind it.
    int errnoValue = 0;
    DWORD error = ERROR_SUCCESS;
};
// The last error is kept per thread, so its explanation is too, and no lock is needed.
thread_local Failure t_failure;

// The group that owns the device (usually dialout), or empty when it cannot be told.
std::string DeviceGroup(const std::string& path) {
    struct stat info {};
    // stat needs no read or write permission on the device itself, so it still works after an open
    // was refused.
    if (::stat(path.c_str(), &info) != 0) return {};
    group entry{}, *found = nullptr;
    char buffer[1024];
    // getgrgid_r returns 0 with a null result when the group has no entry, so both are tested. The
    // name lies in buffer and is copied into the returned string.
    if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return found->gr_name;
}

std::string Advice(const std::string& path, DWORD error, int errnoValue) {
    if (errnoValue == EACCES || errnoValue == EPERM) {
        std::string group = DeviceGroup(path);
        // Membership of root is not something to recommend, so that group is replaced by the usual
        // one.
        if (group.empty() || group == "root") group = "dialout";
        return "; the device belongs to group " + group +
               ": add the server's user to it (sudo usermod -aG " + group +
               " USER) and log in again";
    }
    if (errnoValue == ENOENT) {
        return "; no such device: is the adapter plugged in? quorlin-probe --list-ports shows "
               "the serial devices present";
    }
    // CreateSerialFileW records this failure with errno 0, so it passes the errno tests above and
    // is matched by its Win32 code.
    if (error == ERROR_SHARING_VIOLATION) return "; another program has the line open";
    if (errnoValue == ENOTTY) return "; the name is not that of a serial device";
    return {};
}

}  // namespace

int LastSerialErrno() {
    // After a failure is noted, a later SetLastError with a different code makes this return 0, so
    // a stale errno does not explain a newer error.
    return t_failure.error == GetLastError() ? t_failure.errnoValue : 0;
}

void NoteSerialFailure(int errnoValue, DWORD error) {
    t_failure = {errnoValue, error};
    SetLastError(error);
}

std::string SerialErrorText(DWORD error, int errnoValue) {
    // The system's own text for ENOTTY speaks of an ioctl, which would mean little to someone
    // choosing a port.
    if (errnoValue == ENOTTY) return "not a serial device (errno " + std::to_string(ENOTTY) + ")";
    // An errno is closer to the cause than the Win32 code derived from it, so it wins; the switch
    // serves failures without one.
    if (errnoValue != 0) return DescribeErrno(errnoValue);
    switch (error) {
        case ERROR_IO_DEVICE:
            return "the device hung up";
        case ERROR_NOT_READY:
            return "the device is not there";
        case ERROR_INVALID_HANDLE:
            return "the line is closed";
        case ERROR_SHARING_VIOLATION:
            return "the device is in use";
        default:
            return DescribeWin32Error(error);
    }
}

std::string SerialOpenFailureText(std::u16string_view name, DWORD error, int errnoValue) {
    const std::string shown = Utf16ToUtf8(name);
    const std::string path = SerialDevicePath(name);
    std::string text = "cannot open " + shown;
    // The path is added when it says something new: "COM1:" may show as "COM1: (/dev/ttyS0)",
    // while a plain path is not repeated.
    if (!path.empty() && path != shown) text += " (" + path + ")";
    return text + ": " + SerialErrorText(error, errnoValue) + Advice(path, error, errnoValue);
}
