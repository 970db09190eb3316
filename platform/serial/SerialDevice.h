// A serial device handle over a termios descriptor: the object behind CreateSerialFileW.
#pragma once

#include <mutex>
#include <string>

#include "platform/serial/serial.h"
#include "platform/win32/kernel_object.h"

// One open tty or pseudo-terminal. Reads and writes run on the caller's thread and may overlap
// with the control calls of another thread: m_lock guards the DCB, the time-outs and the note
// flag; the descriptor itself is fixed for the object's life.
class SerialDevice final : public KernelObject {
  public:
    // Takes ownership of fd (made non-blocking and raw here). isPseudoTerminal relaxes the framing
    // rules; keepOpenFd, when not -1, is a second descriptor closed with the object (the slave
    // side that a pty master keeps open so that its reads do not fail before a peer opens it).
    SerialDevice(int fd, std::string path, bool isPseudoTerminal, int keepOpenFd = -1);
    ~SerialDevice() override;

    BOOL Read(void* buffer, DWORD size, DWORD* done) override;
    BOOL Write(const void* buffer, DWORD size, DWORD* done) override;

    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB& dcb);
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL ClearError(DWORD* errors, COMSTAT* status);
    BOOL Purge(DWORD flags);
    BOOL GetProperties(COMMPROP* properties);

  private:
    BOOL ApplyFraming(const DCB& dcb);
    BOOL ApplyModemLines(const DCB& dcb, std::string* refused);
    void NoteRefused(const std::string& what);
    void MakeRaw();
    void ReadInitialState();

    const int m_fd;
    const int m_keepOpenFd;
    const std::string m_path;
    const bool m_isPty;
    std::mutex m_lock;
    DCB m_dcb{};
    COMMTIMEOUTS m_timeouts{};
    bool m_noted = false;
};

// The serial device behind a handle, or nullptr (with ERROR_INVALID_HANDLE set).
SerialDevice* SerialDeviceFromHandle(HANDLE handle);
