// Serial devices over termios: raw mode, framing from the DCB, COMMTIMEOUTS reads with poll().
#include "platform/serial/SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/trace_log.h"
#include "platform/serial/serial_errors.h"
#include "platform/win32/last_error.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Pairs a numeric rate with its termios constant, because speed_t is an opaque code that need not
// equal the rate in bits per second.
struct BaudEntry {
    DWORD rate;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

// Exact match only: a rate missing from kBauds gives false and leaves *speed as it was. SetState
// uses that false to refuse a DCB, while ApplyFraming relies on the untouched default.
bool SpeedOf(DWORD rate, speed_t* speed) {
    for (const BaudEntry& entry : kBauds) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Returns 0 for a speed outside kBauds. ReadInitialState takes 0 as unknown and keeps its default
// of 9600.
DWORD RateOf(speed_t speed) {
    for (const BaudEntry& entry : kBauds) {
        if (entry.speed == speed) return entry.rate;
    }
    return 0;
}

// Sizes outside 5 to 7 all become CS8; SetState has already refused anything outside 5 to 8 by the
// time this runs for a new DCB.
tcflag_t SizeFlag(BYTE byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

BYTE SizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// The parity and stop-bit flags that a DCB asks for.
tcflag_t FramingFlags(const DCB& dcb) {
    tcflag_t flags = SizeFlag(dcb.ByteSize);
    // Termios spreads parity over three bits: PARENB turns it on, PARODD picks odd, and CMSPAR
    // makes the bit constant. Mark is therefore PARENB, PARODD and CMSPAR together, and space is
    // PARENB with CMSPAR. For example, 7 data bits with even parity and one stop bit gives CS7 |
    // PARENB.
    if (dcb.Parity != NOPARITY) flags |= PARENB;
    if (dcb.Parity == ODDPARITY || dcb.Parity == MARKPARITY) flags |= PARODD;
    if (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY) flags |= CMSPAR;
    if (dcb.StopBits != ONESTOPBIT) flags |= CSTOPB;
    // Termios has one switch for RTS/CTS flow control in both directions, so asking for either
    // half in the DCB turns on both.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) flags |= CRTSCTS;
    return flags;
}

// Every bit FramingFlags can set. Clearing this mask before or-ing in new flags keeps a previous
// size, parity or flow setting from mixing with the new one.
constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Must be called before anything else can change errno. It returns FALSE so that callers can
// record the failure and leave in one statement.
BOOL FailWithErrno() {
    const int error = errno;
    NoteSerialFailure(error, Win32ErrorFromErrno(error));
    return FALSE;
}

BOOL FailWith(DWORD error) {
    NoteSerialFailure(0, error);
    return FALSE;
}

// Milliseconds from now until deadline, at least 0 (rounded up so a wait never ends early).
int MsUntil(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    // 0 means the deadline has passed. A negative result must not escape, because poll() takes a
    // negative timeout as "wait forever".
    if (left <= SteadyClock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll() takes an int, so longer waits are capped at its maximum; the callers loop and compute
    // the rest again.
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace

// The descriptors passed in are owned from here on and closed by the destructor. MakeRaw has to
// run before ReadInitialState, so that the cached DCB describes the raw line and not the settings
// the tty was opened with.
SerialDevice::SerialDevice(int fd, std::string path, bool isPseudoTerminal, int keepOpenFd)
    : m_fd(fd), m_keepOpenFd(keepOpenFd), m_path(std::move(path)), m_isPty(isPseudoTerminal) {
    // Non-blocking mode makes read() and write() return at once, which leaves all waiting to
    // poll() and so to the COMMTIMEOUTS arithmetic.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    MakeRaw();
    ReadInitialState();
}

SerialDevice::~SerialDevice() {
    ::close(m_fd);
    // A negative m_keepOpenFd means there is no second descriptor to close.
    if (m_keepOpenFd >= 0) ::close(m_keepOpenFd);
}

// A tty opens with echo, line editing, CR/NL translation and XON/XOFF on, which would swallow or
// alter answer bytes; only its speed survives into the raw line we start from.
void SerialDevice::MakeRaw() {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(INPCK | IXOFF | IXANY);
    // CLOCAL ignores the carrier line, so a device that never raises DCD still works, and CREAD
    // enables the receiver. With CRTSCTS left on, output could stall waiting for a CTS signal that
    // the cable may not carry.
    tio.c_cflag = (tio.c_cflag & ~CRTSCTS) | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A refusal is only traced: the device stays usable, and ReadInitialState then reports
    // whatever settings are in force.
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        TraceFormat("%.60s keeps its own line settings: %.80s", m_path.c_str(),
                    std::strerror(errno));
    }
}

// Fills in defaults first (9600 baud, 8 data bits, DTR and RTS on), then overwrites what the tty
// can report. If tcgetattr() fails, the defaults stand as the cached state.
void SerialDevice::ReadInitialState() {
    m_dcb.DCBlength = sizeof(DCB);
    m_dcb.fBinary = 1;
    m_dcb.ByteSize = 8;
    m_dcb.BaudRate = 9600;
    m_dcb.XonChar = 0x11;
    m_dcb.XoffChar = 0x13;
    m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
    m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return;
    if (const DWORD rate = RateOf(cfgetospeed(&tio))) m_dcb.BaudRate = rate;
    m_dcb.ByteSize = SizeOf(tio.c_cflag);
    if (tio.c_cflag & PARENB) {
        // Reverses the mapping in FramingFlags: with PARENB set, CMSPAR and PARODD mean mark,
        // CMSPAR alone space, PARODD alone odd, and neither even.
        const bool odd = tio.c_cflag & PARODD, stick = tio.c_cflag & CMSPAR;
        m_dcb.Parity = stick ? (odd ? MARKPARITY : SPACEPARITY) : (odd ? ODDPARITY : EVENPARITY);
    }
    m_dcb.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    m_dcb.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    m_dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
    m_dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    m_dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
}

// Alternates non-blocking reads with poll() until the buffer is full, a timeout expires or the
// line fails. A timeout is a success with fewer bytes than asked for, possibly none, so callers
// must check *done. On a failure *done still tells how many bytes reached the buffer.
BOOL SerialDevice::Read(void* buffer, DWORD size, DWORD* done) {
    DWORD got = 0;
    if (done) *done = 0;
    if (!buffer && size) return FailWith(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS t;
    {
        // The timeouts are copied and the lock is released before any waiting, so a long read does
        // not block the other methods. A SetTimeouts call made meanwhile applies from the next
        // read.
        std::lock_guard guard(m_lock);
        t = m_timeouts;
    }
    // The two "return with what is there" forms of COMMTIMEOUTS.
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    // In this form the constant limits the wait for the first byte, and whatever has arrived by
    // then is returned. The multiplier of MAXDWORD is only a marker here and must not enter the
    // product below.
    const bool firstByteOnly =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    const auto start = SteadyClock::now();
    ULONGLONG totalMs = 0;
    bool hasTotal = false;
    if (firstByteOnly) {
        totalMs = t.ReadTotalTimeoutConstant;
        hasTotal = true;
    } else if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant) {
        // Widened to 64 bits before multiplying, as the product can exceed a DWORD. A multiplier
        // of 2, a constant of 100 and a size of 50 allow 200 ms for the whole read.
        totalMs = static_cast<ULONGLONG>(t.ReadTotalTimeoutMultiplier) * size +
                  t.ReadTotalTimeoutConstant;
        hasTotal = true;
    }
    const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    const auto totalDeadline = start + std::chrono::milliseconds(totalMs);
    auto lastByte = start;
    auto* bytes = static_cast<BYTE*>(buffer);
    bool hungUp = false;
    while (got < size) {
        // Reading comes before any timeout check, so bytes already queued are delivered even when
        // no waiting is allowed.
        const ssize_t n = ::read(m_fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            lastByte = SteadyClock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // With VMIN and VTIME at 0 an idle line can also read as 0 bytes, so 0 counts as a failure
        // only after poll() has reported a hangup.
        if ((n < 0 && errno != EAGAIN) || (n == 0 && hungUp)) {
            // A pty whose peer closed, or a pulled adapter, ends every read from now on.
            if (done) *done = got;
            return n < 0 ? FailWithErrno() : FailWith(ERROR_IO_DEVICE);
        }
        // Nothing waiting: decide how long we may wait for more.
        if (immediate || (firstByteOnly && got > 0)) break;
        // -1 makes poll() wait without limit, which is what remains when neither a total nor an
        // interval timeout applies.
        int waitMs = -1;
        if (hasTotal) waitMs = MsUntil(totalDeadline);
        // The interval runs only once a byte has arrived, and the earlier deadline wins. With a
        // 200 ms total, a 20 ms interval and the last byte just received at 30 ms, the wait is
        // min(170, 20) = 20 ms.
        if (hasInterval && got > 0) {
            const int interval =
                MsUntil(lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout));
            waitMs = waitMs < 0 ? interval : std::min(waitMs, interval);
        }
        if (waitMs == 0) break;
        pollfd p{m_fd, POLLIN, 0};
        // A poll() that times out does not end the read by itself: the loop tries read() once
        // more, then leaves when the recomputed wait is 0.
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            if (done) *done = got;
            return FailWithErrno();
        }
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A hangup can be reported together with unread input. Failing at once would lose
            // those bytes, so only a hangup without POLLIN ends the read here.
            if (!(p.revents & POLLIN)) {
                if (done) *done = got;
                return FailWith(ERROR_IO_DEVICE);
            }
            hungUp = true;  // read what is left, then fail
        }
    }
    if (done) *done = got;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The counterpart of Read: writes what the tty accepts and polls for room for the rest. A write
// timeout also returns TRUE, with *done below size. Success means the bytes were accepted by the
// tty, not that they have left the line.
BOOL SerialDevice::Write(const void* buffer, DWORD size, DWORD* done) {
    DWORD sent = 0;
    if (done) *done = 0;
    if (!buffer && size) return FailWith(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS t;
    {
        std::lock_guard guard(m_lock);
        t = m_timeouts;
    }
    // With both write timeouts at 0 there is no deadline, and the call waits until everything is
    // accepted or the line fails.
    const bool hasTotal = t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant;
    const auto deadline =
        SteadyClock::now() +
        std::chrono::milliseconds(static_cast<ULONGLONG>(t.WriteTotalTimeoutMultiplier) * size +
                                  t.WriteTotalTimeoutConstant);
    const auto* bytes = static_cast<const BYTE*>(buffer);
    while (sent < size) {
        const ssize_t n = ::write(m_fd, bytes + sent, size - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (done) *done = sent;
            return FailWithErrno();
        }
        const int waitMs = hasTotal ? MsUntil(deadline) : -1;
        if (waitMs == 0) break;
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            if (done) *done = sent;
            return FailWithErrno();
        }
        // If POLLOUT is set as well, the next write() is left to succeed or to report the precise
        // errno.
        if (ready > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            if (done) *done = sent;
            return FailWith(ERROR_IO_DEVICE);
        }
    }
    if (done) *done = sent;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Returns the cached DCB without asking the tty. On a pseudo-terminal it therefore holds the
// settings last requested, even those the pty did not take.
BOOL SerialDevice::GetState(DCB* dcb) {
    std::lock_guard guard(m_lock);
    *dcb = m_dcb;
    return TRUE;
}

BOOL SerialDevice::SetState(const DCB& requested) {
    speed_t speed;
    // Checked before the device is touched, so a bad DCB changes nothing. One and a half stop bits
    // are accepted only with 5 data bits, the only size for which UARTs commonly produce them.
    if (!SpeedOf(requested.BaudRate, &speed) || requested.ByteSize < 5 || requested.ByteSize > 8 ||
        requested.Parity > SPACEPARITY || requested.StopBits > TWOSTOPBITS ||
        (requested.StopBits == ONE5STOPBITS && requested.ByteSize != 5)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard guard(m_lock);
    if (!ApplyFraming(requested)) return FALSE;
    std::string refused;
    if (!ApplyModemLines(requested, &refused)) return FALSE;
    if (!refused.empty()) NoteRefused(refused);
    // Stored only after both steps succeed, and as requested, not as accepted, so that callers can
    // still work out timing from the baud rate a pty ignored.
    m_dcb = requested;
    m_dcb.DCBlength = sizeof(DCB);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Raw mode with the DCB's speed and framing. A pty gets what it accepts.
BOOL SerialDevice::ApplyFraming(const DCB& dcb) {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return FailWithErrno();
    ::cfmakeraw(&tio);
    speed_t speed = B9600;
    SpeedOf(dcb.BaudRate, &speed);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~kFramingMask) | FramingFlags(dcb) | CLOCAL | CREAD;
    // With INPCK on and both IGNPAR and PARMRK off, a byte with a parity error is read as a zero
    // byte; it is neither dropped nor preceded by marker bytes.
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY | IGNPAR | PARMRK);
    if (dcb.fParity && dcb.Parity != NOPARITY) tio.c_iflag |= INPCK;
    if (dcb.fOutX) tio.c_iflag |= IXON;
    if (dcb.fInX) tio.c_iflag |= IXOFF;
    // A zero character in the DCB keeps the tty's current start or stop character.
    if (dcb.XonChar) tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    if (dcb.XoffChar) tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        if (!m_isPty) return FailWithErrno();
        // Fall back to the one framing every pty takes.
        tio.c_cflag = (tio.c_cflag & ~kFramingMask) | CS8;
        // Parity checking has to go along with the parity bit that the fallback has just dropped.
        tio.c_iflag &= ~INPCK;
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return FailWithErrno();
    }
    // tcsetattr() reports success if it could make any of the changes, so the settings are read
    // back and compared one by one. A real port that dropped something fails the call; a pty only
    // has it noted.
    termios now{};
    if (::tcgetattr(m_fd, &now) != 0) return FailWithErrno();
    std::string refused;
    if ((now.c_cflag & CSIZE) != (FramingFlags(dcb) & CSIZE)) {
        refused += std::to_string(dcb.ByteSize) + " data bits, ";
    }
    if ((now.c_cflag & (PARENB | PARODD | CMSPAR)) !=
        (FramingFlags(dcb) & (PARENB | PARODD | CMSPAR))) {
        refused += "parity, ";
    }
    if ((now.c_cflag & CSTOPB) != (FramingFlags(dcb) & CSTOPB)) refused += "stop bits, ";
    if ((now.c_cflag & CRTSCTS) != (FramingFlags(dcb) & CRTSCTS)) refused += "CTS flow, ";
    if (cfgetospeed(&now) != speed) refused += "baud rate, ";
    if (refused.empty()) return TRUE;
    // Cuts the trailing separator: "parity, baud rate, " becomes "parity, baud rate".
    refused.resize(refused.size() - 2);
    if (!m_isPty) return FailWith(ERROR_INVALID_PARAMETER);
    NoteRefused(refused);
    return TRUE;
}

// Sets DTR and RTS after the framing. On a pseudo-terminal, refused lines are collected in
// *refused and the call goes on; on a real port the first refusal fails it with errno still set by
// the ioctl.
BOOL SerialDevice::ApplyModemLines(const DCB& dcb, std::string* refused) {
    auto line = [&](int bit, bool on, const char* name) {
        const int value = bit;
        // TIOCMBIS and TIOCMBIC set or clear just the bits in the mask, so changing DTR leaves RTS
        // alone and the other way round.
        if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &value) == 0) return true;
        if (!m_isPty) return false;
        if (!refused->empty()) *refused += ", ";
        *refused += name;
        return true;
    };
    // In handshake mode the line is not driven by hand; the same holds for RTS below, where
    // CRTSCTS hands it to the driver.
    if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE &&
        !line(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE, "DTR")) {
        return FailWithErrno();
    }
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
        // RTS high while sending: the RS-485 mode of the Linux serial drivers.
        serial_rs485 rs485{};
        rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (::ioctl(m_fd, TIOCSRS485, &rs485) != 0) {
            if (!m_isPty) {
                const int error = errno;
                TraceFormat("%.60s refuses RS-485 RTS toggling (RtsControl 3): %.80s",
                            m_path.c_str(),
                            SerialErrorText(Win32ErrorFromErrno(error), error).c_str());
                // Tracing may change errno, so the ioctl's own error is put back for
                // FailWithErrno.
                errno = error;
                return FailWithErrno();
            }
            if (!refused->empty()) *refused += ", ";
            *refused += "RTS toggle";
        }
    } else if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE &&
               !line(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE, "RTS")) {
        return FailWithErrno();
    }
    return TRUE;
}

void SerialDevice::NoteRefused(const std::string& what) {
    // One trace line per device, however often its state is set, so a program that reconfigures
    // the port repeatedly does not flood the log.
    if (m_noted) return;
    m_noted = true;
    TraceFormat("%.60s pseudo-terminal ignores %.120s; kept for timing", m_path.c_str(),
                what.c_str());
}

BOOL SerialDevice::GetTimeouts(COMMTIMEOUTS* timeouts) {
    std::lock_guard guard(m_lock);
    *timeouts = m_timeouts;
    return TRUE;
}

BOOL SerialDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard guard(m_lock);
    m_timeouts = timeouts;
    return TRUE;
}

// Without a status structure the device is not queried at all. The queue counts come from the tty,
// and a failing TIOCOUTQ just leaves the output count at 0.
BOOL SerialDevice::ClearError(DWORD* errors, COMSTAT* status) {
    if (errors) *errors = 0;
    if (!status) return TRUE;
    *status = COMSTAT{};
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0) return FailWithErrno();
    // A pty whose other side has gone still answers FIONREAD with 0: only poll() tells.
    pollfd p{m_fd, POLLIN, 0};
    // Asked only when nothing is waiting, so bytes that arrived before the hangup are still
    // announced and can be read first. The zero timeout keeps this from blocking.
    if (waiting == 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return FailWith(ERROR_IO_DEVICE);
    }
    status->cbInQue = waiting > 0 ? static_cast<DWORD>(waiting) : 0;
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        status->cbOutQue = static_cast<DWORD>(queued);
    }
    return TRUE;
}

// Abort and clear flags have the same effect here: each discards the tty queue for its direction.
// PURGE_RXCLEAR alone gives TCIFLUSH, and together with PURGE_TXABORT it gives TCIOFLUSH. Flags of
// 0 succeed without doing anything, while unknown bits are refused.
BOOL SerialDevice::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    const bool input = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool output = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (!input && !output) return TRUE;
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(m_fd, which) != 0) return FailWithErrno();
    return TRUE;
}

// A fixed description that does not query the device, so an advertised setting can still be
// refused by SetState. BAUD_USER stands for programmable rates, which covers those in kBauds
// without a flag of their own.
BOOL SerialDevice::GetProperties(COMMPROP* p) {
    *p = COMMPROP{};
    p->wPacketLength = sizeof(COMMPROP);
    p->wPacketVersion = 2;
    p->dwServiceMask = SP_SERIALCOMM;
    p->dwMaxBaud = BAUD_USER;
    p->dwProvSubType = PST_RS232;
    p->dwProvCapabilities =
        PCF_DTRDSR | PCF_RTSCTS | PCF_PARITY_CHECK | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS;
    p->dwSettableParams =
        SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS | SP_HANDSHAKING | SP_PARITY_CHECK;
    p->dwSettableBaud = BAUD_300 | BAUD_600 | BAUD_1200 | BAUD_2400 | BAUD_4800 | BAUD_9600 |
                        BAUD_19200 | BAUD_38400 | BAUD_57600 | BAUD_115200 | BAUD_USER;
    p->wSettableData = DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8;
    p->wSettableStopParity = STOPBITS_10 | STOPBITS_15 | STOPBITS_20 | PARITY_NONE | PARITY_ODD |
                             PARITY_EVEN | PARITY_MARK | PARITY_SPACE;
    // The Linux tty layer buffers 4 KiB each way.
    p->dwCurrentTxQueue = 4096;
    p->dwCurrentRxQueue = 4096;
    return TRUE;
}

// The dynamic_cast gives null both for a null object and for a handle to another kind of object,
// so callers need only one check; the failure is already recorded when null comes back.
SerialDevice* SerialDeviceFromHandle(HANDLE handle) {
    auto* device = dynamic_cast<SerialDevice*>(ObjectFromHandle(handle));
    if (!device) NoteSerialFailure(EBADF, ERROR_INVALID_HANDLE);
    return device;
}
