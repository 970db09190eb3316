// Scan of N objects from the simulator at 9600 and 19200 baud: exchanges, time, time / floor.
//
// The floor of a scan is a lower bound of what the line itself needs: the bytes of every
// exchange (the request frame, the master's ACK, the answer frame) at the line's real character
// time, plus the pause the link makes before each exchange. Nothing is counted twice: the poll
// that lets a request go and the slave's ACK of the answer are on the line while the slave
// pauses before its next exchange (or after the scan). "expected" is the fewest exchanges the
// device's limits allow, counted over every way of splitting the objects.
// Usage: plc_scan_bench [N...] (default 100 1000 10000).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/oleaut/variant.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "plc/COPCReadOperation.h"
#include "plc/PortRegistry.h"
#include "plc/uni_te_requests.h"
#include "tests/bench/plc/line_floor.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"

namespace {

// One object of one kind, the way the channel reader sees a tag.
class BenchTag : public PlcTag {
  public:
    BenchTag(std::shared_ptr<DeviceSettings> device, DWORD kind, DWORD index)
        : m_device(std::move(device)), m_kind(kind), m_index(index) {}
    std::shared_ptr<DeviceSettings> PlcDevice() const override { return m_device; }
    DWORD PlcObjectKind() const override { return m_kind; }
    DWORD PlcObjectIndex() const override { return m_index; }
    WORD PlcObjectCount() const override { return 1; }
    WORD PlcTextLength() const override { return 0; }
    LONG PlcArrayLowerBound() const override { return 0; }
    VARTYPE DeviceDataType() const override { return unite::IsBitKind(m_kind) ? VT_BOOL : VT_UI2; }
    VARTYPE CanonicalDataType() const override { return DeviceDataType(); }
    DWORD AccessRights(DWORD) const override { return kPlcAccessRead; }
    std::u16string ItemName() const override { return u"bench"; }
    HRESULT ChangeValueType(VARIANT*, const VARIANT*, VARTYPE) const override { return E_NOTIMPL; }
    HRESULT SetValueFromDevice(DWORD, const FILETIME&, const FILETIME&, WORD quality,
                               const VARIANT&, HRESULT) override {
        good += quality == 0xC0;
        return S_OK;
    }
    static inline size_t good = 0;

  private:
    std::shared_ptr<DeviceSettings> m_device;
    DWORD m_kind;
    DWORD m_index;
};

// N objects across kinds: 80 % words, 15 % bits, 5 % timer fields (three per timer object).
std::vector<std::pair<DWORD, DWORD>> Objects(size_t n) {
    std::vector<std::pair<DWORD, DWORD>> objects;
    const size_t words = n * 80 / 100, bits = n * 15 / 100, fields = n - words - bits;
    for (size_t i = 0; i < words; ++i) objects.emplace_back(1, static_cast<DWORD>(i));
    for (size_t i = 0; i < bits; ++i) objects.emplace_back(0, static_cast<DWORD>(i));
    for (size_t i = 0; i < fields; ++i) objects.emplace_back(3 + i % 3, static_cast<DWORD>(i / 3));
    return objects;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double Seconds(ULONGLONG ticks) {
    return static_cast<double>(ticks) / 1000.0;
}

bool RunOne(DWORD baud, size_t n) {
    plcsim::Options options;
    options.baudRate = baud;
    plcsim::Simulator sim(options);
    std::string path, error;
    if (!sim.OpenPseudoTerminal(&path, &error)) {
        std::fprintf(stderr, "plc_scan_bench: %s\n", error.c_str());
        return false;
    }
    sim.Start();
    auto port = std::make_shared<PortSettings>();
    port->FileName = Utf8ToUtf16(path);
    port->BaudRate = baud;
    port->OwnStationAddress = 1;
    auto device = std::make_shared<DeviceSettings>();
    device->Port = port;
    device->FrameMode = 1;
    device->DeviceModel = 1;  // 100 words per read
    device->MaxReadWordGap = 4;
    device->FillLimitsAndFlags(nullptr);
    const auto objects = Objects(n);
    std::vector<std::unique_ptr<BenchTag>> tags;
    std::vector<PlcTag*> list;
    std::vector<DWORD> keys(objects.size(), 0);
    for (auto [kind, index] : objects) {
        tags.push_back(std::make_unique<BenchTag>(device, kind, index));
        list.push_back(tags.back().get());
    }
    COPCReadOperation reader(std::make_shared<PortRegistry>(), nullptr);
    reader.SetTagList(static_cast<DWORD>(list.size()), list.data(), keys.data());
    reader.Scan();  // opens the port
    const bench::ReadPlan optimum = bench::OptimalReads(*device, baud, objects);

    const unsigned long framesBefore = sim.Stats().frameBytes;
    BenchTag::good = 0;
    const double cpuBefore = ThreadCpuSeconds();
    const ULONGLONG start = GetTickCount64();
    reader.Scan();
    const double scan = Seconds(GetTickCount64() - start);
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const size_t exchanges = reader.LastExchangeCount();
    sim.Stop();
    const double lineBytes = static_cast<double>(sim.Stats().frameBytes - framesBefore) -
                             static_cast<double>(exchanges);  // the answers' ACKs
    const double floor = lineBytes * sim.CharacterTimeSeconds() + optimum.pausesMs / 1000.0;
    std::printf("%6lu %6zu %9zu %9zu %10.3f %10.3f %8.3f %10.1f %6s\n",
                static_cast<unsigned long>(baud), n, exchanges, optimum.exchanges, scan, floor,
                scan / floor, exchanges ? cpu * 1e6 / static_cast<double>(exchanges) : 0.0,
                BenchTag::good == n && exchanges == optimum.exchanges ? "ok" : "WRONG");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100, 1000, 10000};
    std::printf("%6s %6s %9s %9s %10s %10s %8s %10s %6s\n", "baud", "N", "exchanges", "expected",
                "scan s", "floor s", "ratio", "cpu us/ex", "check");
    for (DWORD baud : {9600u, 19200u}) {
        for (size_t n : sizes) {
            if (!RunOne(baud, n)) return 1;
        }
    }
    return 0;
}
