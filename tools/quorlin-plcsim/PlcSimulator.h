// The PLC and bus-master simulator: polls slave stations and answers their Uni-TE requests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/quorlin-plcsim/PlcMemory.h"
#include "tools/quorlin-plcsim/sim_protocol.h"

namespace plcsim {

// A word that grows by step every periodMs (demos).
struct Ramp {
    DWORD kind = 1;
    DWORD index = 0;
    WORD step = 1;
    DWORD periodMs = 1000;
};

struct Options {
    std::vector<BYTE> stations = {1};
    DWORD baudRate = 9600;
    BYTE dataBits = 8;
    BYTE parity = 0;  // 0 none, 1 odd, 2 even
    BYTE stopBits = 1;
    bool pacing = true;        // hold the line for each byte's character time
    DWORD slotMs = 5;          // silence after a poll before the next station is polled
    DWORD ackTimeoutMs = 200;  // wait for the slave's acknowledgement of an answer
    std::vector<Fault> faults;
    std::vector<Ramp> ramps;
    bool noise = false;  // other stations' polls, EOTs and frames between ours
    bool verbose = false;
};

// Counters of what happened on the line, for tests and benchmarks.
struct Counters {
    std::atomic<unsigned long> polls{0};
    std::atomic<unsigned long> requests{0};
    std::atomic<unsigned long> answers{0};
    std::atomic<unsigned long> bytesOnLine{0};
    // Bytes of exchanges proper: request frames, answer frames and both acknowledgements.
    std::atomic<unsigned long> frameBytes{0};
    // Turns of other stations put on the line by the noise option.
    std::atomic<unsigned long> noiseTurns{0};
};

// The bus loop runs on its own thread between Start and Stop. Memory may be read and changed
// from any thread meanwhile.
class Simulator {
  public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The master's side of the line: a pty pair it creates (slavePath receives the slave's
    // path), or a given serial device. false with a message on failure.
    bool OpenPseudoTerminal(std::string* slavePath, std::string* error);
    bool OpenDevice(const std::string& path, std::string* error);

    void Start();
    void Stop();
    PlcMemory& Memory() { return m_memory; }
    const Counters& Stats() const { return m_counters; }
    double CharacterTimeSeconds() const;

  private:
    using SteadyClock = std::chrono::steady_clock;

    void Run();
    void PollStation(BYTE station);
    void HandleFrame(BYTE station, const std::vector<BYTE>& data);
    // Sends the answer held for station once it is due (in place of a poll); false otherwise.
    bool DeliverLateAnswer(BYTE station);
    void SendAnswer(BYTE station, const std::vector<BYTE>& data);
    void SendOtherStationTurn();
    // Sends bytes when the line is free and holds it for their character times.
    void Transmit(const std::vector<BYTE>& bytes);
    // Reads what arrives until deadline (or until stop returns true).
    bool Receive(SteadyClock::time_point deadline, const std::function<bool(BYTE)>& stop);
    void NoteReceived(size_t count);
    void WaitUntil(SteadyClock::time_point when);
    const Fault* FindFault(FaultType type, BYTE station, const Request* request) const;
    void ApplyRamps();
    void Log(const std::string& text) const;

    struct Reader;
    // A request whose answer the slow fault holds back while the bus goes on.
    struct LateAnswer {
        BYTE station;
        SteadyClock::time_point due;
        std::vector<BYTE> request;
    };

    Options m_options;
    std::unique_ptr<Reader> m_reader;
    PlcMemory m_memory;
    Counters m_counters;
    void* m_line = nullptr;  // HANDLE of the master side
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    SteadyClock::time_point m_lineFree;
    SteadyClock::time_point m_started;
    std::vector<unsigned long> m_rampSteps;
    std::vector<BYTE> m_otherStations;  // never polled as ours: the noise goes to them
    std::vector<LateAnswer> m_late;     // touched only by the bus loop
    std::minstd_rand m_noiseRandom{12345};
};

}  // namespace plcsim
