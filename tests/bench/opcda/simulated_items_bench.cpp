// Simulated items through OPC DA groups: 100,000 items in groups of 1,000 at 50 ms, each group
// with one counting IOPCDataCallback sink, made through the DA class, AddGroup, AddItems and
// Advise. Prints the item updates delivered per second, CPU per delivered update, resident
// memory per item and the worst lateness of a group's update against its period.
// Usage: opcda_simulated_bench [items] [seconds] [da-threads]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/counters/tag_counters.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"
#include "tests/bench/opcda/InProcessServer.h"
#include "tests/bench/opcda/config_rows.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/wait_until.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Also sets how many items share one sine signal and the ChannelMaxTags value given to the server,
// so a change here moves all three together.
constexpr int kPerGroup = 1000;
// The 1000 / kRateMs in main is an integer division: 50 gives 20 calls a second, while a period
// above 1000 would give 0.
constexpr DWORD kRateMs = 50;

// The lightest client: counts the items it is given and keeps the time of every call.
class CountingSink : public ComObject<CountingSink, DataCallbackDefaults> {
  public:
    // Reserving up front keeps the vector from reallocating inside OnDataChange during the
    // measurement. More calls than expected are still recorded; the vector then grows.
    explicit CountingSink(size_t expectedCalls) { m_times.reserve(expectedCalls); }

    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT*,
                         WORD*, FILETIME*, HRESULT*) override {
        const SteadyClock::time_point now = SteadyClock::now();
        items.fetch_add(dwCount, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(now);
        return S_OK;
    }

    // Returns a copy made under the lock, so the caller can walk it while deliveries keep
    // appending.
    std::vector<SteadyClock::time_point> Times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

    // Runs from the creation of the sink and so includes the initial updates; a rate needs the
    // difference of two readings.
    std::atomic<unsigned long long> items{0};

  private:
    std::mutex m_mutex;
    std::vector<SteadyClock::time_point> m_times;
};

// The members fill in the order in which BuildGroup succeeds. A zero handle or an empty point
// marks a step that was not reached, and RemoveGroups relies on this to clean up a half-built
// group.
struct Group {
    OPCHANDLE handle = 0;
    ComPtr<IOPCItemMgt> items;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    ComPtr<CountingSink> sink;
};

// One port whose device holds every item at the root of the device, one sine signal per group's
// worth of items (signals are shared; each has its own lock). The port is never opened: the
// items are simulated.
std::string SimulatedConfiguration(int itemCount) {
    // Rounds up, so a partly filled last group has its signal too: 100,000 items give 100 signals,
    // 1,001 items give 2.
    const int signals = (itemCount + kPerGroup - 1) / kPerGroup;
    std::string text = "Generated configuration of simulated items\r\n";
    text += Table("Conversions") + Table("SimulationSignals");
    for (int s = 1; s <= signals; ++s) {
        // Sine over 10 s of amplitude 100: every read is a new value.
        text += Row(11, {{0, N(s)}, {2, "Sine" + N(s)}, {4, "4"}, {6, "100"}, {7, "10"}});
    }
    text += Table("DigitalAlarmDefinitions") + Table("LimitAlarmDefinitions");
    text += Table("DeviceParameters") + Table("Ports");
    // "Line" here and "Sim" in the device row are the leading parts of the item ids that
    // BuildGroup asks for; renaming either means changing both places.
    text += Row(15, {{0, "1"}, {2, "Line"}, {6, "COM9:"}, {7, "9600"}, {8, "8"}});
    text += Table("Devices") + Row(24, {{0, "1"}, {1, "1"}, {2, "Sim"}, {6, "3"}, {8, "1000"}});
    text += Table("Folders") + Table("DataItemsRoot");
    // Row numbers count from 1 but the T names from 0, matching the ids made in BuildGroup. The
    // signal number 1 + i / kPerGroup is 1 for items 0 to 999 and 2 from item 1000, and stays
    // within the signals written above.
    for (int i = 0; i < itemCount; ++i) {
        text += Row(38, {{0, N(i + 1)},
                         {1, "1"},
                         {2, "T" + N(i)},
                         {3, N(i + 1)},
                         {6, N(1 + i / kPerGroup)},
                         {26, "1"},
                         {27, N(i % 30000)},
                         {31, "10"}});
    }
    return text + Table("DataItems");
}

// The first two fields of statm are the total and resident sizes in pages, converted here for
// pages of 4096 bytes. If the file cannot be read, the result is 0.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096.0;
}

// std::clock adds up the processor time of the whole process, so the threads of the in-process
// server and the sinks' callbacks are included.
double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// AddGroup at 50 ms, AddItems with the group's share of items, Advise of a counting sink.
bool BuildGroup(IOPCServer* server, int index, int firstItem, int count, size_t expectedCalls,
                Group& group) {
    const std::u16string name = u"G" + Utf8ToUtf16(N(index));
    LONG bias = 0;
    DWORD revised = 0;
    HRESULT hr =
        server->AddGroup(name.c_str(), TRUE, kRateMs, OPCHANDLE(index), &bias, nullptr, 0x0409,
                         &group.handle, &revised, IID_IOPCItemMgt,
                         reinterpret_cast<LPUNKNOWN*>(group.items.ReleaseAndGetAddressOf()));
    // Success codes other than S_OK also stop the bench. OPC_S_UNSUPPORTEDRATE, for one, means the
    // server chose another rate, and then kRateMs would be the wrong period to measure lateness
    // against.
    if (hr != S_OK) {
        std::fprintf(stderr, "AddGroup %d: 0x%08X\n", index, static_cast<unsigned>(hr));
        return false;
    }
    // The definitions hold raw pointers into ids and noPath. Sizing ids once keeps its strings in
    // place, and both must outlive the AddItems call.
    std::vector<std::u16string> ids(static_cast<size_t>(count));
    std::vector<OPCITEMDEF> definitions(static_cast<size_t>(count));
    std::u16string noPath;
    for (int i = 0; i < count; ++i) {
        // Name and client handle use the same number across the groups: with firstItem 3000, i = 5
        // asks for Line.Sim.T3005 with handle 3005.
        ids[size_t(i)] = u"Line.Sim.T" + Utf8ToUtf16(N(firstItem + i));
        definitions[size_t(i)] = OPCITEMDEF{noPath.data(),
                                            ids[size_t(i)].data(),
                                            TRUE,
                                            OPCHANDLE(firstItem + i),
                                            0,
                                            nullptr,
                                            VT_EMPTY,
                                            0};
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    hr = group.items->AddItems(DWORD(count), definitions.data(), &results, &errors);
    // The server allocates both arrays and the caller frees them. Doing so before the check of hr
    // covers the failure path as well; CoTaskMemFree accepts null.
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // AddItems returns S_FALSE when some items were refused. That counts as failure here, because
    // main waits for as many updates as there are items.
    if (hr != S_OK) {
        std::fprintf(stderr, "AddItems of group %d: 0x%08X\n", index, static_cast<unsigned>(hr));
        return false;
    }
    ComPtr<IConnectionPointContainer> container;
    hr = group.items.As(container);
    // Each step runs only if the one before succeeded, so the single check at the end reports the
    // first failure.
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(IID_IOPCDataCallback,
                                            group.point.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = CreateComObject(group.sink, expectedCalls);
    // Callbacks can arrive from here on, before this function returns, so the sink has to be
    // complete by now.
    if (SUCCEEDED(hr)) hr = group.point->Advise(group.sink->GetUnknown(), &group.cookie);
    if (FAILED(hr)) {
        std::fprintf(stderr, "Advise on group %d: 0x%08X\n", index, static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

struct Lateness {
    double worstMs = 0.0;
    unsigned long missed = 0;  // gaps of more than one and a half periods
};

// Each gap between consecutive deliveries of a group within [from, to] against the period.
Lateness MeasureLateness(std::vector<Group>& groups, SteadyClock::time_point from,
                         SteadyClock::time_point to) {
    Lateness result;
    for (Group& group : groups) {
        std::vector<SteadyClock::time_point> times = group.sink->Times();
        for (size_t k = 1; k < times.size(); ++k) {
            // Both ends of a gap must lie in the window, which leaves out gaps that straddle its
            // edges. A group with fewer than two deliveries in the window adds nothing to the
            // result.
            if (times[k - 1] < from || times[k] > to) continue;
            const double gap =
                std::chrono::duration<double, std::milli>(times[k] - times[k - 1]).count();
            // With a 50 ms period, a gap of 60 ms is 10 ms late and not missed; one of 80 ms is 30
            // ms late and missed, being above 75. Early updates give negative values, which the
            // starting 0 hides. A long gap counts once, however many periods it spans.
            result.worstMs = std::max(result.worstMs, gap - kRateMs);
            if (gap > 1.5 * kRateMs) ++result.missed;
        }
    }
    return result;
}

// Needs a sink in each group, so call it only after BuildGroups has succeeded. The counters are
// read one after another while deliveries go on, so the sum is not a snapshot of one instant.
unsigned long long Delivered(std::vector<Group>& groups) {
    unsigned long long n = 0;
    for (Group& group : groups) n += group.sink->items.load();
    return n;
}

bool BuildGroups(IOPCServer* server, int itemCount, size_t expectedCalls,
                 std::vector<Group>& groups) {
    groups.resize(size_t((itemCount + kPerGroup - 1) / kPerGroup));
    for (size_t g = 0; g < groups.size(); ++g) {
        const int first = int(g) * kPerGroup;
        // The last group takes what is left: 2,500 items make groups of 1,000, 1,000 and 500. On
        // failure the groups made so far stay in the vector for the caller to pass to
        // RemoveGroups.
        if (!BuildGroup(server, int(g), first, std::min(kPerGroup, itemCount - first),
                        expectedCalls, groups[g]))
            return false;
    }
    return true;
}

void RemoveGroups(IOPCServer* server, std::vector<Group>& groups) {
    for (Group& group : groups) {
        // The subscription is ended and the interface pointers are released before the server is
        // told to remove the group. The sink stays referenced until the vector is destroyed.
        if (group.point) group.point->Unadvise(group.cookie);
        group.point.Reset();
        group.items.Reset();
        if (group.handle) server->RemoveGroup(group.handle, TRUE);
    }
}

// What one measured window of the running groups gave.
struct Window {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    unsigned long long delivered = 0;
    DWORD tagUpdates = 0;
    Lateness lateness;
};

Window MeasureWindow(std::vector<Group>& groups, int seconds) {
    Window window;
    const unsigned long long delivered0 = Delivered(groups);
    const DWORD tagUpdates0 = tag_counters::CacheUpdates();
    const double cpu0 = CpuSeconds();
    const SteadyClock::time_point wall0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const SteadyClock::time_point wall1 = SteadyClock::now();
    window.cpuSeconds = CpuSeconds() - cpu0;
    window.delivered = Delivered(groups) - delivered0;
    // Unsigned subtraction stays right if the counter wraps once between the two readings.
    window.tagUpdates = tag_counters::CacheUpdates() - tagUpdates0;
    window.wallSeconds = std::chrono::duration<double>(wall1 - wall0).count();
    // Comes last because it copies the time lists of the groups, and that work must not enter the
    // CPU figure.
    window.lateness = MeasureLateness(groups, wall0, wall1);
    return window;
}

// Resident sizes: the empty process, the started server, the groups built, and running.
struct Resident {
    double empty = 0.0;
    double started = 0.0;
    double built = 0.0;
    double running = 0.0;
};

void PrintFigures(int itemCount, size_t groupCount, DWORD threads, const Window& w,
                  const Resident& r, double buildSeconds) {
    // Nanoseconds per update: 2 s of CPU over 4,000,000 updates is 500 ns. With nothing delivered
    // it gives 0 instead of dividing by zero.
    const auto perDelivered = [&](double cpu) {
        return w.delivered ? cpu * 1e9 / double(w.delivered) : 0.0;
    };
    std::printf("items %d in %zu groups of %d at %u ms, DA threads %u, %.0f s measured\n",
                itemCount, groupCount, kPerGroup, kRateMs, threads, w.wallSeconds);
    // At 50 ms the rate asks for 20 updates of an item per second, so 100,000 items ask for
    // 2,000,000.
    std::printf("item updates delivered per second: %.0f (the rate asks %.0f)\n",
                double(w.delivered) / w.wallSeconds, double(itemCount) * (1000.0 / kRateMs));
    std::printf(
        "tag cache updates per second: %.0f (values the channels read; updates of one "
        "item between two group updates reach the client once)\n",
        double(w.tagUpdates) / w.wallSeconds);
    std::printf(
        "CPU per delivered update: %.0f ns (process CPU over all threads / delivered; "
        "target 500 ns)\n",
        perDelivered(w.cpuSeconds));
    std::printf("CPU per tag cache update: %.0f ns; CPU load: %.2f cores\n",
                w.tagUpdates ? w.cpuSeconds * 1e9 / double(w.tagUpdates) : 0.0,
                w.cpuSeconds / w.wallSeconds);
    std::printf("building the groups (AddGroup, AddItems, Advise): %.2f s\n", buildSeconds);
    std::printf(
        "resident memory per item: %.0f bytes after building, %.0f bytes running "
        "(tag, channel, item and group share; target 512)\n",
        (r.built - r.started) / itemCount, (r.running - r.started) / itemCount);
    std::printf(
        "resident memory per item of the started server before any group: %.0f bytes "
        "(address space, configuration database, pools)\n",
        (r.started - r.empty) / itemCount);
    std::printf(
        "worst lateness of a group update: %.1f ms over the %u ms period; "
        "%lu gaps of more than 1.5 periods\n",
        w.lateness.worstMs, kRateMs, w.lateness.missed);
}

}  // namespace

int main(int argc, char** argv) {
    const int itemCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const DWORD threads = argc > 3 ? DWORD(std::atoi(argv[3])) : 2;
    constexpr int kWarmUpSeconds = 2;
    // atoi gives 0 for text that is not a number, so such arguments end up here too.
    if (itemCount <= 0 || seconds <= 0 || threads == 0) {
        std::fprintf(stderr, "usage: opcda_simulated_bench [items] [seconds] [da-threads]\n");
        return 2;
    }

    std::string configuration = SimulatedConfiguration(itemCount);
    Resident resident;
    resident.empty = ResidentBytes();
    // Declared before the groups, so on return the groups' interface pointers are released before
    // the server object is destroyed.
    InProcessServer process;
    if (!process.Start(configuration,
                       {{u"DAComponentNumThreads", threads}, {u"ChannelMaxTags", kPerGroup}}))
        return 1;
    IOPCServer* server = process.Server();
    // Swapping with an empty string gives up the buffer; clear() could keep its capacity and leave
    // the text in the resident size.
    std::string().swap(configuration);
    // The heap keeps what loading the configuration freed; handing it back makes the resident
    // size grow with what the groups really take.
    malloc_trim(0);
    resident.started = ResidentBytes();

    const SteadyClock::time_point build0 = SteadyClock::now();
    std::vector<Group> groups;
    // Room for the warm-up, the window and 2 s more at 20 calls a second, plus 16: the default 10
    // s gives 14 * 20 + 16 = 296 entries per sink.
    const size_t expectedCalls = size_t(kWarmUpSeconds + seconds + 2) * (1000 / kRateMs) + 16;
    const bool built = BuildGroups(server, itemCount, expectedCalls, groups);
    resident.built = ResidentBytes();
    const double buildSeconds = std::chrono::duration<double>(SteadyClock::now() - build0).count();
    // The order of the two conditions matters: Delivered uses the sink of each group, and after a
    // failed build some groups have none.
    if (!built || !WaitUntil([&] { return Delivered(groups) >= (unsigned long long)itemCount; },
                             std::chrono::seconds(30))) {
        std::fprintf(stderr,
                     "the groups were not built or not every item got its initial "
                     "update\n");
        RemoveGroups(server, groups);
        return 1;
    }
    // Keeps the burst of initial updates out of the measured window.
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    const Window window = MeasureWindow(groups, seconds);
    // Read while the groups still exist; after RemoveGroups it would no longer show what running
    // groups hold.
    resident.running = ResidentBytes();
    PrintFigures(itemCount, groups.size(), threads, window, resident, buildSeconds);
    RemoveGroups(server, groups);
    return 0;
}
