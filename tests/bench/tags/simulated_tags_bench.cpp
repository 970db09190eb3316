// Simulated items at scale: 100,000 tags in channels of 1,000 at 50 ms, one client item each.
// Prints tag updates per second, CPU per update, resident memory per tag and the worst lateness
// of a cycle. Usage: tags_simulated_bench [tags] [seconds] [da-threads]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/tags/COPCChannel.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "engine/tags/IOPCTagClient.h"
#include "engine/values/COPCSignalHolder.h"
#include "host/TaskScheduler.h"
#include "plc/DeviceSettings.h"

namespace {

// The lightest client: counts and remembers the update time of the last value.
class CountingItem : public IOPCTagClient {
  public:
    virtual ~CountingItem() = default;  // ProbeItem derives from it
    DWORD GetUpdateRate() override { return 50; }
    bool IsForeground() override { return true; }
    bool IsBackground() override { return false; }
    void DeliverValue(HRESULT, const FILETIME& updateTime, const FILETIME&, WORD,
                      const VARIANT&) override {
        ++count;
        last = FileTimeToUInt64(updateTime);
    }
    void OnTagChanged() override {}
    std::atomic<unsigned long> count{0};
    ULONGLONG last = 0;
};

// The first item of each channel also keeps every update time, to see each cycle's start.
class ProbeItem : public CountingItem {
  public:
    void DeliverValue(HRESULT r, const FILETIME& u, const FILETIME& v, WORD q,
                      const VARIANT& value) override {
        CountingItem::DeliverValue(r, u, v, q, value);
        times.push_back(FileTimeToUInt64(u));
    }
    std::vector<ULONGLONG> times;
};

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096.0;
}

double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
    const int tagCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const DWORD threads = argc > 3 ? DWORD(std::atoi(argv[3])) : 2;
    constexpr int kPerChannel = 1000;

    TaskScheduler general, da;
    general.Start(2);
    da.Start(threads);
    ComPtr<COPCAddressSpace> space;
    COPCAddressSpace::Create(space);
    ComPtr<COPCMemoryBranch> device;
    COPCMemoryBranch::Create(u"Sim", device);
    auto settings = std::make_shared<DeviceSettings>();
    settings->Name = u"Sim";
    device->SetDeviceSettings(settings);
    space->GetRoot()->AddBranch(device.Get());
    // One sine signal per channel's worth of items (signals are shared, each has its own lock).
    std::vector<ComPtr<COPCSignalHolder>> signals((tagCount + kPerChannel - 1) / kPerChannel);
    for (auto& signal : signals) {
        COPCSignalHolder::Create(signal);
        SimulationSignalParameters p;
        p.kind = 4;
        p.amplitude = 100;
        p.period = 10;
        signal->SetUp(p);
    }

    const double before = ResidentBytes();
    std::vector<ComPtr<COPCMemoryLeaf>> leaves;
    for (int i = 0; i < tagCount; ++i) {
        ComPtr<COPCMemoryLeaf> leaf;
        const std::string name = "T" + std::to_string(i);
        COPCMemoryLeaf::Create(std::u16string(name.begin(), name.end()), leaf);
        leaf->SetDataTypes(VT_R8, VT_R8);
        leaf->SetAccessRights(3);
        leaf->SetSimulation(signals[i / kPerChannel].Get());
        device->AddLeaf(leaf.Get());
    }
    const double afterLeaves = ResidentBytes();

    ComPtr<COPCScanner> scanner;
    CreateComObject(scanner);
    ServerSettings s;
    s.channelMaxTags = kPerChannel;
    scanner->Initialize(s, {space, &general, &da, nullptr});
    std::vector<ComPtr<COPCTag>> tags(tagCount);
    std::vector<std::unique_ptr<CountingItem>> items(tagCount);
    // Tags are added one channel's worth at a time and each batch applied before the next, so
    // every channel holds exactly 1,000 pairs.
    for (int i = 0; i < tagCount; ++i) {
        const std::string id = "Sim.T" + std::to_string(i);
        scanner->RequestTag(u"", std::u16string(id.begin(), id.end()), tags[i]);
        if (i % kPerChannel == 0) {
            items[i] = std::make_unique<ProbeItem>();
        } else {
            items[i] = std::make_unique<CountingItem>();
        }
        tags[i]->AddItem(items[i].get(), 0);
        if (i % kPerChannel == kPerChannel - 1) {
            for (auto& channel : scanner->GetChannels()) {
                if (!channel->IsStarted() && channel->GetAppliedCount() == 0) channel->RunCycle();
            }
        }
    }
    const double afterTags = ResidentBytes();
    for (int i = 0; i < tagCount; i += kPerChannel)
        static_cast<ProbeItem*>(items[i].get())->times.reserve(size_t(seconds) * 40 + 100);

    const size_t channels = scanner->GetChannels().size();
    auto total = [&] {
        unsigned long n = 0;
        for (auto& item : items) n += item->count;
        return n;
    };
    // One thread, no scheduler: the cost of a cycle's work alone.
    {
        auto first = scanner->GetChannels().front();
        const unsigned long n0 = total();
        const double c0 = CpuSeconds();
        for (int k = 0; k < 200; ++k) first->RunCycle();
        const double c = CpuSeconds() - c0;
        std::printf("one thread, cycles run in a loop: %.0f ns per tag update\n",
                    c * 1e9 / double(total() - n0));
    }
    const unsigned long startCount = total();
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    scanner->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    scanner->Pause();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    const unsigned long updates = total() - startCount;
    scanner->Resume();
    scanner->Stop();

    // Lateness: each channel's cycle k starts at the first cycle's time + k x 50 ms.
    double worstLateMs = 0;
    for (int i = 0; i < tagCount; i += kPerChannel) {
        const auto& times = static_cast<ProbeItem*>(items[i].get())->times;
        for (size_t k = 1; k < times.size(); ++k) {
            const double late = double(times[k] - times[1]) / 10000.0 - double(k - 1) * 50.0;
            worstLateMs = std::max(worstLateMs, late);
        }
    }
    const double expected = double(tagCount) * (1000.0 / 50.0);
    std::printf("tags %d, channels %zu of %d, rate 50 ms, DA threads %u, %d s\n", tagCount,
                channels, kPerChannel, threads, seconds);
    std::printf("tag updates per second: %.0f (the rate asks %.0f)\n", updates / wall, expected);
    std::printf("CPU per tag update: %.0f ns (process CPU over all threads / updates)\n",
                updates ? cpu * 1e9 / double(updates) : 0.0);
    std::printf("resident memory per tag: %.0f bytes (leaf %.0f + tag, channel and item %.0f)\n",
                (afterTags - before) / tagCount, (afterLeaves - before) / tagCount,
                (afterTags - afterLeaves) / tagCount);
    std::printf("worst lateness of a cycle: %.1f ms\n", worstLateMs);

    for (int i = 0; i < tagCount; ++i) tags[i]->RemoveItem(items[i].get(), 0);
    scanner->Shutdown();
    general.Stop();
    da.Stop();
    return 0;
}
