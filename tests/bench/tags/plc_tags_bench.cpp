// PLC items at scale: 1,000 words and 1,000 bits on two devices of one port at 19200 baud, read
// from the PLC simulator through channels, the read operation and the line. Prints the exchanges
// per cycle against the packing optimum and the cycle time against the line floor (bytes on the
// line times the character time, plus the pause before each exchange).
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
#include "plc/port_timing.h"
#include "plc/uni_te_requests.h"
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

// The blocks PackBlocks makes for kObjects consecutive objects of a kind under the limits.
int PackedBlocks(const DeviceSettings& device, DWORD kind) {
    const DWORD base = unite::ReadBaseKind(kind);
    std::vector<DWORD> indices;
    for (int i = 0; i < kObjects / 2; ++i) {
        const DWORD index = unite::ReadRegistrationIndex(kind, DWORD(i));
        if (indices.empty() || indices.back() != index) indices.push_back(index);
    }
    unite::BlockLimits limits;
    unite::ReadLimits(device, base, &limits);
    std::vector<RequestBlock> blocks;
    PackBlocks(base, indices, limits.maxGap, limits.maxCount, &blocks);
    return int(blocks.size());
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

    const unsigned long r0 = sim.Stats().requests, b0 = sim.Stats().bytesOnLine;
    const auto t0 = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds) || rounds == 0) {
        for (auto& channel : channels) channel->RunCycle();
        ++rounds;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double requests = double(sim.Stats().requests - r0) / rounds;
    const double bytes = double(sim.Stats().bytesOnLine - b0) / rounds;

    int optimum = 0;
    for (auto& device : g_devices) optimum += PackedBlocks(*device, 1) + PackedBlocks(*device, 0);
    const double floorMs =
        bytes * CharacterTimeSeconds(*line) * 1000.0 + requests * ExchangePauseMs(19200, 10);
    const double cycleMs = wall * 1000.0 / rounds;
    std::printf(
        "one port at 19200 baud, 2 devices (model 3, frame mode 1), each %d words and "
        "%d bits: %d rounds in %.1f s; items not good after the first read: %lu\n",
        kObjects / 2, kObjects / 2, rounds, wall, bad);
    std::printf("exchanges per cycle: %.2f (packing optimum of PackBlocks: %d)\n", requests,
                optimum);
    std::printf("bytes on the line per cycle: %.0f\n", bytes);
    std::printf(
        "cycle time: %.1f ms; line floor %.1f ms (bytes x character time + a 20 ms "
        "pause per exchange); ratio %.3f\n",
        cycleMs, floorMs, cycleMs / floorMs);

    for (size_t i = 0; i < tags.size(); ++i) tags[i]->RemoveItem(items[i].get(), 0);
    scanner->Shutdown();
    general.Stop();
    da.Stop();
    sim.Stop();
    return 0;
}
