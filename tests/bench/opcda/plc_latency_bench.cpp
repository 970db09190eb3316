// Latency of a PLC word to the client: the PLC simulator changes a word at known times and a
// group at 50 ms on that word reports it through IOPCDataCallback::OnDataChange. Prints the
// distribution of the time from the change to the callback that carries the new value, against
// one update period plus one scan (a synchronous device read of the word, measured first).
// Usage: opcda_latency_bench [changes]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"
#include "tests/bench/opcda/InProcessServer.h"
#include "tests/bench/opcda/config_rows.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/wait_until.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The update rate asked for the watching group. It is also the period in the printed bound and the
// spread of the random pauses.
constexpr DWORD kRateMs = 50;
constexpr BYTE kStation = 5;
constexpr DWORD kWordKind = 1;  // %MW
constexpr DWORD kWordIndex = 10;
// Port, device and item name joined by dots. It must match the names in PlcConfiguration, where
// the item sits directly under the device.
const char16_t kItemId[] = u"Line.Plc.W10";

// Keeps the last value it was given and when.
class LastValueSink : public ComObject<LastValueSink, DataCallbackDefaults> {
  public:
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME*, HRESULT*) override {
        const SteadyClock::time_point now = SteadyClock::now();
        for (DWORD i = 0; i < dwCount; ++i) {
            if (pwQualities[i] != OPC_QUALITY_GOOD || pvValues[i].vt != VT_I2) continue;
            m_arrival.store(now.time_since_epoch().count(), std::memory_order_relaxed);
            m_value.store(pvValues[i].iVal, std::memory_order_release);
        }
        return S_OK;
    }

    // True with the arrival time once the value came.
    bool WaitFor(SHORT value, SteadyClock::time_point* arrival) {
        // Polls for up to five seconds. The arrival was stamped in the callback, so the polling
        // step does not add to the latency. On a timeout *arrival stays untouched.
        const bool came =
            WaitUntil([&] { return m_value.load(std::memory_order_acquire) == value; },
                      std::chrono::seconds(5));
        if (came) *arrival = SteadyClock::time_point(SteadyClock::duration(m_arrival.load()));
        return came;
    }

  private:
    // Starts at -1, which is neither the initial 0 nor one of the changes from 1 to 30,000, so no
    // wait can succeed before a callback has come.
    std::atomic<int> m_value{-1};
    std::atomic<SteadyClock::rep> m_arrival{0};
};

// One port on the simulator's pty with one device (station 2 behind the server's own address
// 5) and one word item.
std::string PlcConfiguration(const std::string& ptyPath) {
    std::string text = "Generated configuration of one PLC word\r\n";
    // Tables without rows are still written with their header and name line.
    text += Table("Conversions") + Table("SimulationSignals") + Table("DigitalAlarmDefinitions");
    text += Table("LimitAlarmDefinitions") + Table("DeviceParameters") + Table("Ports");
    // The path and speed belong to the simulator's end of the line: ptyPath is the terminal it
    // opened, and 19200 equals the baud rate set in main.
    text += Row(15, {{0, "1"},
                     {2, "Line"},
                     {6, ptyPath},
                     {7, "19200"},
                     {8, "8"},
                     {12, "1"},
                     {14, N(kStation)}});
    text += Table("Devices");
    text += Row(24, {{0, "1"},
                     {1, "1"},
                     {2, "Plc"},
                     {5, "2"},
                     {6, "3"},
                     {8, "1000"},
                     {9, "1000"},
                     {10, "3"},
                     {11, "1000"},
                     {23, "1"}});
    // The folder table stays empty and the item goes into the root table, which is why its id has
    // no folder part.
    text += Table("Folders") + Table("DataItemsRoot");
    text += Row(
        38, {{0, "1"}, {1, "1"}, {2, "W10"}, {3, "1"}, {26, "1"}, {27, N(kWordIndex)}, {31, "3"}});
    return text + Table("DataItems");
}

struct Group {
    OPCHANDLE handle = 0;
    ComPtr<IOPCItemMgt> items;
    OPCHANDLE item = 0;
};

// Makes an active group with the one word in it, or returns false with a message on stderr. The
// group handle is already set when only AddItems fails, so the caller can still remove the group.
bool AddGroupWithWord(IOPCServer* server, const char16_t* name, DWORD rate, Group& group) {
    LONG bias = 0;
    DWORD revised = 0;
    HRESULT hr = server->AddGroup(
        name, TRUE, rate, 1, &bias, nullptr, 0x0409, &group.handle, &revised, IID_IOPCItemMgt,
        reinterpret_cast<LPUNKNOWN*>(group.items.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        std::fprintf(stderr, "AddGroup: 0x%08X\n", static_cast<unsigned>(hr));
        return false;
    }
    // The definition takes pointers to writable text, so the strings are local copies that have to
    // live until AddItems returns.
    std::u16string id = kItemId, noPath;
    OPCITEMDEF definition{noPath.data(), id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    hr = group.items->AddItems(1, &definition, &results, &errors);
    // Only S_OK will do. AddItems answers S_FALSE when an item was refused, and the server handle
    // would then be of no use.
    if (hr == S_OK) group.item = results[0].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    if (hr != S_OK) std::fprintf(stderr, "AddItems: 0x%08X\n", static_cast<unsigned>(hr));
    return hr == S_OK;
}

double Ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy and picks the value at fraction times size, cut to the last index. For 1,000
// values 0.5 picks index 500, and 1.0 would give 1,000 and becomes 999, the maximum. An empty list
// gives 0.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[at];
}

// One scan: synchronous device reads of the word through a group whose rate is so slow that
// nothing else uses the line meanwhile. The median of their durations.
bool MeasureScan(IOPCServer* server, double* scanMs) {
    // The rate passed below is one hour in milliseconds, far longer than the whole measurement.
    Group group;
    if (!AddGroupWithWord(server, u"Scan", 3600000, group)) return false;
    ComPtr<IOPCSyncIO> io;
    if (FAILED(group.items.As(io))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its channel's one poll
    std::vector<double> durations;
    for (int i = 0; i < 40; ++i) {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        // The clock runs only around the call; checking and freeing the result stay outside the
        // duration.
        const SteadyClock::time_point start = SteadyClock::now();
        const HRESULT hr = io->Read(OPC_DS_DEVICE, 1, &group.item, &states, &errors);
        const SteadyClock::time_point end = SteadyClock::now();
        // states[0] is looked at only after S_OK, when the array is known to be filled.
        const bool good = hr == S_OK && states[0].wQuality == OPC_QUALITY_GOOD;
        if (states) VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        if (!good) {
            std::fprintf(stderr, "device read of %s failed: 0x%08X\n", Utf16ToUtf8(kItemId).c_str(),
                         static_cast<unsigned>(hr));
            return false;
        }
        durations.push_back(Ms(end - start));
    }
    // The interfaces are released before the group is removed. The group has to be gone before the
    // watching group starts, so that it takes no part in the latency measurement.
    io.Reset();
    group.items.Reset();
    server->RemoveGroup(group.handle, TRUE);
    *scanMs = Percentile(durations, 0.5);
    return true;
}

// The watching group at 50 ms with its sink advised.
struct Watch {
    Group group;
    ComPtr<IConnectionPoint> point;
    ComPtr<LastValueSink> sink;
    DWORD cookie = 0;

    // The steps build on one another and the chain stops at the first that fails. What was made
    // until then stays in the members for Stop to take down.
    bool Start(IOPCServer* server) {
        ComPtr<IConnectionPointContainer> container;
        return AddGroupWithWord(server, u"Watch", kRateMs, group) &&
               SUCCEEDED(group.items.As(container)) &&
               SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback,
                                                        point.ReleaseAndGetAddressOf())) &&
               SUCCEEDED(CreateComObject(sink)) &&
               SUCCEEDED(point->Advise(sink->GetUnknown(), &cookie));
    }
    void Stop(IOPCServer* server) {
        // Also runs after a Start that failed part way, so the pointer and the group handle are
        // tested. The sink is disconnected first, while the group still exists.
        if (point) point->Unadvise(cookie);
        point.Reset();
        group.items.Reset();
        if (group.handle) server->RemoveGroup(group.handle, TRUE);
    }
};

// Each change waits for the one before it to arrive, then a random part of a period, so that
// changes fall at every phase of the polling and of the group's updates.
std::vector<double> MeasureLatencies(plcsim::Simulator& sim, LastValueSink& sink, int changes,
                                     int* lost) {
    // The fixed seed gives the same row of pauses in each run, which keeps runs comparable.
    std::mt19937 random(12345);
    // From 5 to 55 ms: a short minimum plus one whole update period.
    std::uniform_int_distribution<int> pause(5, 5 + int(kRateMs));
    std::vector<double> latencies;
    for (int k = 1; k <= changes; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // Goes from 2 up to 30,000, then 1, and round again. The value fits a SHORT, is never the
        // initial 0 and always differs from the one before, so a stale value cannot pass for the
        // new one.
        const SHORT value = SHORT(k % 30000 + 1);
        // Taken before the word is set, so the change lies inside the measured time and a latency
        // cannot be negative.
        const SteadyClock::time_point changed = SteadyClock::now();
        sim.Memory().Set(kWordKind, kWordIndex, WORD(value));
        SteadyClock::time_point arrival;
        if (sink.WaitFor(value, &arrival)) {
            latencies.push_back(Ms(arrival - changed));
        } else {
            // A change that did not arrive within the wait is only counted. It has no latency and
            // does not enter the percentiles.
            ++*lost;
        }
    }
    return latencies;
}

void PrintLatencies(const std::vector<double>& latencies, int changes, int lost, double scanMs) {
    // With a scan of 30 ms the bound is 50 + 30 = 80 ms, and a latency equal to it still counts as
    // within.
    const double bound = double(kRateMs) + scanMs;
    const auto within = std::count_if(latencies.begin(), latencies.end(),
                                      [&](double latency) { return latency <= bound; });
    std::printf("one word at 19200 baud, group at %u ms, %d changes (%d never arrived)\n", kRateMs,
                changes, lost);
    std::printf(
        "one scan (median synchronous device read): %.1f ms; bound: period + scan = "
        "%.1f ms\n",
        scanMs, bound);
    std::printf(
        "change to OnDataChange: median %.1f ms, 99th percentile %.1f ms, min %.1f ms, "
        "max %.1f ms\n",
        Percentile(latencies, 0.5), Percentile(latencies, 0.99), Percentile(latencies, 0.0),
        Percentile(latencies, 1.0));
    // The share refers to the changes that arrived; the lost ones are in the first line of the
    // output.
    std::printf("within the bound: %.1f %%\n",
                latencies.empty() ? 0.0 : 100.0 * double(within) / double(latencies.size()));
}

int Run(plcsim::Simulator& sim, const std::string& ptyPath, int changes) {
    InProcessServer process;
    if (!process.Start(PlcConfiguration(ptyPath), {})) return 1;
    IOPCServer* server = process.Server();
    double scanMs = 0.0;
    // Measured before the watching group exists, because that group's polling would share the line
    // and lengthen the reads.
    if (!MeasureScan(server, &scanMs)) return 1;
    // Declared after process, so its interfaces are released before the server goes.
    Watch watch;
    SteadyClock::time_point arrival;
    // main put 0 into the word, so waiting for 0 proves that the path from the simulator to the
    // sink works and keeps the first update out of the measured changes.
    if (!watch.Start(server) || !watch.sink->WaitFor(0, &arrival)) {
        std::fprintf(stderr, "the watching group got no initial value\n");
        watch.Stop(server);
        return 1;
    }
    int lost = 0;
    const std::vector<double> latencies = MeasureLatencies(sim, *watch.sink, changes, &lost);
    watch.Stop(server);
    PrintLatencies(latencies, changes, lost, scanMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so such an argument ends in the usage message with
    // status 2. Failures while running give 1.
    const int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (changes <= 0) {
        std::fprintf(stderr, "usage: opcda_latency_bench [changes]\n");
        return 2;
    }
    plcsim::Options options;
    options.stations = {kStation};
    options.baudRate = 19200;
    plcsim::Simulator sim(options);
    std::string ptyPath, error;
    // The terminal is opened first because its path goes into the server's configuration.
    if (!sim.OpenPseudoTerminal(&ptyPath, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    // Sets the word before the simulator starts answering, so the first value the server can read
    // is the 0 that Run waits for.
    sim.Memory().Set(kWordKind, kWordIndex, 0);
    sim.Start();
    const int status = Run(sim, ptyPath, changes);
    // Run has destroyed the server by now, so the simulator answers for as long as the server may
    // use the line.
    sim.Stop();
    return status;
}
