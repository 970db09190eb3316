// One client, 10,000 items at 50 ms: item updates delivered per second through OnDataChange, the
// server's CPU and (out of process) the bytes on the bus per delivered item; a synchronous read
// of one item. Each out of process (through a private bus) and in process, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/server_guids.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/task_allocator.h"
#include "platform/dbus/create_instance.h"
#include "platform/opc/opcda.h"
#include "tests/bench/dbus/CountingRelay.h"
#include "tests/bench/opcda/InProcessServer.h"
#include "tests/dbus/PrivateBus.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/registry_sandbox.h"

namespace {

constexpr const char16_t* kItem = u"Line2.Station.Demo.Ramp";

class CountingSink : public ComObject<CountingSink, DataCallbackDefaults> {
  public:
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT*,
                         WORD*, FILETIME*, HRESULT*) override {
        items.fetch_add(dwCount, std::memory_order_relaxed);
        return S_OK;
    }
    std::atomic<uint64_t> items{0};
};

// CPU seconds a process has used (user and system).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field of the stat line is the command name in parentheses, which may itself hold
    // spaces or parentheses. Starting two characters after the last ')' makes the first field read
    // number 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // The loop counter follows the field numbers of /proc/<pid>/stat, where 14 is user time and 15
    // is system time, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    // Converts ticks to seconds: 150 user and 50 system ticks at 100 ticks per second give 2.0.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The server out of process (started by a private bus) or in process. Out of process, the
// client's connection can go through a relay that counts its bytes.
struct Server {
    explicit Server(bool outOfProcess, bool countBytes = false) {
        if (!outOfProcess) {
            std::ifstream sample(QUORLIN_SOURCE_DIR "/examples/quorlin.txt", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(sample)),
                             std::istreambuf_iterator<char>());
            inProcess = std::make_unique<InProcessServer>();
            if (inProcess->Start(text, {})) server = inProcess->Server();
            pid = getpid();
            return;
        }
        sandbox = std::make_unique<RegistrySandbox>();
        RegistrySandbox::SetText(u"FileName", u"" QUORLIN_SOURCE_DIR "/examples/quorlin.txt",
                                 REG_SZ, u"Configuration");
        bus = std::make_unique<PrivateBus>();
        std::string address = bus->Address();
        if (countBytes) {
            relay = std::make_unique<CountingRelay>(bus->Directory() + "/socket",
                                                    bus->Directory() + "/relay");
            if (!relay->Listening()) return;
            address = relay->Address();
        }
        dbus::CoCreateInstanceEx(CLSID_QuorvexDA, CLSCTX_LOCAL_SERVER, address, IID_IOPCServer,
                                 reinterpret_cast<void**>(server.ReleaseAndGetAddressOf()));
        pid = bus->ServerPid();
    }
    ~Server() {
        server.Reset();
        inProcess.reset();
    }

    std::unique_ptr<RegistrySandbox> sandbox;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<CountingRelay> relay;
    std::unique_ptr<InProcessServer> inProcess;
    ComPtr<IOPCServer> server;
    pid_t pid = 0;
};

// An active group of count items, all the moving ramp.
ComPtr<IOPCItemMgt> AddGroup(IOPCServer* server, DWORD rate, DWORD count,
                             std::vector<OPCHANDLE>* handles) {
    ComPtr<IOPCItemMgt> items;
    OPCHANDLE group = 0;
    DWORD revised = 0;
    server->AddGroup(u"bench", TRUE, rate, 1, nullptr, nullptr, 0, &group, &revised,
                     IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(items.ReleaseAndGetAddressOf()));
    // An empty pointer is the sign of failure here; without a group there is nothing to add items
    // to.
    if (!items) return items;
    std::vector<OPCITEMDEF> defs(count);
    for (DWORD i = 0; i < count; ++i) {
        defs[i].szAccessPath = const_cast<LPWSTR>(u"");
        defs[i].szItemID = const_cast<LPWSTR>(kItem);
        defs[i].bActive = TRUE;
        // Each definition names the same item, and the client handle, which is the index, tells
        // them apart.
        defs[i].hClient = i;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (SUCCEEDED(items->AddItems(count, defs.data(), &results, &errors))) {
        // Server handles are appended in the order of the definitions, so handles[i] belongs to
        // client handle i.
        for (DWORD i = 0; i < count; ++i) handles->push_back(results[i].hServer);
    }
    // The server allocates both arrays with the task allocator and the caller has to free them.
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return items;
}

void DataChange(benchmark::State& state) {
    const bool outOfProcess = state.range(0) != 0;
    Server server(outOfProcess, outOfProcess);
    if (!server.server) return state.SkipWithError("no server");
    std::vector<OPCHANDLE> handles;
    ComPtr<IOPCItemMgt> group = AddGroup(server.server.Get(), 50, 10000, &handles);
    ComPtr<CountingSink> sink;
    CreateComObject(sink);
    ComPtr<IConnectionPointContainer> container;
    group->QueryInterface(IID_PPV_ARGS(container.ReleaseAndGetAddressOf()));
    ComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf());
    DWORD cookie = 0;
    point->Advise(sink->GetUnknown(), &cookie);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first full update
    uint64_t delivered = 0, bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const uint64_t before = sink->items.load();
        const uint64_t bytesBefore = server.relay ? server.relay->Bytes() : 0;
        const double cpuBefore = CpuSeconds(server.pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        delivered += sink->items.load() - before;
        bytes += (server.relay ? server.relay->Bytes() : 0) - bytesBefore;
        cpu += CpuSeconds(server.pid) - cpuBefore;
    }
    state.counters["items/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["server_us/item"] = delivered ? cpu * 1e6 / static_cast<double>(delivered) : 0;
    // Between the client and the daemon; the daemon's link to the server carries the same again.
    if (server.relay) {
        state.counters["bus_bytes/item"] =
            delivered ? static_cast<double>(bytes) / static_cast<double>(delivered) : 0;
    }
    point->Unadvise(cookie);
}
BENCHMARK(DataChange)
    ->ArgName("out_of_process")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Times the synchronous call with its clean-up. The group and the IOPCSyncIO pointer are obtained
// once, outside the loop.
void ReadOneItem(benchmark::State& state) {
    Server server(state.range(0) != 0);
    if (!server.server) return state.SkipWithError("no server");
    std::vector<OPCHANDLE> handles;
    ComPtr<IOPCItemMgt> group = AddGroup(server.server.Get(), 1000, 1, &handles);
    ComPtr<IOPCSyncIO> io;
    group->QueryInterface(IID_PPV_ARGS(io.ReleaseAndGetAddressOf()));
    for (auto _ : state) {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        // Reading from the cache keeps device access out of the figure, so the difference between
        // the two arguments is the cost of the transport.
        io->Read(OPC_DS_CACHE, 1, handles.data(), &states, &errors);
        // The variant is cleared before its array is freed, because CoTaskMemFree releases only
        // the array and not what a value inside it may own.
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
}
BENCHMARK(ReadOneItem)->ArgName("out_of_process")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
