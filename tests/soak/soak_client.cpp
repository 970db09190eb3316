// One client of the soak run: a process on the bus that adds and removes groups, reads, writes
// back what it read and watches, at random, until it is told to stop (SIGTERM) or killed. With
// --hold it only keeps a server object, so the server's instance lives through the whole run.
//
// quorlin-soak-client --bus ADDRESS --seed N [--hold] ITEM...
// Prints "ready" once it holds its server object; a failed call ends it with status 1 and the
// call's name and result on standard error; SIGTERM ends it with status 0 and its tallies.
#include <signal.h>
#include <unistd.h>

#include <atomic>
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

struct Tallies {
    long groupsAdded = 0, groupsRemoved = 0, reads = 0, writes = 0, advises = 0;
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

    void PrintTallies() const {
        std::printf(
            "groups added %ld removed %ld, reads %ld, writes %ld, advises %ld, changes %ld\n",
            m_tallies.groupsAdded, m_tallies.groupsRemoved, m_tallies.reads, m_tallies.writes,
            m_tallies.advises, g_changes.load());
    }

  private:
    static constexpr size_t kMaxGroups = 4;
    static constexpr DWORD kRates[] = {100, 250, 500, 1000};

    size_t Pick(size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(m_random);
    }

    void AddGroup() { AddGroup(Pick(2) == 0, kRates[Pick(4)]); }

    // A group of 1 to 8 random items; the group is the last of m_groups then.
    void AddGroup(bool active, DWORD rate) {
        if (m_groups.size() >= kMaxGroups) RemoveGroup();
        auto added = std::make_unique<ClientGroup>();
        Require(added->Create(m_server, {active, rate, 0.0f}), "AddGroup");
        std::vector<std::string> ids;
        for (size_t n = 1 + Pick(8); n > 0; --n) ids.push_back(m_items[Pick(m_items.size())]);
        Require(added->AddItems(ids), "AddItems");
        m_groups.push_back(std::move(added));
        ++m_tallies.groupsAdded;
    }

    void RemoveGroup() {
        if (m_groups.empty()) return;
        m_groups.erase(m_groups.begin() + static_cast<long>(Pick(m_groups.size())));
        ++m_tallies.groupsRemoved;
    }

    // The server handles of a random group's accepted items; empty when there is no group.
    std::vector<OPCHANDLE> SomeItems(ClientGroup** chosen) {
        std::vector<OPCHANDLE> handles;
        if (m_groups.empty()) return handles;
        *chosen = m_groups[Pick(m_groups.size())].get();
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
        Require(
            io->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states, &errors),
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
        const HRESULT hr =
            io->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), &errors);
        CoTaskMemFree(errors);
        for (VARIANT& value : values) VariantClear(&value);
        Require(hr, "Write");
        ++m_tallies.writes;
    }

    // As a watching client does: an active group of its own, fast, with a sink.
    void Watch() {
        AddGroup(true, kRates[Pick(2)]);
        ComPtr<DataCallbackSink> sink;
        Require(CreateComObject(
                    sink, [](DWORD, std::vector<ItemUpdate>&) { ++g_changes; },
                    DataCallbackSink::WriteHandler{}),
                "CreateComObject(sink)");
        Require(m_groups.back()->Advise(sink->GetUnknown()), "Advise");
        ++m_tallies.advises;
    }

    IOPCServer* m_server;
    const std::vector<std::string>& m_items;
    std::mt19937 m_random;
    std::vector<std::unique_ptr<ClientGroup>> m_groups;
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
