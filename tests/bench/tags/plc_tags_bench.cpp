// PLC items at scale: 1,000 words and 1,000 bits on two devices of one port at 19200 baud, read
// from the PLC simulator through channels, the read operation and the line. Prints the exchanges
// per cycle against the packing optimum (the fewest requests the limits allow, counted over
// every split) and the cycle time against the line floor, a lower bound: the bytes of the
// exchanges (request frame, the master's ACK, answer frame; not the master's idle polls, nor the
// slave's ACK of the answer, which goes out during the next pause) at the line's real character
// time, plus the pause before each exchange.
// Usage: tags_plc_bench [seconds]
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/tags/COPCChannel.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "engine/tags/IOPCTagClient.h"
#include "engine/tags/PlcDeviceLayer.h"
#include "host/TaskScheduler.h"
#include "plc/DeviceSettings.h"
#include "tests/bench/plc/line_floor.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"

namespace {

constexpr int kObjects = 1000;

class CountingItem final : public IOPCTagClient {
  public:
    DWORD GetUpdateRate() override { return 2; }
    bool IsForeground() override { return true; }
    bool IsBackground() override { return false; }
    void DeliverValue(HRESULT, const FILETIME&, const FILETIME&, WORD quality,
                      const VARIANT&) override {
        ++count;
        if (quality == 0xC0) ++good;
    }
    void OnTagChanged() override {}
    std::atomic<unsigned long> count{0}, good{0};
};

std::vector<std::shared_ptr<DeviceSettings>> g_devices;

// A device with kObjects / 2 words (%MW, VT_I2, items W0...) and as many bits (%M, VT_BOOL,
// items B0...).
ComPtr<COPCMemoryBranch> AddDevice(COPCMemoryBranch* port, std::shared_ptr<PortSettings> line,
                                   const char16_t* name, BYTE routing) {
    ComPtr<COPCMemoryBranch> device;
    COPCMemoryBranch::Create(name, device);
    auto settings = std::make_shared<DeviceSettings>();
    settings->Name = name;
    settings->RoutingByte1 = routing;
    settings->DeviceModel = 3;  // 512 bits, 254 words per request
    settings->FrameMode = 1;
    settings->ReadTimeout = settings->WriteTimeout = 1000;
    settings->Port = line;
    settings->FillLimitsAndFlags(nullptr);
    device->SetDeviceSettings(settings);
    g_devices.push_back(settings);
    port->AddBranch(device.Get());
    for (LONG kind : {1, 0}) {
        for (int i = 0; i < kObjects / 2; ++i) {
            ComPtr<COPCMemoryLeaf> leaf;
            const std::string n = (kind == 1 ? "W" : "B") + std::to_string(i);
            COPCMemoryLeaf::Create(std::u16string(n.begin(), n.end()), leaf);
            leaf->SetAccessRightsFromObjectKind(kind, false);
            leaf->SetPlcAddress(kind, i, false, 0, 0, 0);
            leaf->SetDataTypeCode(kind == 1 ? 3 : 1);
            device->AddLeaf(leaf.Get());
        }
    }
    return device;
}

// The fewest requests that read kObjects / 2 consecutive objects of a kind.
bench::ReadPlan OptimalReads(const DeviceSettings& device, DWORD kind) {
    std::vector<std::pair<DWORD, DWORD>> objects;
    for (int i = 0; i < kObjects / 2; ++i) objects.emplace_back(kind, DWORD(i));
    return bench::OptimalReads(device, 19200, objects);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    plcsim::Options options;
    options.stations = {5};
    options.baudRate = 19200;
    plcsim::Simulator sim(options);
    std::string path, error;
    if (!sim.OpenPseudoTerminal(&path, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    sim.Start();

    TaskScheduler general, da;
    general.Start(2);
    da.Start(2);
    ComPtr<COPCAddressSpace> space;
    COPCAddressSpace::Create(space);
    ComPtr<COPCMemoryBranch> port;
    COPCMemoryBranch::Create(u"Line", port);
    auto line = std::make_shared<PortSettings>();
    line->FileName = std::u16string(path.begin(), path.end()) + u":";
    line->BaudRate = 19200;
    line->RtsControl = 1;
    line->OwnStationAddress = 5;
    port->SetPortSettings(line);
    space->GetRoot()->AddBranch(port.Get());
    AddDevice(port.Get(), line, u"Dev1", 2);
    AddDevice(port.Get(), line, u"Dev2", 3);

    PlcDeviceLayer layer(std::make_shared<PortRegistry>(), PlcDeviceLayer::PoolRunner(&general));
    ComPtr<COPCScanner> scanner;
    CreateComObject(scanner);
    scanner->Initialize(ServerSettings{}, {space, &general, &da, &layer});
    std::vector<ComPtr<COPCTag>> tags;
    std::vector<std::unique_ptr<CountingItem>> items;
    for (const char* device : {"Dev1", "Dev2"}) {
        for (const char* kind : {"W", "B"}) {
            for (int i = 0; i < kObjects / 2; ++i) {
                const std::string id =
                    std::string("Line.") + device + "." + kind + std::to_string(i);
                ComPtr<COPCTag> tag;
                if (FAILED(scanner->RequestTag(u"", std::u16string(id.begin(), id.end()), tag))) {
                    std::fprintf(stderr, "cannot request %s\n", id.c_str());
                    return 1;
                }
                items.push_back(std::make_unique<CountingItem>());
                tag->AddItem(items.back().get(), 0);
                tags.push_back(tag);
            }
        }
    }
    // The scanner is not started: the bench runs the channels' cycles itself, one after the
    // other, so that each round is exactly one read of everything.
    std::vector<ComPtr<COPCChannel>> channels = scanner->GetChannels();
    for (auto& channel : channels) channel->RunCycle();  // applies the pairs, opens the port
    unsigned long bad = 0;
    for (auto& item : items) bad += item->count - item->good;

    const unsigned long r0 = sim.Stats().requests, b0 = sim.Stats().frameBytes;
    const auto t0 = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds) || rounds == 0) {
        for (auto& channel : channels) channel->RunCycle();
        ++rounds;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double requests = double(sim.Stats().requests - r0) / rounds;
    const double bytes = double(sim.Stats().frameBytes - b0) / rounds - requests;

    size_t optimum = 0;
    double pausesMs = 0;
    for (auto& device : g_devices) {
        for (DWORD kind : {1u, 0u}) {
            const bench::ReadPlan plan = OptimalReads(*device, kind);
            optimum += plan.exchanges;
            pausesMs += plan.pausesMs;
        }
    }
    const double floorMs = bytes * sim.CharacterTimeSeconds() * 1000.0 + pausesMs;
    const double cycleMs = wall * 1000.0 / rounds;
    std::printf(
        "one port at 19200 baud, 2 devices (model 3, frame mode 1), each %d words and "
        "%d bits: %d rounds in %.1f s; items not good after the first read: %lu\n",
        kObjects / 2, kObjects / 2, rounds, wall, bad);
    std::printf("exchanges per cycle: %.2f (packing optimum: %zu)\n", requests, optimum);
    std::printf("bytes of the exchanges per cycle: %.0f\n", bytes);
    std::printf(
        "cycle time: %.1f ms; line floor %.1f ms (those bytes x %.3f ms + the pause before "
        "each exchange); ratio %.3f\n",
        cycleMs, floorMs, sim.CharacterTimeSeconds() * 1000.0, cycleMs / floorMs);

    for (size_t i = 0; i < tags.size(); ++i) tags[i]->RemoveItem(items[i].get(), 0);
    scanner->Shutdown();
    general.Stop();
    da.Stop();
    sim.Stop();
    return 0;
}
