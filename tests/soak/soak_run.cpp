// quorlin-soak: the whole server under a crowd of clients for a while. The sample configuration
// against two simulated lines, the server on a private bus, SOAK_CLIENTS clients (20) that work
// at random and one of them killed every SOAK_KILL_SECONDS (3) and replaced, for SOAK_SECONDS
// (600). Prints the server's memory and descriptors as it goes and checks at the end: the same
// server process throughout, memory and descriptors flat after warm-up, every watch of the
// clients that stopped at the end got its callbacks, their calls stayed quick, the idle counters
// back, the server ending by itself once the last client left, and no sanitizer report. Exit
// status 0 when every check holds.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbus/PrivateBus.h"
#include "tests/soak/client_tallies.h"
#include "tests/soak/server_counters.h"
#include "tests/soak/server_figures.h"
#include "tests/tools/quorlin/child_process.h"

namespace {

using e2e::ChildProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Dormant tags are collected soon, so the tag counters return to idle within seconds.
constexpr int kDormantMilliseconds = 2000;
constexpr int kDormantCollectionMilliseconds = 1000;
constexpr auto kDormantSettled =
    milliseconds(kDormantMilliseconds + 2 * kDormantCollectionMilliseconds);
// The server ends about 5 s after its last object went; this leaves room for a loaded machine.
constexpr auto kShutdownBound = seconds(30);
// Channel cycles, the port tasks of device reads and writes, and group updates share the DA pool,
// and the first two hold their worker through every serial exchange and every wait for a device
// lock: with the default two workers a few clients reading from the devices leave none for the
// group updates, and watches go silent. So the run configures the pool as a site with many
// clients would.
constexpr int kDataAccessThreads = 8;

struct Settings {
    int seconds = 600;
    int clients = 20;
    int killSeconds = 3;
};

// Unset, non-numeric, zero and negative values all give the fallback, so the settings are at least
// 1. SOAK_KILL_SECONDS=0 therefore means the default 3, not a run without kills.
int FromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

Settings SettingsFromEnvironment() {
    Settings settings;
    settings.seconds = FromEnvironment("SOAK_SECONDS", settings.seconds);
    settings.clients = FromEnvironment("SOAK_CLIENTS", settings.clients);
    settings.killSeconds = FromEnvironment("SOAK_KILL_SECONDS", settings.killSeconds);
    return settings;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A simulated line on a fresh pseudo-terminal; its first output line is the terminal's path.
struct Line {
    // Owned here because the terminal's path is of use only while the simulator runs.
    std::unique_ptr<ChildProcess> simulator;
    std::string path;

    Line(const char* baud, const char* station)
        : simulator(std::make_unique<ChildProcess>(std::vector<std::string>{
              QUORLIN_PLCSIM_PATH, "--baud", baud, "--station", station})) {
        simulator->ReadOutputUntil(
            [](const std::string& out) { return out.find('\n') != std::string::npos; },
            seconds(10));
        // If nothing was printed within the ten seconds the path stays empty, which Prepare
        // reports as a fault.
        path = simulator->Output().substr(0, simulator->Output().find('\n'));
    }
};

void WriteRegistry(const std::string& file, const Line& line1, const Line& line2) {
    const std::string product = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                        << product << "]\n\"CreateCounters\"=dword:00000001\n"
                        << "\"ShowCounters\"=dword:00000001\n"
                        << "\"DAComponentNumThreads\"=dword:" << std::hex << kDataAccessThreads
                        << "\n\"DormantTime\"=dword:" << kDormantMilliseconds << "\n"
                        << "\"DormantCollectionRate\"=dword:" << kDormantCollectionMilliseconds
                        << std::dec << "\n\n"
                        << product
                        << "\\Configuration]\n\"FileName\"=\"" QUORLIN_SOURCE_DIR
                           "/examples/quorlin.txt\"\n\n"
                        << product << "\\SerialPorts]\n\"COM1:\"=\"" << line1.path
                        << "\"\n\"COM2:\"=\"" << line2.path << "\"\n";
}

// Sanitizer reports of every program of the run land in the run's directory, so none goes
// unseen on a pipe nobody reads. A small quarantine lets memory settle within a short run.
void RouteSanitizerReports(const std::string& directory) {
    const std::string log = "log_path=" + directory + "/sanitizer";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* existing = std::getenv(name);
        // Options already set by the caller are kept, and the log path is added after them.
        std::string options = existing ? std::string(existing) + ":" + log : log;
        if (std::string(name) == "ASAN_OPTIONS") options += ":quarantine_size_mb=16";
        setenv(name, options.c_str(), 1);
    }
}

// Collects the files that start with the name given as log path in RouteSanitizerReports; an empty
// result means that no report was written.
std::string SanitizerReports(const std::string& directory) {
    std::string reports;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.path().filename().string().starts_with("sanitizer")) continue;
        std::ifstream file(entry.path());
        reports += "== " + entry.path().filename().string() + "\n" +
                   std::string(std::istreambuf_iterator<char>(file), {});
    }
    return reports;
}

struct Outcome {
    int status;
    std::string out, err;
};

// Runs the command-line client once with the program path and the bus put before the arguments.
// Output and errors are taken after Finish, when the child has had up to 60 s to complete.
Outcome Quorlin(const std::string& bus, std::vector<std::string> args) {
    args.insert(args.begin(), {QUORLIN_CLIENT_PATH, "--bus", bus});
    ChildProcess child(args);
    const int status = child.Finish(seconds(60));
    return {status, child.Output(), child.Errors()};
}

// The clients of the run, each started with a seed of its own.
class ClientPool {
  public:
    ClientPool(const std::string& bus, std::vector<std::string> items)
        : m_bus(bus), m_items(std::move(items)) {}

    // Starts just the missing clients, so a second call with the same count does nothing.
    void Fill(int count) {
        while (static_cast<int>(m_clients.size()) < count) m_clients.push_back(Start());
    }

    // SIGKILL by its pid (the child's end does so and reaps it), and a new one in its place.
    void KillOne(std::mt19937& random) {
        // Needs at least one client, since size() - 1 would wrap around on an empty pool. Fill
        // with a count of 1 or more has to come first.
        const size_t victim =
            std::uniform_int_distribution<size_t>(0, m_clients.size() - 1)(random);
        // The new client is started before the assignment destroys the old one, so for a moment
        // both exist.
        m_clients[victim] = Start();
        ++m_killed;
    }

    // Clients that ended on their own failed a call: their reasons, and new clients instead.
    void ReplaceEnded(std::vector<std::string>* faults) {
        for (std::unique_ptr<ChildProcess>& client : m_clients) {
            // A client that has a pid and still runs is left alone.
            if (client->Pid() > 0 && !PrivateBus::HasEnded(client->Pid())) continue;
            // Without a pid there is no process to wait for and no status to report.
            if (client->Pid() <= 0) {
                faults->push_back("a client did not start");
            } else {
                const int status = client->Finish(seconds(5));
                faults->push_back("a client ended with status " + std::to_string(status) + ": " +
                                  client->Errors());
            }
            // The slot is refilled in both cases, so the pool keeps its size.
            client = Start();
        }
    }

    // SIGTERM to each; the sum of their tallies. Ones that do not stop are killed.
    ClientTallies StopAll(std::vector<std::string>* faults) {
        for (const auto& client : m_clients) client->Signal(SIGTERM);
        ClientTallies sum;
        for (const auto& client : m_clients) {
            const int status = client->Finish(seconds(20));
            if (status != 0) {
                faults->push_back("a client did not stop cleanly (status " +
                                  std::to_string(status) + "): " + client->Errors());
            }
            ClientTallies tallies;
            if (tallies.Parse(client->Output())) sum.Add(tallies);
        }
        m_clients.clear();
        return sum;
    }

    int Killed() const { return m_killed; }
    int Started() const { return m_started; }

  private:
    // The running count of starts doubles as the seed: the first client gets 1, the next 2, and a
    // replacement gets a new number rather than repeating the sequence of the one it replaces.
    std::unique_ptr<ChildProcess> Start() {
        std::vector<std::string> args = {SOAK_CLIENT_PATH, "--bus", m_bus, "--seed",
                                         std::to_string(++m_started)};
        args.insert(args.end(), m_items.begin(), m_items.end());
        return std::make_unique<ChildProcess>(args);
    }

    std::string m_bus;
    std::vector<std::string> m_items;
    // Each entry owns its process; dropping or replacing an entry ends that process.
    std::vector<std::unique_ptr<ChildProcess>> m_clients;
    int m_started = 0;
    int m_killed = 0;
};

class SoakRun {
  public:
    // The fixed seed gives the choice of victims the same random sequence in each run.
    explicit SoakRun(Settings settings) : m_settings(settings), m_random(20261218) {}

    bool Run() {
        // Report runs after a failed setup too, because it prints the faults and cleans up what
        // was already started.
        if (!Prepare()) return Report();
        Soak();
        Settle();
        return Report();
    }

  private:
    // Lines, registry store, bus, the holding client, the address space and the idle counters.
    bool Prepare() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorlin-soak-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable buffer. m_directory is
        // set only after success, so an empty one tells Report and Cleanup that there is nothing
        // to read or remove.
        if (!::mkdtemp(pattern.data())) return Fault("no temporary directory");
        m_directory = pattern;
        // The environment is set up before the first child process, since a process receives it
        // when it starts.
        setenv("QUORLIN_REGISTRY", (m_directory + "/registry.reg").c_str(), 1);
        setenv("QUORLIN_TRACE_DIR", m_directory.c_str(), 1);
        RouteSanitizerReports(m_directory);
        m_line1 = std::make_unique<Line>("9600", "4");
        m_line2 = std::make_unique<Line>("19200", "5");
        if (m_line1->path.empty() || m_line2->path.empty()) return Fault("no simulated line");
        // Comes after the lines, whose terminal paths it writes, and before the bus, so the
        // settings are in place before a server can be started.
        WriteRegistry(m_directory + "/registry.reg", *m_line1, *m_line2);
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->Started()) return Fault("the private bus did not start");
        m_holder = std::make_unique<ChildProcess>(
            std::vector<std::string>{SOAK_CLIENT_PATH, "--bus", m_bus->Address(), "--hold"});
        // Once the holder prints "ready" it has a server object, so a server process exists and
        // its pid can be read below.
        if (!m_holder->ReadOutputUntil([](const std::string& out) { return out == "ready\n"; },
                                       seconds(60))) {
            return Fault("the holding client got no server object: " + m_holder->Errors());
        }
        // The reference for the rest of the run: a different pid later means that the server was
        // replaced.
        m_serverPid = m_bus->ServerPid();
        m_items = AddressSpace();
        if (m_items.empty()) return Fault("no items to browse");
        // Read while the holder is the one lasting client. Settle compares under the same
        // condition, before it lets the holder go.
        m_before = SettledCounters();
        m_idle = IdleCounters(m_before);
        // Two empty maps would compare equal in Settle and pass without having checked anything.
        if (m_idle.empty()) return Fault("no counters to read");
        std::printf(
            "soak: server pid %d, %zu items, %zu idle counters, %d clients for %d s, one "
            "killed every %d s\n",
            m_serverPid, m_items.size(), m_idle.size(), m_settings.clients, m_settings.seconds,
            m_settings.killSeconds);
        return true;
    }

    std::vector<std::string> AddressSpace() {
        const Outcome browse = Quorlin(m_bus->Address(), {"browse", "--flat"});
        std::vector<std::string> items;
        std::istringstream lines(browse.out);
        for (std::string line; std::getline(lines, line);) {
            // The server's own counters are left out, so the crowd does not read or write them as
            // items.
            if (!line.empty() && !line.starts_with("__Counters")) items.push_back(line);
        }
        return items;
    }

    // The idle counters as a reader sees them once the previous reader's tags were collected.
    Counters SettledCounters() {
        // Reading the counters uses tags itself, so the wait comes before each reading; a call
        // takes at least 4 s.
        std::this_thread::sleep_for(kDormantSettled);
        return ParseCounters(Quorlin(m_bus->Address(), {"counters"}).out);
    }

    void Soak() {
        ClientPool clients(m_bus->Address(), m_items);
        clients.Fill(m_settings.clients);
        const auto start = Clock::now();
        const auto end = start + seconds(m_settings.seconds);
        const double printEvery = std::max(2, m_settings.seconds / 20);
        double nextKill = m_settings.killSeconds, nextSample = 0, nextPrint = 0;
        while (Clock::now() < end && m_faults.empty()) {
            const double now = SecondsSince(start);
            if (now >= nextKill) {
                clients.KillOne(m_random);
                nextKill += m_settings.killSeconds;
            }
            clients.ReplaceEnded(&m_faults);
            if (now >= nextSample) {
                Sample(now, now >= nextPrint, clients.Killed());
                nextSample += 1;
                if (now >= nextPrint) nextPrint += printEvery;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        m_tallies = clients.StopAll(&m_faults);
        for (const std::string& fault : m_tallies.Faults()) Fault(fault);
        m_clientsStarted = clients.Started();
        m_clientsKilled = clients.Killed();
    }

    void Sample(double now, bool print, int killed) {
        const std::optional<ProcessSample> sample = SampleProcess(m_serverPid, now);
        // The pid is compared as well, because the bus may already have another server in place of
        // the first.
        if (!sample || m_bus->ServerPid() != m_serverPid) {
            Fault("the server process " + std::to_string(m_serverPid) + " is gone");
            return;
        }
        m_samples.push_back(*sample);
        if (print) {
            std::printf("soak: %5.0f s  resident %7.1f MiB  descriptors %4d  killed %d\n", now,
                        sample->residentKiB / 1024.0, sample->descriptors, killed);
            std::fflush(stdout);
        }
    }

    // With the crowd gone: the idle counters back, then the holder leaves and the server ends.
    void Settle() {
        Counters now;
        const auto deadline = Clock::now() + seconds(30);
        // Reads at least once and repeats while the counters differ. The deadline is checked after
        // a reading, so the last one may end later than 30 s.
        do {
            m_after = SettledCounters();
            now = IdleCounters(m_after);
        } while (now != m_idle && Clock::now() < deadline);
        m_counterDifferences = DescribeDifferences(m_idle, now);
        if (!m_counterDifferences.empty()) Fault("counters not back to idle");
        if (m_bus->ServerPid() != m_serverPid) Fault("the server process changed");

        // The holder keeps the server alive, so it may leave only after the counters and the pid
        // have been checked.
        m_holder->Signal(SIGTERM);
        if (m_holder->Finish(seconds(20)) != 0) Fault("the holding client did not stop cleanly");
        // Timed from the holder's end, so the time it needed to stop is not charged to the server.
        const auto released = Clock::now();
        while (!PrivateBus::HasEnded(m_serverPid) && Clock::now() - released < kShutdownBound)
            std::this_thread::sleep_for(milliseconds(100));
        m_shutdownSeconds = SecondsSince(released);
        if (!PrivateBus::HasEnded(m_serverPid)) Fault("the server did not end by itself");
    }

    bool Report() {
        const double warmup = std::max(30.0, m_settings.seconds / 4.0);
        const Growth growth = MeasureGrowth(m_samples, warmup);
        if (!m_samples.empty() && !growth.flat) Fault("memory or descriptors grew");
        const std::string reports = m_directory.empty() ? "" : SanitizerReports(m_directory);
        if (!reports.empty()) Fault("sanitizer reports");
        std::printf("soak: %d clients started, %d killed; the clients stopped at the end: %s\n",
                    m_clientsStarted, m_clientsKilled, m_tallies.Describe().c_str());
        std::printf("soak: server totals grew by %s\n", DescribeWork(m_before, m_after).c_str());
        std::printf("soak: %s (warm-up %.0f s)\n", growth.verdict.c_str(), warmup);
        std::printf("soak: %zu idle counters %s\n%s", m_idle.size(),
                    m_counterDifferences.empty() ? "back to their idle values" : "differ:",
                    m_counterDifferences.c_str());
        std::printf("soak: server ended %.1f s after the last client left\n", m_shutdownSeconds);
        std::fputs(reports.c_str(), stdout);
        for (const std::string& fault : m_faults) std::printf("soak: FAULT: %s\n", fault.c_str());
        std::puts(m_faults.empty() ? "soak: PASS" : "soak: FAIL");
        Cleanup();
        return m_faults.empty();
    }

    // Ends the processes in reverse order of their start, the holder before its bus and the bus
    // before the lines, and then removes their directory. After an early failure some pointers are
    // still null, and resetting those does nothing. An error while removing files does not change
    // the verdict.
    void Cleanup() {
        m_holder.reset();
        m_bus.reset();
        m_line1.reset();
        m_line2.reset();
        std::error_code ignored;
        if (!m_directory.empty()) std::filesystem::remove_all(m_directory, ignored);
    }

    // Returns false so that Prepare can record a problem and leave in one statement; the other
    // callers ignore the result.
    bool Fault(const std::string& what) {
        m_faults.push_back(what);
        return false;
    }

    const Settings m_settings;
    std::mt19937 m_random;
    std::string m_directory;
    std::unique_ptr<Line> m_line1, m_line2;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_holder;
    pid_t m_serverPid = 0;
    std::vector<std::string> m_items;
    Counters m_before, m_after, m_idle;
    std::vector<ProcessSample> m_samples;
    ClientTallies m_tallies;
    std::string m_counterDifferences;
    int m_clientsStarted = 0, m_clientsKilled = 0;
    double m_shutdownSeconds = 0;
    std::vector<std::string> m_faults;
};

}  // namespace

int main() {
    return SoakRun(SettingsFromEnvironment()).Run() ? 0 : 1;
}
