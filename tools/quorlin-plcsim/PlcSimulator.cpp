// The bus master's loop: poll, take the slave's frame, acknowledge, answer, wait for its ACK.
#include "tools/quorlin-plcsim/PlcSimulator.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_errors.h"
#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace plcsim {

namespace {

// Runs one thread that polls the stations in turn, feeds what comes back to a byte-by-byte frame
// reader and answers complete requests from the object memory, with configured faults changing
// single steps. Bytes leave through Transmit and arrive through Receive; with pacing on, both move
// m_lineFree, the moment the line falls silent, and later waits start from there.
// OpenPseudoTerminal or OpenDevice must succeed before Start, which otherwise returns without a
// thread, and Stop ends the loop and joins it.
constexpr BYTE DLE = 0x10, STX = 0x02, ENQ = 0x05, EOT = 0x04, ACK = 0x06;

// The length counts the data before doubling, while the sum covers every byte sent ahead of it,
// both halves of a doubled DLE included. Station 1 with the single data byte 0x10 gives 10 02 01
// 01 10 10 and the sum 0x34. The sum itself is not doubled, and badBcc sends one more than the
// right value, which cannot match even when it wraps.
std::vector<BYTE> MakeFrame(BYTE station, const std::vector<BYTE>& data, bool badBcc) {
    std::vector<BYTE> f = {DLE, STX, station};
    auto put = [&](BYTE b) {
        f.push_back(b);
        if (b == DLE) f.push_back(DLE);
    };
    put(static_cast<BYTE>(data.size()));
    for (BYTE b : data) put(b);
    BYTE sum = 0;
    for (BYTE b : f) sum = static_cast<BYTE>(sum + b);
    f.push_back(static_cast<BYTE>(badBcc ? sum + 1 : sum));
    return f;
}

// A frame coming in byte by byte: DLE STX address LEN data BCC, with DLE doubled from LEN on.
class FrameReader {
  public:
    enum class Result { More, Eot, Frame, Dropped };

    Result Feed(BYTE b) {
        // Restarts at 1 with each byte met while idle, so the count begins at the DLE that opens a
        // frame.
        lineBytes = m_step == Step::Idle ? 1 : lineBytes + 1;
        switch (m_step) {
            case Step::Idle:
                // EOT has a meaning of its own only between frames; inside one, 0x04 is an
                // ordinary byte.
                if (b == EOT) return Result::Eot;
                if (b == DLE) m_step = Step::Stx;
                return Result::More;
            case Step::Stx:
                m_step = b == STX ? Step::Address : Step::Idle;
                return b == STX ? Result::More : Result::Dropped;
            case Step::Address:
                station = b;
                // The sum starts with the two header bytes here because they were not added when
                // they came.
                m_sum = static_cast<BYTE>(DLE + STX + b);
                m_step = Step::Len;
                return Result::More;
            case Step::Len:
            case Step::LenPair:
                // A length of 16 arrives as 10 10. The second byte goes into the sum but leaves
                // m_len alone, and Done then decides whether data follows; a length of 0 leads
                // straight to the BCC.
                if (m_step == Step::LenPair) {
                    m_sum = static_cast<BYTE>(m_sum + b);
                    m_step = Step::Data;
                    return Done();
                }
                m_sum = static_cast<BYTE>(m_sum + b);
                m_len = b;
                data.clear();
                m_step = b == DLE ? Step::LenPair : Step::Data;
                return m_step == Step::Data ? Done() : Result::More;
            case Step::Data:
                m_sum = static_cast<BYTE>(m_sum + b);
                data.push_back(b);
                m_step = b == DLE ? Step::DataPair : Step::Data;
                return m_step == Step::Data ? Done() : Result::More;
            case Step::DataPair:
                // The first DLE is already in data, so its twin is only summed. Done has to wait
                // for this step: a frame whose last data byte is DLE would otherwise take the twin
                // for the BCC.
                m_sum = static_cast<BYTE>(m_sum + b);
                m_step = Step::Data;
                if (b != DLE) data.push_back(b);
                return Done();
            case Step::Bcc:
                m_step = Step::Idle;
                // A frame is reported even when the sum differs, so the caller must look at bccOk
                // before it uses data. The BCC byte itself is not part of m_sum.
                bccOk = b == m_sum;
                return Result::Frame;
        }
        return Result::More;
    }

    bool Started() const { return m_step != Step::Idle; }

    BYTE station = 0;
    std::vector<BYTE> data;
    bool bccOk = false;
    size_t lineBytes = 0;  // of the current frame as it came, stuffing and BCC included

  private:
    enum class Step { Idle, Stx, Address, Len, LenPair, Data, DataPair, Bcc };
    Result Done() {
        // Not a test for equality, because a DLE followed by another byte adds two entries: with a
        // length of 1, 10 41 brings data to size 2.
        if (data.size() >= m_len) m_step = Step::Bcc;
        return Result::More;
    }
    Step m_step = Step::Idle;
    size_t m_len = 0;
    BYTE m_sum = 0;
};

}  // namespace

// Lets Simulator hold the reader through its own nested type while FrameReader stays local to this
// source file.
struct Simulator::Reader : FrameReader {};

Simulator::Simulator(Options options)
    : m_options(std::move(options)), m_reader(std::make_unique<Reader>()) {
    // Reads m_options, since the parameter has already been moved from. One step counter belongs
    // to each ramp, at the same position.
    m_rampSteps.assign(m_options.ramps.size(), 0);
    // Picks up to four addresses that are not simulated here for the noise turns; with stations 1
    // and 2 these are 3, 4, 5 and 6. DLE is left out because an address is sent without doubling
    // and would look like the start of a sequence.
    for (int address = 1; address < 255 && m_otherStations.size() < 4; ++address) {
        const BYTE b = static_cast<BYTE>(address);
        if (b != DLE && std::find(m_options.stations.begin(), m_options.stations.end(), b) ==
                            m_options.stations.end()) {
            m_otherStations.push_back(b);
        }
    }
}

Simulator::~Simulator() {
    // The thread must have ended before the handle is closed, as it reads and writes through it.
    Stop();
    if (m_line) CloseHandle(m_line);
}

double Simulator::CharacterTimeSeconds() const {
    // The leading 1 is the start bit. With 8 data bits, parity and 1 stop bit a character has 11
    // bits, about 1.15 ms at 9600 baud.
    const int bits = 1 + m_options.dataBits + m_options.stopBits + (m_options.parity ? 1 : 0);
    return m_options.baudRate ? static_cast<double>(bits) / m_options.baudRate : 0.0;
}

bool Simulator::OpenPseudoTerminal(std::string* slavePath, std::string* error) {
    HANDLE line = CreatePseudoTerminalPair(slavePath);
    if (line == INVALID_HANDLE_VALUE) {
        *error = "cannot create a pseudo-terminal: " +
                 SerialErrorText(GetLastError(), LastSerialErrno());
        return false;
    }
    m_line = line;
    return true;
}

bool Simulator::OpenDevice(const std::string& path, std::string* error) {
    const std::u16string name = Utf8ToUtf16(path);
    HANDLE line = CreateSerialFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        *error = SerialOpenFailureText(name, GetLastError(), LastSerialErrno());
        return false;
    }
    DCB dcb{};
    // Starts from the current settings, so the fields not assigned below keep their values.
    GetCommState(line, &dcb);
    dcb.BaudRate = m_options.baudRate;
    dcb.ByteSize = m_options.dataBits;
    dcb.Parity = m_options.parity;
    dcb.StopBits = m_options.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = 1;
    if (!SetCommState(line, &dcb)) {
        *error = "cannot set the framing of " + path + ": " +
                 SerialErrorText(GetLastError(), LastSerialErrno());
        // Closed after the error text is built, because this call could change what GetLastError
        // returns. m_line stays as it was, so a failed open does not give Start a line.
        CloseHandle(line);
        return false;
    }
    m_line = line;
    return true;
}

void Simulator::Start() {
    // A second call while the thread exists does nothing. m_stop has to be cleared before the
    // thread is created, or Run would return at once.
    if (m_thread.joinable() || !m_line) return;
    m_stop = false;
    m_started = SteadyClock::now();
    m_lineFree = m_started;
    m_thread = std::thread([this] { Run(); });
}

void Simulator::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void Simulator::Log(const std::string& text) const {
    if (m_options.verbose) std::fprintf(stderr, "plcsim: %s\n", text.c_str());
}

// The first match in list order wins, so of two Slow faults for the same request the earlier one
// sets the delay. Without a request, as before a poll, a fault limited to a kind or an index
// cannot match; a negative station stands for every station.
const Fault* Simulator::FindFault(FaultType type, BYTE station, const Request* request) const {
    for (const Fault& f : m_options.faults) {
        if (f.type != type) continue;
        if (request ? FaultMatches(f, station, *request)
                    : (f.station < 0 || f.station == station) && f.kind < 0 && f.index < 0) {
            return &f;
        }
    }
    return nullptr;
}

void Simulator::WaitUntil(SteadyClock::time_point when) {
    while (!m_stop && SteadyClock::now() < when) {
        // Sleeps at most 20 ms at a time so that a long wait still notices Stop soon.
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(when - SteadyClock::now(),
                                                                    std::chrono::milliseconds(20)));
    }
}

void Simulator::Transmit(const std::vector<BYTE>& bytes) {
    if (bytes.empty()) return;
    // Only the last value, a limit of 500 ms for the write, matters here; Receive sets its own
    // timeouts before each read.
    COMMTIMEOUTS t{0, 0, 0, 0, 500};
    SetCommTimeouts(m_line, &t);
    m_counters.bytesOnLine += bytes.size();
    if (!m_options.pacing) {
        DWORD written = 0;
        WriteFile(m_line, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return;
    }
    // Byte by byte at the line's pace, so the slave sees a frame take its real time: a byte is
    // there once its stop bit is, at the end of its character slot.
    WaitUntil(m_lineFree);
    // Queues behind the bytes already on the line, or starts now if it has been silent.
    const auto start = std::max(m_lineFree, SteadyClock::now());
    const std::chrono::duration<double> character(CharacterTimeSeconds());
    auto slotEnd = [&](size_t count) {
        return start + std::chrono::duration_cast<SteadyClock::duration>(
                           character * static_cast<double>(count));
    };
    size_t sent = 0;
    while (sent < bytes.size() && !m_stop) {
        WaitUntil(slotEnd(sent + 1));
        const auto elapsed = std::chrono::duration<double>(SteadyClock::now() - start);
        // Sends whatever should be out by now, so late wake-ups do not add up: at 1 ms a
        // character, waking at 3.4 ms with one byte sent writes two more.
        const size_t due = std::min(bytes.size(), static_cast<size_t>(elapsed / character));
        if (due > sent) {
            DWORD written = 0;
            WriteFile(m_line, bytes.data() + sent, static_cast<DWORD>(due - sent), &written,
                      nullptr);
            sent = due;
        }
    }
    // Counted from start and not from the current time, so a late last write does not push the
    // following traffic back.
    m_lineFree = start + std::chrono::duration_cast<SteadyClock::duration>(
                             character * static_cast<double>(bytes.size()));
}

void Simulator::NoteReceived(size_t count) {
    m_counters.bytesOnLine += count;
    if (!m_options.pacing) return;
    // Received bytes held the line for their character times, as on a half-duplex bus.
    const auto duration = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(CharacterTimeSeconds() * static_cast<double>(count)));
    m_lineFree = std::max(m_lineFree, SteadyClock::now()) + duration;
}

// Returns true as soon as stop accepts a byte; bytes behind it in the same read are not handed on.
// False means that the deadline passed, the read failed or Stop was called, and the caller's own
// variables tell how far the input got.
bool Simulator::Receive(SteadyClock::time_point deadline, const std::function<bool(BYTE)>& stop) {
    BYTE buffer[256];
    while (!m_stop) {
        const auto now = SteadyClock::now();
        if (now >= deadline) return false;
        // Rounded up, so a rest below one millisecond still gives a timeout of 1 and not 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Wait at most the time left for the first byte, then take what has come.
        COMMTIMEOUTS t{MAXDWORD, MAXDWORD, static_cast<DWORD>(std::min<long long>(left, 20)), 0, 0};
        SetCommTimeouts(m_line, &t);
        DWORD read = 0;
        if (!ReadFile(m_line, buffer, sizeof buffer, &read, nullptr)) return false;
        if (read == 0) continue;
        NoteReceived(read);
        for (DWORD i = 0; i < read; ++i) {
            if (stop(buffer[i])) return true;
        }
    }
    return false;
}

void Simulator::ApplyRamps() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - m_started)
            .count();
    for (size_t i = 0; i < m_options.ramps.size(); ++i) {
        const Ramp& ramp = m_options.ramps[i];
        // The steps due follow from the time since Start, and the loop below catches up after a
        // long bus round: a period of 250 ms at 1100 ms makes 4 steps due. A period of 0 leaves
        // the value alone.
        const unsigned long due =
            ramp.periodMs ? static_cast<unsigned long>(elapsed) / ramp.periodMs : 0;
        while (m_rampSteps[i] < due) {
            m_memory.Add(ramp.kind, ramp.index, ramp.step);
            ++m_rampSteps[i];
        }
    }
}

void Simulator::Run() {
    while (!m_stop) {
        ApplyRamps();
        bool polled = false;
        for (BYTE station : m_options.stations) {
            if (m_stop) break;
            if (FindFault(FaultType::NeverPoll, station, nullptr)) continue;
            // An answer that has become due takes the place of this station's poll for the round.
            if (!DeliverLateAnswer(station)) PollStation(station);
            if (m_options.noise) SendOtherStationTurn();
            polled = true;
        }
        // With no station to poll nothing else in the loop waits, so this keeps it from spinning;
        // the added 1 covers a slot of 0.
        if (!polled) std::this_thread::sleep_for(std::chrono::milliseconds(m_options.slotMs + 1));
    }
}

void Simulator::PollStation(BYTE station) {
    Transmit({DLE, ENQ, station});
    ++m_counters.polls;
    const auto slot = std::chrono::milliseconds(m_options.slotMs);
    // One reader across polls: a frame may have started in an earlier slot.
    FrameReader& reader = *m_reader;
    FrameReader::Result result = FrameReader::Result::More;
    // The reply can only start once the poll has gone out.
    Receive(std::max(m_lineFree, SteadyClock::now()) + slot, [&](BYTE b) {
        result = reader.Feed(b);
        return result == FrameReader::Result::Eot || result == FrameReader::Result::Frame;
    });
    // If the frame is still incomplete after this extra time, the reader keeps its state and goes
    // on with the bytes of a later poll.
    if (result == FrameReader::Result::More && reader.Started()) {
        // A frame that started in the slot: give it the time its length needs.
        Receive(SteadyClock::now() + std::chrono::milliseconds(500), [&](BYTE b) {
            result = reader.Feed(b);
            return result == FrameReader::Result::Frame;
        });
    }
    if (result != FrameReader::Result::Frame) return;
    if (m_options.pacing) WaitUntil(m_lineFree);
    // A damaged frame gets neither ACK nor answer and is not counted as a request, so the sender
    // sees silence.
    if (!reader.bccOk) {
        Log("frame with a wrong BCC from station " + std::to_string(reader.station));
        return;
    }
    m_counters.frameBytes += reader.lineBytes;
    HandleFrame(reader.station, reader.data);
}

// Another station's turn, as a busy bus shows it between ours: a poll it answers with EOT, a
// poll it leaves unanswered, or a short frame relayed to it that it acknowledges. The frame's
// data holds no DLE, so no stuffed pair inside it can look like a poll.
void Simulator::SendOtherStationTurn() {
    if (m_otherStations.empty()) return;
    const BYTE other = m_otherStations[m_noiseRandom() % m_otherStations.size()];
    switch (m_noiseRandom() % 3) {
        case 0:
            Transmit({DLE, ENQ, other, EOT});
            break;
        case 1:
            Transmit({DLE, ENQ, other});
            // Leaves the line silent for a full slot, as an unanswered poll would.
            WaitUntil(std::max(m_lineFree, SteadyClock::now()) +
                      std::chrono::milliseconds(m_options.slotMs));
            break;
        default: {
            std::vector<BYTE> data = {0x20, 0, 0xFE, 0, 0x05, 0};
            const size_t extra = 1 + m_noiseRandom() % 6;
            for (size_t i = 0; i < extra; ++i) {
                data.push_back(static_cast<BYTE>(0x20 + m_noiseRandom() % 0x50));
            }
            std::vector<BYTE> frame = MakeFrame(other, data, false);
            // The ACK goes out in the same transmission as the frame, so nothing is read between
            // the two.
            frame.push_back(ACK);
            Transmit(frame);
        }
    }
    ++m_counters.noiseTurns;
}

void Simulator::HandleFrame(BYTE station, const std::vector<BYTE>& data) {
    ++m_counters.requests;
    const Request request = DecodeRequest(data);
    // The faults are tested in the order of the exchange: NoAck before anything is sent, NoAnswer
    // once the ACK is out, Slow last. A request that matches both NoAnswer and Slow therefore gets
    // no answer at all.
    if (FindFault(FaultType::NoAck, station, &request)) {
        Log("not acknowledging station " + std::to_string(station));
        return;
    }
    Transmit({ACK});
    ++m_counters.frameBytes;
    if (FindFault(FaultType::NoAnswer, station, &request)) {
        Log("not answering station " + std::to_string(station));
        return;
    }
    // The entry keeps its own copy of the request, because the reader reuses its buffer for the
    // next frame.
    if (const Fault* slow = FindFault(FaultType::Slow, station, &request)) {
        // A real master keeps the bus going while the PLC works on the request.
        m_late.push_back(
            {station, SteadyClock::now() + std::chrono::milliseconds(slow->delayMs), data});
        return;
    }
    SendAnswer(station, data);
}

// Sends at most one waiting answer per turn, the earliest queued one that is due for this station.
// No ACK precedes it, since HandleFrame sent that when the request came.
bool Simulator::DeliverLateAnswer(BYTE station) {
    const auto due = std::find_if(m_late.begin(), m_late.end(), [&](const LateAnswer& late) {
        return late.station == station && late.due <= SteadyClock::now();
    });
    if (due == m_late.end()) return false;
    // Taken out before the erase, which destroys the entry. The memory is consulted only in
    // SendAnswer, so the answer reflects the values at delivery and not at the request.
    const std::vector<BYTE> data = std::move(due->request);
    m_late.erase(due);
    SendAnswer(station, data);
    return true;
}

void Simulator::SendAnswer(BYTE station, const std::vector<BYTE>& data) {
    const Request request = DecodeRequest(data);
    const Fault* status = FindFault(FaultType::ErrorStatus, station, &request);
    const bool wrongSize = FindFault(FaultType::WrongSize, station, &request) != nullptr;
    const std::vector<BYTE> answer = Answer(data, m_memory, status, wrongSize);
    if (FindFault(FaultType::Garbage, station, &request)) {
        // The fixed seed repeats the same sequence in each run. The values lie between 0x20 and
        // 0x6F, so none is a DLE that could open a frame ahead of the real one.
        static std::minstd_rand random(7);
        std::vector<BYTE> garbage(7);
        for (BYTE& b : garbage) b = static_cast<BYTE>(0x20 + random() % 0x50);
        Transmit(garbage);
    }
    const std::vector<BYTE> frame =
        MakeFrame(station, answer, FindFault(FaultType::BadBcc, station, &request) != nullptr);
    Transmit(frame);
    // frameBytes takes in request and answer frames with their ACKs; polls, garbage and noise
    // turns count in bytesOnLine alone.
    m_counters.frameBytes += frame.size();
    ++m_counters.answers;
    // Measured from the end of the paced transmission, so a long answer does not use up the time
    // for its ACK.
    const auto ackDeadline = std::max(m_lineFree, SteadyClock::now()) +
                             std::chrono::milliseconds(m_options.ackTimeoutMs);
    bool acked = false;
    Receive(ackDeadline, [&](BYTE b) {
        // Other bytes are skipped until an ACK or the deadline comes. A missing ACK is only
        // logged; the answer is not repeated.
        acked = b == ACK;
        return acked;
    });
    if (acked) ++m_counters.frameBytes;
    if (!acked) Log("answer to station " + std::to_string(station) + " not acknowledged");
}

}  // namespace plcsim
