// The fake line's clock-driven input queue and the master's frames.
#include "tests/support/fake_serial_line.h"

#include "platform/win32/clock.h"

// Plays a serial port in memory, with the platform clock deciding when each input byte becomes
// readable. Reads, queue counts and purges work on one queue of timed bytes; writes are recorded
// and then handed to a callback, which can queue the next input. One mutex guards the queue and
// the records, and it is not held while a callback or a sleep runs, so both leave the line usable.
// The helpers at the end build frames and script a master through that same callback.
FakeSerialLine::FakeSerialLine(std::u16string name, DWORD baudRate)
    : m_name(std::move(name)), m_baudRate(baudRate) {}

void FakeSerialLine::QueueInput(const std::vector<BYTE>& bytes, DWORD delayMs) {
    std::lock_guard guard(m_mutex);
    // All bytes of one call share an arrival tick and go to the back whatever their delay. Readers
    // stop at the first byte not yet due, so bytes queued with delay 2 after bytes with delay 5
    // wait behind them.
    const ULONGLONG at = CurrentClock().TickCount() + delayMs;
    for (BYTE b : bytes) m_input.push_back({at, b});
}

// The caller must hold m_mutex, which is not recursive.
size_t FakeSerialLine::AvailableLocked(ULONGLONG now) const {
    size_t n = 0;
    while (n < m_input.size() && m_input[n].at <= now) ++n;
    return n;
}

HRESULT FakeSerialLine::Read(BYTE* buffer, DWORD count, DWORD* read) {
    *read = 0;
    const ULONGLONG deadline = CurrentClock().TickCount() + m_readTotalMs;
    std::unique_lock guard(m_mutex);
    // Recorded before the failure check, so refused reads count as requests too.
    m_readRequests.push_back(count);
    if (m_closed || m_readError) {
        m_lastError = m_closed ? ERROR_INVALID_HANDLE : m_readError;
        return E_FAIL;
    }
    m_lastError = 0;
    while (*read < count) {
        const ULONGLONG now = CurrentClock().TickCount();
        if (!m_input.empty() && m_input.front().at <= now) {
            buffer[(*read)++] = m_input.front().byte;
            m_input.pop_front();
            continue;
        }
        // Running out of time is still S_OK, and *read tells how many bytes came. With a total
        // time-out of 0 the read takes what is due and ends here.
        if (now >= deadline) break;
        // At tick 100 with deadline 150, a byte due at 102 gives a sleep of 2 and an empty queue
        // one of 50. Both bounds lie after now here, so the unsigned difference cannot wrap.
        const ULONGLONG next = m_input.empty() ? deadline : std::min(deadline, m_input.front().at);
        guard.unlock();
        Sleep(static_cast<DWORD>(next - now));
        guard.lock();
    }
    return S_OK;
}

HRESULT FakeSerialLine::Write(DWORD count, const BYTE* buffer, DWORD* written) {
    std::vector<BYTE> bytes(buffer, buffer + count);
    {
        std::lock_guard guard(m_mutex);
        *written = 0;
        if (m_closed || m_writeError) {
            m_lastError = m_closed ? ERROR_INVALID_HANDLE : m_writeError;
            return E_FAIL;
        }
        m_lastError = 0;
        m_written.insert(m_written.end(), bytes.begin(), bytes.end());
        m_writes.push_back(bytes);
        *written = count;
    }
    // Runs after the lock is released, because a reaction that calls QueueInput takes the same
    // mutex.
    if (onWrite) onWrite(*this, bytes);
    return S_OK;
}

HRESULT FakeSerialLine::InputQueueCount(DWORD* count) {
    if (onQueueCheck) onQueueCheck();
    std::lock_guard guard(m_mutex);
    if (m_closed) {
        m_lastError = ERROR_INVALID_HANDLE;
        return E_FAIL;
    }
    m_lastError = 0;
    *count = static_cast<DWORD>(AvailableLocked(CurrentClock().TickCount()));
    return S_OK;
}

HRESULT FakeSerialLine::Purge(DWORD) {
    std::lock_guard guard(m_mutex);
    // Drops only the bytes already due; those with a later arrival tick stay queued and still
    // arrive.
    m_input.erase(m_input.begin(),
                  m_input.begin() + static_cast<long>(AvailableLocked(CurrentClock().TickCount())));
    return S_OK;
}

HRESULT FakeSerialLine::SetExchangeTimeouts(DWORD readTotalMs, DWORD) {
    std::lock_guard guard(m_mutex);
    if (m_failTimeouts) {
        m_lastError = ERROR_INVALID_PARAMETER;
        return E_FAIL;
    }
    m_readTotalMs = readTotalMs;
    return S_OK;
}

HRESULT FakeSerialLine::Close() {
    std::lock_guard guard(m_mutex);
    m_closed = true;
    return S_OK;
}

DWORD FakeSerialLine::GetLastError() const {
    std::lock_guard guard(m_mutex);
    return m_lastError;
}

std::vector<BYTE> FakeSerialLine::Written() const {
    std::lock_guard guard(m_mutex);
    return m_written;
}

std::vector<std::vector<BYTE>> FakeSerialLine::Writes() const {
    std::lock_guard guard(m_mutex);
    return m_writes;
}

std::vector<DWORD> FakeSerialLine::ReadRequests() const {
    std::lock_guard guard(m_mutex);
    return m_readRequests;
}

size_t FakeSerialLine::Unread() const {
    std::lock_guard guard(m_mutex);
    return m_input.size();
}

namespace fake_line {

std::vector<BYTE> Poll(BYTE station) {
    return {0x10, 0x05, station};
}

std::vector<BYTE> Frame(BYTE station, const std::vector<BYTE>& data) {
    std::vector<BYTE> frame = {0x10, 0x02, station};
    auto put = [&](BYTE b) {
        frame.push_back(b);
        if (b == 0x10) frame.push_back(0x10);
    };
    // LEN counts the data before doubling: data {0x10} gives LEN 1 followed by two 0x10 bytes.
    put(static_cast<BYTE>(data.size()));
    for (BYTE b : data) put(b);
    BYTE sum = 0;
    // The sum is kept modulo 256 and includes the doubled bytes: station 1 with data {0x10} gives
    // 0x10+0x02+0x01+0x01+0x10+0x10 = 0x34. It is appended without doubling.
    for (BYTE b : frame) sum = static_cast<BYTE>(sum + b);
    frame.push_back(sum);
    return frame;
}

std::vector<BYTE> FrameWithBadBcc(BYTE station, const std::vector<BYTE>& data) {
    std::vector<BYTE> frame = Frame(station, data);
    frame.back() = static_cast<BYTE>(frame.back() + 1);
    return frame;
}

std::vector<BYTE> AnswerData(BYTE code, const std::vector<BYTE>& rest) {
    std::vector<BYTE> data = {0x20, 0, 0, 0, 0, 0, code};
    for (BYTE b : rest) data.push_back(b);
    return data;
}

void PlayMaster(FakeSerialLine& line, BYTE station, std::vector<BYTE> answer) {
    line.QueueInput(Poll(station));
    line.onWrite = [answer, sent = false](FakeSerialLine& l, const std::vector<BYTE>& w) mutable {
        // The slave's frame starts with DLE STX; its ACK of our answer is a single byte.
        if (!sent && w.size() > 3 && w[0] == 0x10 && w[1] == 0x02) {
            sent = true;
            // Both delays count from the tick of the write. The ACK must be queued first, since
            // the queue is read strictly from the front.
            l.QueueInput({0x06}, 2);
            if (!answer.empty()) l.QueueInput(answer, 5);
        }
    };
}

}  // namespace fake_line
