// Loading a generated configuration of 100,000 data items in folders under 10 devices: rows per
// second and the peak heap per item (counted by this program's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "config/ConfigurationDatabase.h"
#include "platform/win32/codepage.h"

namespace {

// Heap in use and its peak, over every allocation through operator new.
std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_peak{0};

// The room kept in front of each block for its size. It is one full max_align_t step rather than
// sizeof(size_t), so the address handed out keeps the alignment that malloc gives.
constexpr size_t kHeader = alignof(std::max_align_t);

// Takes size plus the header from malloc, notes the size at the front and returns the address
// behind it. Only the requested bytes are counted, without the header and malloc's own overhead.
void* Allocate(size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    // fetch_add returns the total before the addition, so size is added once more to get the total
    // that includes this block.
    const size_t now = g_inUse.fetch_add(size) + size;
    size_t peak = g_peak.load();
    // A failed exchange reloads peak with the value another thread stored. The loop ends once this
    // thread's total is stored or the recorded peak is already as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void Free(void* p) {
    if (!p) return;
    // Steps back to the address malloc returned, where the size is. This holds only for pointers
    // that came from Allocate.
    char* block = static_cast<char*>(p) - kHeader;
    g_inUse.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

constexpr int kDevices = 10;
constexpr int kFoldersPerDevice = 20;
constexpr int kItemsPerFolder = 500;
constexpr int kItems = kDevices * kFoldersPerDevice * kItemsPerFolder;

// Places each value at its column and leaves the others empty: Row(3, {{0, "1"}, {2, "x"}}) gives
// "1,,x" and CR LF. Column indexes and the column count must stay within the 64 fields, and a
// value must hold no comma, as nothing is quoted.
std::string Row(int columns, std::initializer_list<std::pair<int, std::string>> values) {
    std::string fields[64];
    for (const auto& [c, v] : values) fields[c] = v;
    std::string row;
    for (int i = 0; i < columns; ++i) {
        if (i) row += ',';
        row += fields[i];
    }
    return row + "\r\n";
}

std::string N(long v) {
    return std::to_string(v);
}

// Definitions first, then ports, devices, two levels of folders and the items.
std::filesystem::path WriteConfiguration() {
    const auto path = std::filesystem::temp_directory_path() / "quorlin-bench-config.txt";
    std::ofstream out(path, std::ios::binary);
    out << "Generated configuration for the loading benchmark\r\n";
    out << "#Conversions\r\nnames\r\n"
        << Row(12, {{0, "1"}, {2, "Level"}, {4, "1"}, {6, "100"}, {8, "4095"}});
    out << "#SimulationSignals\r\nnames\r\n"
        << Row(11, {{0, "1"}, {2, "Sine"}, {4, "4"}, {6, "10"}, {7, "60"}});
    out << "#DigitalAlarmDefinitions\r\nnames\r\n"
        << Row(12, {{0, "1"}, {2, "Trip"}, {7, "1"}, {8, "1"}});
    out << "#LimitAlarmDefinitions\r\nnames\r\n"
        << Row(28, {{0, "1"}, {2, "Level"}, {18, "1"}, {19, "90"}});
    out << "#DeviceParameters\r\nnames\r\n"
        << Row(39, {{0, "2"}, {2, "Default"}, {4, "512"}, {6, "100"}});
    out << "#Ports\r\nnames\r\n";
    for (int p = 1; p <= 2; ++p)
        out << Row(15, {{0, N(p)}, {2, "Line" + N(p)}, {6, "COM" + N(p)}, {7, "9600"}, {8, "8"}});
    out << "#Devices\r\nnames\r\n";
    for (int d = 1; d <= kDevices; ++d) {
        // The second field spreads the devices over the two ports: device 1 gets port 2, device 2
        // gets port 1, and so on.
        out << Row(24, {{0, N(d)}, {1, N(1 + d % 2)}, {2, "Plc" + N(d)}, {6, "3"}, {8, "1000"}, {9, "1000"}});
    }
    out << "#Folders\r\nnames\r\n";
    int folderId = 0;
    for (int d = 1; d <= kDevices; ++d) {
        for (int f = 0; f < kFoldersPerDevice; ++f) {
            // Folder ids run on across devices while f restarts at 0, so a parent belongs to the
            // same device. In device 2, f = 0 gives id 21 with parent 0, and f = 1 gives id 22
            // with parent 21.
            ++folderId;
            // Every other folder sits inside the one before it.
            const int parent = f % 2 ? folderId - 1 : 0;
            out << Row(11, {{0, N(folderId)}, {1, N(d)}, {2, N(parent)}, {3, "Area" + N(f)}});
        }
    }
    out << "#DataItems\r\nnames\r\n";
    for (int i = 0; i < kItems; ++i) {
        // Fills the folders in id order: items 0 to 499 go to folder 1, item 500 starts folder 2
        // and item 99,999 lands in folder 200.
        const int folder = 1 + i / kItemsPerFolder;
        const int kind = i % 3 == 0 ? 0 : 1;
        // Three variants take turns: i % 3 of 0 gives kind 0 with type 1, 1 gives kind 1 with type
        // 3, and 2 gives kind 1 with type 10.
        const int type = kind == 0 ? 1 : (i % 3 == 1 ? 3 : 10);
        out << Row(38, {{0, N(i + 1)},
                        {1, N(folder)},
                        {2, "Item" + N(i)},
                        {3, N(i)},
                        {12, i % 7 == 0 ? "1" : ""},
                        {13, i % 7 == 0 ? "1" : ""},
                        {14, "generated item"},
                        {26, N(kind)},
                        {27, N(i % 30000)},
                        {31, N(type)},
                        {34, "Item text " + N(i)},
                        {36, i % 11 == 0 && kind == 1 ? "1" : ""}});
    }
    return path;
}

void BM_LoadConfiguration(benchmark::State& state) {
    // Being static, the file is written once per process and outside the timed loop.
    static const std::filesystem::path file = WriteConfiguration();
    const std::u16string path = Utf8ToUtf16(file.string());
    size_t peakPerItem = 0;
    for (auto _ : state) {
        const size_t before = g_inUse.load();
        // Lowers the peak to the present use, so that the difference taken after the load is this
        // load's own growth and not the peak of an earlier iteration.
        g_peak.store(before);
        ComPtr<ConfigurationDatabase> db;
        if (ConfigurationDatabase::CreateAndLoad(path, false, false, db) != S_OK) {
            state.SkipWithError("the generated configuration did not load");
            return;
        }
        // Read while db is still held. The peak covers temporary allocations as well as what the
        // database keeps, and the last iteration's figure is the one reported.
        peakPerItem = (g_peak.load() - before) / kItems;
        state.PauseTiming();
        // The database is released with the clock stopped, so the rate covers loading alone.
        db = nullptr;
        state.ResumeTiming();
    }
    // 100,000 items, 200 folders, 10 devices, 2 ports and one row in each of the five tables
    // before the ports: 100,217 rows.
    const double rows = kItems + kDevices * kFoldersPerDevice + kDevices + 2 + 5;
    state.counters["rows/s"] = benchmark::Counter(rows * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_bytes_per_item"] = static_cast<double>(peakPerItem);
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
// The size argument is not needed, because Free reads the size from the block's header.
void operator delete(void* p, size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Free(p);
}

BENCHMARK_MAIN();
