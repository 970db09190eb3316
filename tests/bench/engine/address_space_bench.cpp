// Building and resolving an address space of 100,000 data items in folders under 10 devices:
// nodes per second, resolutions per second, and heap bytes per leaf.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/address_space/COPCAddressSpace.h"

// GCC takes the malloc/free pair inside the replaced operators for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts what the tree asks of the heap: requested bytes and blocks (the allocator adds its own
// few bytes of overhead per block on top).
namespace {
// Live totals: allocation adds and release subtracts, so a difference between two readings shows
// what is still held, not what was allocated in between. They are signed, since such a difference
// can also be negative.
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_liveBlocks{0};
// The size is stored in front of each block, in a step large enough to keep the returned address
// aligned for any standard type.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

// The default array form of operator new calls this one, so arrays are counted without a
// replacement of their own.
void* operator new(std::size_t size) {
    void* p = std::malloc(size + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    g_liveBytes += static_cast<long long>(size);
    ++g_liveBlocks;
    return static_cast<char*>(p) + kHeader;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The start of the malloc block, where operator new left the size that has to be subtracted
    // again.
    char* block = static_cast<char*>(p) - kHeader;
    g_liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    --g_liveBlocks;
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int kDevices = 10;
constexpr int kFolders = 100;  // per device
constexpr int kLeaves = 100;   // per folder

// Widens one character at a time, so the prefix has to be ASCII. Name("Item", 7) gives u"Item7".
std::u16string Name(const char* prefix, int n) {
    std::u16string s;
    for (const char* c = prefix; *c; ++c) s.push_back(static_cast<char16_t>(*c));
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
}

// Builds the tree as the configuration loader does: every set-up step on every item.
ComPtr<COPCAddressSpace> Build() {
    ComPtr<COPCAddressSpace> space;
    COPCAddressSpace::Create(space);
    ComPtr<COPCMemoryBranch> port;
    COPCMemoryBranch::Create(u"COM1", port);
    space->GetRoot()->AddBranch(port.Get());
    // Runs on over all folders and devices, so each leaf gets its own node number and PLC address
    // from 1 to 100,000, although the item names repeat in every folder.
    int number = 0;
    for (int d = 0; d < kDevices; ++d) {
        ComPtr<COPCMemoryBranch> device;
        COPCMemoryBranch::Create(Name("Device", d), device);
        port->AddBranch(device.Get());
        for (int f = 0; f < kFolders; ++f) {
            ComPtr<COPCMemoryBranch> folder;
            COPCMemoryBranch::Create(Name("Folder", f), folder);
            device->AddBranch(folder.Get());
            for (int i = 0; i < kLeaves; ++i) {
                ComPtr<COPCMemoryLeaf> leaf;
                COPCMemoryLeaf::Create(Name("Item", i), leaf);
                leaf->SetNodeNumber(++number);
                leaf->SetAccessRightsFromObjectKind(1, false);
                leaf->ApplyForceReadOnly(DataItemTable::Standard, 0, false);
                leaf->SetArrayBounds(0, 0);
                leaf->SetUseConversion(false);
                leaf->SetConversion(nullptr);
                leaf->SetItemFlag(false);
                leaf->SetSimulation(nullptr);
                leaf->SetPlcAddress(1, number, false, 0, 0, 0);
                leaf->SetDataTypeCode(3);
                leaf->SetInitialValue(false, u"");
                leaf->SetAlarmSource(false);
                leaf->SetItemText(u"");
                leaf->SetDigitalAlarm(nullptr);
                leaf->SetLimitAlarm(nullptr);
                folder->AddLeaf(leaf.Get());
            }
        }
    }
    return space;
}

// 10 devices with 100 folders of 100 leaves make 100,000 leaves. The nodes add 1,000 folders, 10
// devices, the port and the root: 101,012.
constexpr int kTotalLeaves = kDevices * kFolders * kLeaves;
constexpr int kTotalNodes = kTotalLeaves + kDevices * kFolders + kDevices + 2;

// Times Build alone and takes the heap figures from the last iteration.
void BM_BuildTree(benchmark::State& state) {
    long long bytes = 0, blocks = 0;
    for (auto _ : state) {
        // The totals are read before the build and again while space still holds the tree. Strings
        // and other temporaries freed during the build cancel out, and only what the tree keeps is
        // left.
        const long long before = g_liveBytes, blocksBefore = g_liveBlocks;
        ComPtr<COPCAddressSpace> space = Build();
        bytes = g_liveBytes - before;
        blocks = g_liveBlocks - blocksBefore;
        // Makes the compiler treat the result as used, so the build cannot be dropped as dead
        // work.
        benchmark::DoNotOptimize(space.Get());
        state.PauseTiming();
        space = nullptr;  // tearing down is not part of the build
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTotalNodes);
    state.counters["nodes/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTotalNodes, benchmark::Counter::kIsRate);
    // The whole tree is divided by the leaves alone, so the branches' memory is spread over them
    // and counts in the figure.
    state.counters["bytes/leaf"] = static_cast<double>(bytes) / kTotalLeaves;
    state.counters["blocks/leaf"] = static_cast<double>(blocks) / kTotalLeaves;
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

// Looks up full item ids in a finished tree. The tree and the id strings are made before the loop,
// so neither is part of the time.
void BM_ResolveItemID(benchmark::State& state) {
    ComPtr<COPCAddressSpace> space = Build();
    std::vector<std::u16string> ids;
    for (int d = 0; d < kDevices; ++d) {
        // Steps of 7 and 3 take 15 folders and 34 items of each device, which makes 5,100 ids
        // spread over the whole tree instead of one small corner of it.
        for (int f = 0; f < kFolders; f += 7) {
            for (int i = 0; i < kLeaves; i += 3) {
                ids.push_back(u"COM1." + Name("Device", d) + u"." + Name("Folder", f) + u"." +
                              Name("Item", i));
            }
        }
    }
    size_t next = 0;
    // The path and the leaf pointer live outside the loop and are passed to every call again, so
    // buffers already held can be reused.
    NodePath path;
    ComPtr<COPCMemoryLeaf> leaf;
    for (auto _ : state) {
        if (space->ResolveItemID(ids[next], path, leaf) != S_OK) state.SkipWithError("unresolved");
        // Goes round the ids without a division: after index 5,099 comes 0.
        next = next + 1 == ids.size() ? 0 : next + 1;
    }
    state.counters["resolves/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveItemID);

}  // namespace

BENCHMARK_MAIN();
