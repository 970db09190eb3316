// Pseudo-terminal pairs: posix_openpt, raw slave, master wrapped as a serial device.
#include "platform/serial/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/serial_errors.h"
#include "platform/win32/last_error.h"

// Opens a pty master, unlocks and opens its slave, sets the slave raw and hands both descriptors
// to a SerialDevice, whose handle is returned. The order matters: the slave cannot be opened until
// grantpt and unlockpt have run on the master. Until the device exists, a failure has to close the
// descriptors here; afterwards they belong to the device. slavePath may be null and is written
// only on success.
HANDLE CreatePseudoTerminalPair(std::string* slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        NoteSerialFailure(errno, Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    char name[128];
    int slave = -1;
    // The chain stops at the first step that fails, so the slave is still unopened on this path
    // and the master is the one descriptor to close.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        NoteSerialFailure(errno, Win32ErrorFromErrno(errno));
        ::close(master);
        return INVALID_HANDLE_VALUE;
    }
    // Raw from the start: no echo of the master's polls back to it, no line editing.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    auto* device = new (std::nothrow) SerialDevice(master, name, true, slave);
    if (!device) {
        ::close(master);
        ::close(slave);
        NoteSerialFailure(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (slavePath) *slavePath = name;
    SetLastError(ERROR_SUCCESS);
    return MakeHandle(device);
}
