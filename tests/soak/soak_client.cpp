// One client of the soak run: a process on the bus that adds and removes groups, reads, writes
// back what it read and watches, at random, until it is told to stop (SIGTERM) or killed. With
// --hold it only keeps a server object, so the server's instance lives through the whole run.
//
// quorlin-soak-client --bus ADDRESS --seed N [--hold] ITEM...
// Prints "ready" once it holds its server object; a failed call ends it with status 1 and the
// call's name and result on standard error; SIGTERM ends it with status 0 and its tallies: the
// work done, the callbacks its watches got and how long its calls took.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/server_guids.h"
#include "platform/com/task_allocator.h"
#include "platform/dbus/create_instance.h"
#include "platform/opc/hresult_names.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/DataCallbackSink.h"

namespace {

volatile sig_atomic_t g_stop = 0;
// Callbacks may still arrive while a group goes, so their tally outlives every group.
std::atomic<long> g_changes{0};

void OnTerminate(int) {
    g_stop = 1;
}

struct Options {
    std::string bus;
    unsigned seed = 1;
    bool hold = false;
    std::vector<std::string> items;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bus" && i + 1 < argc) {
            options->bus = argv[++i];
        } else if (arg == "--seed" && i + 1 < argc) {
            options->seed = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (arg == "--hold") {
            options->hold = true;
        } else {
            options->items.push_back(arg);
        }
    }
    return !options->bus.empty() && (options->hold || !options->items.empty());
}

using Clock = std::chrono::steady_clock;

// A watch that lasted this long without a callback counts as silent: its initial update is due
// at the group's first update, one rate period (at most 250 ms) after the advise.
constexpr double kSilentAfterSeconds = 2.0;

struct Tallies {
    long groupsAdded = 0, groupsRemoved = 0, reads = 0, writes = 0, advises = 0;
    long silentWatches = 0;
    double watchedSeconds = 0;
    std::vector<double> callMs;        // the duration of every call served by the server alone
    std::vector<double> deviceCallMs;  // and of every call that waits for the PLCs

    static double Percentile(const std::vector<double>& durations, double share) {
        if (durations.empty()) return 0;
        std::vector<double> sorted = durations;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(share * static_cast<double>(sorted.size() - 1))];
    }
};

// Whether a call waits for serial exchanges: those queue behind every other client's.
enum class Reaches { kServer, kDevice };

// The callbacks of one advised group, counted while it lasts (and after: late ones still come).
struct Watching {
    Clock::time_point since = Clock::now();
    std::shared_ptr<std::atomic<long>> changes = std::make_shared<std::atomic<long>>(0);
};

struct HeldGroup {
    std::unique_ptr<ClientGroup> group;
    std::unique_ptr<Watching> watching;  // when advised
};

// A failed call ends the client: the soak counts it as the server's fault.
void Require(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr)) return;
    std::fprintf(stderr, "soak client: %s failed: error %s\n", call, DescribeHResult(hr).c_str());
    std::exit(1);
}

class RandomClient {
  public:
    RandomClient(IOPCServer* server, const Options& options)
        : m_server(server), m_items(options.items), m_random(options.seed) {}

    void Step() {
        switch (Pick(5)) {
            case 0:
                AddGroup();
                break;
            case 1:
                RemoveGroup();
                break;
            case 2:
                Read();
                break;
            case 3:
                WriteBack();
                break;
            default:
                Watch();
                break;
        }
    }

    // The watches still open end here, so they count too.
    void PrintTallies() {
        while (!m_groups.empty()) RemoveGroup(m_groups.size() - 1);
        std::printf(
            "groups added %ld removed %ld, reads %ld, writes %ld, advises %ld, changes %ld, "
            "watched %.1f s, silent watches %ld, calls %zu, p50 %.1f ms, p99 %.1f ms, max %.1f "
            "ms, device calls %zu, p99 %.1f ms, max %.1f ms\n",
            m_tallies.groupsAdded, m_tallies.groupsRemoved, m_tallies.reads, m_tallies.writes,
            m_tallies.advises, g_changes.load(), m_tallies.watchedSeconds, m_tallies.silentWatches,
            m_tallies.callMs.size(), Tallies::Percentile(m_tallies.callMs, 0.5),
            Tallies::Percentile(m_tallies.callMs, 0.99), Tallies::Percentile(m_tallies.callMs, 1.0),
            m_tallies.deviceCallMs.size(), Tallies::Percentile(m_tallies.deviceCallMs, 0.99),
            Tallies::Percentile(m_tallies.deviceCallMs, 1.0));
    }

  private:
    static constexpr size_t kMaxGroups = 4;
    static constexpr DWORD kRates[] = {100, 250, 500, 1000};

    size_t Pick(size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(m_random);
    }

    // Runs one call and notes how long it took.
    template <class Call>
    auto Timed(Call call, Reaches reaches = Reaches::kServer) {
        const auto start = Clock::now();
        auto result = call();
        (reaches == Reaches::kDevice ? m_tallies.deviceCallMs : m_tallies.callMs)
            .push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return result;
    }

    void AddGroup() { AddGroup(Pick(2) == 0, kRates[Pick(4)]); }

    // A group of 1 to 8 random items; the group is the last of m_groups then.
    void AddGroup(bool active, DWORD rate) {
        if (m_groups.size() >= kMaxGroups) RemoveGroup();
        auto added = std::make_unique<ClientGroup>();
        Require(Timed([&] { return added->Create(m_server, {active, rate, 0.0f}); }), "AddGroup");
        std::vector<std::string> ids;
        for (size_t n = 1 + Pick(8); n > 0; --n) ids.push_back(m_items[Pick(m_items.size())]);
        Require(Timed([&] { return added->AddItems(ids); }), "AddItems");
        m_groups.push_back({std::move(added), nullptr});
        ++m_tallies.groupsAdded;
    }

    void RemoveGroup() {
        if (!m_groups.empty()) RemoveGroup(Pick(m_groups.size()));
    }

    // Unadvise and RemoveGroup, timed as one call; a watch ends here.
    void RemoveGroup(size_t index) {
        HeldGroup held = std::move(m_groups[index]);
        m_groups.erase(m_groups.begin() + static_cast<long>(index));
        Timed([&] {
            held.group.reset();
            return 0;
        });
        ++m_tallies.groupsRemoved;
        if (!held.watching) return;
        const double seconds =
            std::chrono::duration<double>(Clock::now() - held.watching->since).count();
        m_tallies.watchedSeconds += seconds;
        if (seconds >= kSilentAfterSeconds && *held.watching->changes == 0) {
            ++m_tallies.silentWatches;
        }
    }

    // The server handles of a random group's accepted items; empty when there is no group.
    std::vector<OPCHANDLE> SomeItems(ClientGroup** chosen) {
        std::vector<OPCHANDLE> handles;
        if (m_groups.empty()) return handles;
        *chosen = m_groups[Pick(m_groups.size())].group.get();
        for (size_t i : (*chosen)->AddedItems()) handles.push_back((*chosen)->Items()[i].server);
        return handles;
    }

    // Reads the items; the values, in the handles' order.
    std::vector<VARIANT> ReadItems(ClientGroup& group, std::vector<OPCHANDLE>& handles,
                                   OPCDATASOURCE source) {
        ComPtr<IOPCSyncIO> io;
        Require(group.Get(io), "QueryInterface(IOPCSyncIO)");
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        Require(Timed(
                    [&] {
                        return io->Read(source, static_cast<DWORD>(handles.size()), handles.data(),
                                        &states, &errors);
                    },
                    source == OPC_DS_DEVICE ? Reaches::kDevice : Reaches::kServer),
                "Read");
        std::vector<VARIANT> values(handles.size());
        for (size_t i = 0; i < handles.size(); ++i) values[i] = states[i].vDataValue;
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        ++m_tallies.reads;
        return values;
    }

    void Read() {
        ClientGroup* group = nullptr;
        std::vector<OPCHANDLE> handles = SomeItems(&group);
        if (handles.empty()) return AddGroup();
        // The serial lines are slow: most reads are served from the cache, as most clients do.
        const OPCDATASOURCE source = Pick(5) == 0 ? OPC_DS_DEVICE : OPC_DS_CACHE;
        for (VARIANT& value : ReadItems(*group, handles, source)) VariantClear(&value);
    }

    // Writes each item the value it has; read-only items answer with their own error.
    void WriteBack() {
        ClientGroup* group = nullptr;
        std::vector<OPCHANDLE> handles = SomeItems(&group);
        if (handles.empty()) return AddGroup();
        std::vector<VARIANT> values = ReadItems(*group, handles, OPC_DS_CACHE);
        ComPtr<IOPCSyncIO> io;
        Require(group->Get(io), "QueryInterface(IOPCSyncIO)");
        HRESULT* errors = nullptr;
        const HRESULT hr = Timed(
            [&] {
                return io->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(),
                                 &errors);
            },
            Reaches::kDevice);
        CoTaskMemFree(errors);
        for (VARIANT& value : values) VariantClear(&value);
        Require(hr, "Write");
        ++m_tallies.writes;
    }

    // As a watching client does: an active group of its own, fast, with a sink.
    void Watch() {
        AddGroup(true, kRates[Pick(2)]);
        auto watching = std::make_unique<Watching>();
        ComPtr<DataCallbackSink> sink;
        Require(CreateComObject(
                    sink,
                    [changes = watching->changes](DWORD, std::vector<ItemUpdate>&) {
                        ++*changes;
                        ++g_changes;
                    },
                    DataCallbackSink::WriteHandler{}),
                "CreateComObject(sink)");
        Require(Timed([&] { return m_groups.back().group->Advise(sink->GetUnknown()); }), "Advise");
        watching->since = Clock::now();
        m_groups.back().watching = std::move(watching);
        ++m_tallies.advises;
    }

    IOPCServer* m_server;
    const std::vector<std::string>& m_items;
    std::mt19937 m_random;
    std::vector<HeldGroup> m_groups;
    Tallies m_tallies;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: quorlin-soak-client --bus ADDRESS --seed N [--hold] ITEM...\n");
        return 2;
    }
    ::signal(SIGTERM, OnTerminate);
    ComPtr<IOPCServer> server;
    std::string problem;
    const HRESULT hr = dbus::CoCreateInstanceEx(
        CLSID_QuorvexDA, CLSCTX_LOCAL_SERVER, options.bus, IID_IOPCServer,
        reinterpret_cast<void**>(server.ReleaseAndGetAddressOf()), &problem);
    if (FAILED(hr)) {
        std::fprintf(stderr, "soak client: no server object: error %s: %s\n",
                     DescribeHResult(hr).c_str(), problem.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (options.hold) {
        while (!g_stop) ::usleep(20000);
        return 0;
    }
    std::mt19937 pause(options.seed);
    {
        RandomClient client(server.Get(), options);
        while (!g_stop) {
            client.Step();
            ::usleep(std::uniform_int_distribution<useconds_t>(10000, 60000)(pause));
        }
        client.PrintTallies();
    }
    return 0;
}
