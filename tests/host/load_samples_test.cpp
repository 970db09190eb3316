// The load samples behind the status bandwidth: the ring, the figure, and the data-access
// pool's task runs as its source.
#include "host/LoadSamples.h"

#include <gtest/gtest.h>

#include "host/ServerModule.h"
#include "host/ServerRegistry.h"
#include "platform/win32/clock.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"

namespace {

constexpr ULONGLONG kMs = kFileTimeUnitsPerMs;
constexpr ULONGLONG kT0 = 134116992000000000ull;
constexpr double kRatio = 0.7;

// count samples, one every periodMs from kT0, each busy for busyTenths tenths of a ms.
void Fill(LoadSamples& samples, int count, ULONGLONG periodMs, ULONGLONG busyTenths) {
    for (int i = 0; i < count; ++i) {
        const ULONGLONG start = kT0 + i * periodMs * kMs;
        samples.Record(start, start + busyTenths * kMs / 10);
    }
}

struct BandwidthCase {
    int samples;
    ULONGLONG busyTenths;  // per sample, every 10 ms
    DWORD bandwidth;
};

class BandwidthTest : public ::testing::TestWithParam<BandwidthCase> {};

TEST_P(BandwidthTest, IsTheLoadOverTheFixedRatioOnceTwentySamplesAreKept) {
    const BandwidthCase& c = GetParam();
    LoadSamples samples;
    Fill(samples, c.samples, 10, c.busyTenths);
    // The window runs from the oldest start to now: one period per sample.
    EXPECT_EQ(samples.Bandwidth(kRatio, kT0 + c.samples * 10 * kMs), c.bandwidth);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Loads, BandwidthTest, ::testing::Values(
    BandwidthCase{0,   70, LoadSamples::kUnknownBandwidth},
    BandwidthCase{19,  70, LoadSamples::kUnknownBandwidth},
    BandwidthCase{20,  70, 100},   // load 0.7
    BandwidthCase{20,  35, 50},
    BandwidthCase{20,  50, 71},    // 71.43 truncated
    BandwidthCase{40,  10, 14},
    BandwidthCase{20,   0, 0},
    BandwidthCase{20, 140, 200})); // two workers busy at once
// clang-format on

TEST(LoadSamples, KeepOnlyTheLatestRunsAndCountIdleTimeAfterThem) {
    LoadSamples samples;
    Fill(samples, 30, 10, 100);  // fully busy, then
    for (int i = 30; i < 30 + int(LoadSamples::kCapacity); ++i) {
        const ULONGLONG start = kT0 + i * 10 * kMs;
        samples.Record(start, start);  // idle runs push the busy ones out
    }
    EXPECT_EQ(samples.Count(), LoadSamples::kCapacity);
    const ULONGLONG end = kT0 + (30 + LoadSamples::kCapacity) * 10 * kMs;
    EXPECT_EQ(samples.Bandwidth(kRatio, end), 0u);

    LoadSamples busy;
    Fill(busy, 20, 10, 70);
    // Twice the window with nothing run: half the load.
    EXPECT_EQ(busy.Bandwidth(kRatio, kT0 + 400 * kMs), 50u);
}

TEST(LoadSamples, AClockSetBackNeitherAddsBusyTimeNorDividesByAnEmptyWindow) {
    LoadSamples samples;
    for (int i = 0; i < 20; ++i) samples.Record(kT0 + i * kMs, kT0 - 3600000 * kMs);
    EXPECT_EQ(samples.Bandwidth(kRatio, kT0 + 20 * kMs), 0u);
    EXPECT_EQ(samples.Bandwidth(kRatio, kT0), LoadSamples::kUnknownBandwidth);
    EXPECT_EQ(samples.Bandwidth(kRatio, kT0 - kMs), LoadSamples::kUnknownBandwidth);
}

// The running instance records each task run of its data-access pool, and only of that pool.
TEST(LoadSamples, TheModuleCountsTheRunsOfItsDataAccessPool) {
    RegistrySandbox registry;
    ManualClock clock;
    ScopedClock scoped(clock);
    ServerModule* module = nullptr;
    IServerComponent* component = nullptr;
    ASSERT_EQ(
        ServerRegistry::Instance().AcquireComponent(0, kDataAccessComponent, &module, &component),
        S_OK);
    TaskScheduler* general = nullptr;
    TaskScheduler* da = nullptr;
    ASSERT_EQ(module->GetScheduler(kGeneralPool, &general), S_OK);
    ASSERT_EQ(module->GetScheduler(kDataAccessPool, &da), S_OK);

    // Each run is busy for 5 ms of the manual clock.
    auto busyRun = [](void* context) { static_cast<ManualClock*>(context)->Advance(5); };
    for (int i = 0; i < 30; ++i)
        general->Schedule(busyRun, &clock, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return general->CompletedCount() == 30; }));
    DWORD bandwidth = 0;
    ASSERT_EQ(module->GetBandwidth(&bandwidth), S_OK);
    EXPECT_EQ(bandwidth, LoadSamples::kUnknownBandwidth);

    for (int i = 0; i < 20; ++i) da->Schedule(busyRun, &clock, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return da->CompletedCount() == 20; }));
    // Only the runs moved the clock and each was busy for at least its own 5 ms: the pool was
    // busy for the whole window, a load of at least 1 (more where its two workers overlapped).
    ASSERT_EQ(module->GetBandwidth(&bandwidth), S_OK);
    EXPECT_GE(bandwidth, 142u);
    EXPECT_LT(bandwidth, LoadSamples::kUnknownBandwidth);

    EXPECT_EQ(
        ServerRegistry::Instance().ReleaseComponent(0, module, kDataAccessComponent, component),
        S_OK);
}

}  // namespace
