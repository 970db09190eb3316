// A serial line in memory: records what the link layer writes and plays scripted input.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plc/SerialLine.h"

// Time is the platform clock (use a ManualClock): input becomes readable at its arrival time,
// and a read that has to wait moves the clock by the wait (Sleep), at most by the total read
// time-out of the exchange. A reaction to each write (onWrite) plays the master's side.
class FakeSerialLine : public SerialLine {
  public:
    explicit FakeSerialLine(std::u16string name = u"COM1:", DWORD baudRate = 9600);

    // Bytes that arrive delayMs after now (clock milliseconds).
    void QueueInput(const std::vector<BYTE>& bytes, DWORD delayMs = 0);
    // Called after every successful write with the bytes of that write.
    std::function<void(FakeSerialLine& line, const std::vector<BYTE>& written)> onWrite;

    // Everything written, and each write call's bytes.
    std::vector<BYTE> Written() const;
    std::vector<std::vector<BYTE>> Writes() const;
    // Sizes asked for by each read call.
    std::vector<DWORD> ReadRequests() const;
    // Bytes queued but never read.
    size_t Unread() const;

    // Faults: the next reads or writes fail with this system error.
    void FailReads(DWORD error) { m_readError = error; }
    void FailWrites(DWORD error) { m_writeError = error; }
    void FailTimeouts(bool fail) { m_failTimeouts = fail; }
    // Called at the start of every InputQueueCount (tests of concurrency).
    std::function<void()> onQueueCheck;

    HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) override;
    HRESULT Write(DWORD count, const BYTE* buffer, DWORD* written) override;
    HRESULT InputQueueCount(DWORD* count) override;
    HRESULT Purge(DWORD flags) override;
    HRESULT SetExchangeTimeouts(DWORD readTotalMs, DWORD writeTotalMs) override;
    HRESULT Close() override;
    DWORD GetLastError() const override;
    std::u16string GetName() const override { return m_name; }
    DWORD GetBaudRate() const override { return m_baudRate; }

    bool IsClosed() const { return m_closed; }

  private:
    struct Input {
        ULONGLONG at;  // clock milliseconds
        BYTE byte;
    };
    size_t AvailableLocked(ULONGLONG now) const;

    const std::u16string m_name;
    const DWORD m_baudRate;
    mutable std::mutex m_mutex;
    std::deque<Input> m_input;
    std::vector<BYTE> m_written;
    std::vector<std::vector<BYTE>> m_writes;
    std::vector<DWORD> m_readRequests;
    DWORD m_readTotalMs = 0;
    DWORD m_readError = 0;
    DWORD m_writeError = 0;
    bool m_failTimeouts = false;
    bool m_closed = false;
    DWORD m_lastError = 0;
};

// Frames as the master sends them, built independently of the code under test.
namespace fake_line {

std::vector<BYTE> Poll(BYTE station);
// DLE, STX, station, LEN, data (each 0x10 doubled), BCC over all of them as sent.
std::vector<BYTE> Frame(BYTE station, const std::vector<BYTE>& data);
// A frame whose BCC is off by one.
std::vector<BYTE> FrameWithBadBcc(BYTE station, const std::vector<BYTE>& data);
// The Uni-TE data of an answer: 0x20, five routing bytes, then code and the rest.
std::vector<BYTE> AnswerData(BYTE code, const std::vector<BYTE>& rest);

// A master on the fake line: polls now, acknowledges the slave's frame and then sends answer
// (a whole frame, or nothing when empty).
void PlayMaster(FakeSerialLine& line, BYTE station, std::vector<BYTE> answer);

}  // namespace fake_line
