// Alarms and events under load: 10,000 limit conditions that change state every second, driven
// in update brackets as the alarm evaluators drive them, delivered to 10 subscriptions whose
// sinks count; then the refresh of 10,000 active conditions. Prints the events delivered per
// second, the CPU per delivered event per subscription, the events dropped and the time of a
// refresh.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "alarms/COPCEventServer.h"
#include "alarms/EventCategories.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"
#include "tests/support/registry_sandbox.h"

namespace {

// One round changes every condition once and each active subscription receives each change, so a
// round is worth 10,000 x 10 = 100,000 deliveries. The buffer time also sets the step in which
// WaitUntilQuiet looks at the counts.
constexpr int kConditions = 10000;
constexpr int kSubscriptions = 10;
constexpr DWORD kBufferTimeMs = 100;
constexpr auto kRoundPeriod = std::chrono::seconds(1);

// The lightest client: counts what it is given; a refresh's last call wakes the waiter.
class CountingSink : public ComObject<CountingSink, IOPCEventSink> {
  public:
    // Ordinary events take only a relaxed atomic add, so the sink adds little to the measured
    // cost; the order of the adds does not matter for a total. Refresh calls take the lock,
    // because another thread waits for their end.
    HRESULT OnEvent(OPCHANDLE, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount,
                    ONEVENTSTRUCT*) override {
        if (!bRefresh) {
            events.fetch_add(dwCount, std::memory_order_relaxed);
            return S_OK;
        }
        std::lock_guard lock(m_lock);
        refreshed += dwCount;
        // The mark decides the end, not the count: the last call of a refresh may be empty when
        // the events filled the batches before it.
        if (bLastRefresh) {
            refreshDone = true;
            m_done.notify_all();
        }
        return S_OK;
    }

    void WaitForRefresh() {
        std::unique_lock lock(m_lock);
        // The predicate covers a refresh that finished before the wait began. After 30 seconds the
        // wait gives up without a report, so the caller has to look at refreshDone.
        m_done.wait_for(lock, std::chrono::seconds(30), [this] { return refreshDone; });
    }

    std::atomic<size_t> events{0};
    // This and refreshDone are written under m_lock, unlike the atomic counter above.
    size_t refreshed = 0;
    bool refreshDone = false;

  private:
    std::mutex m_lock;
    std::condition_variable m_done;
};

// One server instance with the conditions and the subscriptions, kept for every benchmark.
class AlarmLoad {
  public:
    // Built on first use and shared by the benchmarks, so the state of the conditions carries over
    // from one to the next: five rounds starting from normal leave every condition raised.
    static AlarmLoad& Instance() {
        static AlarmLoad load;
        return load;
    }

    bool Ready() const { return m_ready; }

    // One change of every condition: raised when normal, back to normal when raised.
    void ChangeAll() {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // The number grows each round, so the attribute carries a new value every time.
        const CVariant value(static_cast<double>(++m_round));
        for (const ComPtr<EventCondition>& condition : m_conditions) {
            // The new value and the change of state share one bracket, so they count as one
            // change. RunRounds expects one event per condition, subscription and round.
            condition->BeginUpdate();
            condition->SetAttribute(kAttrCV, value);
            if (m_active)
                condition->SetInactive(now);
            else
                condition->SetActive(u"HI", now);
            condition->EndUpdate();
        }
        // Flipped once, after the loop, because one flag stands for all conditions. Changing a
        // single condition elsewhere would make it wrong.
        m_active = !m_active;
    }

    void MakeAllActive() {
        // A single round is enough, since all conditions are in the same state.
        if (!m_active) ChangeAll();
    }

    size_t Delivered() const {
        // Covers the sinks of the active subscriptions only; those made for a refresh are not in
        // m_sinks.
        size_t total = 0;
        for (const ComPtr<CountingSink>& sink : m_sinks) total += sink->events.load();
        return total;
    }

    // Until the counts have not moved for a few buffer periods.
    size_t WaitUntilQuiet() const {
        size_t last = Delivered();
        // Five unchanged readings in a row, 100 ms apart, count as quiet, and any movement starts
        // the count again. A call therefore takes at least 500 ms, which RunRounds subtracts from
        // its wall time.
        for (int still = 0; still < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBufferTimeMs));
            const size_t now = Delivered();
            still = now == last ? still + 1 : 0;
            last = now;
        }
        return last;
    }

    // Seconds from the Refresh call to the last refresh callback, and the events it sent.
    double TimeRefresh(size_t& events) {
        // A new sink for each refresh, so its count starts at 0 and its done flag is clear.
        ComPtr<CountingSink> sink;
        DWORD cookie = 0;
        CreateComObject(sink);
        m_refreshPoint->Advise(sink->GetUnknown(), &cookie);
        // The last refresh's mark clears just after its last callback returned.
        HRESULT hr = OPC_E_BUSY;
        auto start = std::chrono::steady_clock::now();
        // Tries at most 1000 times, with a pause of 1 ms between tries. The start time is taken
        // anew before each try, so time spent busy with the previous refresh is not measured.
        for (int tries = 0; hr == OPC_E_BUSY && tries < 1000; ++tries) {
            if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            start = std::chrono::steady_clock::now();
            hr = m_refreshSubscription->Refresh(cookie);
        }
        // A negative time tells the caller that no refresh was started.
        if (FAILED(hr)) return -1;
        sink->WaitForRefresh();
        // Taken before the connection is removed, which keeps Unadvise out of the measured time.
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        m_refreshPoint->Unadvise(cookie);
        // A wait that ran out reports 0 events, which the caller's comparison with the number of
        // conditions then rejects.
        events = sink->refreshDone ? sink->refreshed : 0;
        return taken.count();
    }

  private:
    // The configuration must be in the registry before the server is created. Any failed step
    // leaves m_ready false, and the benchmarks then skip with an error instead of running on a
    // partial load.
    AlarmLoad() {
        RegisterServerSubsystems();
        const std::string config = m_registry.Directory() + "/no-alarms.txt";
        std::ofstream(config) << "A configuration without tables: the benchmark makes its "
                                 "conditions.\r\n";
        RegistrySandbox::SetText(u"FileName", Utf8ToUtf16(config), REG_SZ, u"Configuration");
        if (FAILED(CreateComObject(m_server))) return;
        m_ready = MakeConditions() && MakeSubscriptions();
    }

    bool MakeConditions() {
        AlarmEventComponent* component = m_server->GetComponent();
        for (int i = 0; i < kConditions; ++i) {
            // A hundred conditions share an area: number 250 becomes Plant.Unit2.Level250, and
            // 10,000 conditions fill Unit0 to Unit99.
            const std::u16string area = u"Plant.Unit" + Utf8ToUtf16(std::to_string(i / 100));
            const std::u16string source = area + u".Level" + Utf8ToUtf16(std::to_string(i));
            ComPtr<EventCondition> condition;
            if (component->CreateEventCondition(source, area, kConditionLimitExceeded, condition) !=
                S_OK)
                return false;
            // The condition is fully described before the first round can raise it, including the
            // "HI" sub-condition that ChangeAll activates.
            condition->BeginUpdate();
            condition->SetCategory(kCategoryLimit);
            condition->SetSubConditionSeverity(u"HI", 500);
            condition->SetSubConditionMessage(u"HI", u"Level high");
            condition->SetDefaults(100, true, u"Level normal");
            condition->EndUpdate();
            m_conditions.push_back(condition);
        }
        return true;
    }

    bool MakeSubscriptions() {
        // The bound is inclusive on purpose: numbers 0 to 9 are the measured subscriptions and
        // number 10 is the extra one for the refresh. Being inactive, that one takes no part in
        // the rounds, yet it can still be refreshed.
        for (int i = 0; i <= kSubscriptions; ++i) {
            ComPtr<IUnknown> made;
            DWORD revisedTime = 0;
            DWORD revisedSize = 0;
            // The last one serves the refresh and is left inactive.
            const BOOL active = i < kSubscriptions;
            // Tests for failure and not for S_OK, because the size 0 is revised and reported with
            // a success code of its own.
            if (FAILED(m_server->CreateEventSubscription(
                    active, kBufferTimeMs, 0, i, IID_IOPCEventSubscriptionMgt,
                    made.ReleaseAndGetAddressOf(), &revisedTime, &revisedSize)))
                return false;
            ComPtr<IOPCEventSubscriptionMgt> subscription;
            ComPtr<IConnectionPointContainer> container;
            ComPtr<IConnectionPoint> point;
            if (FAILED(made.As(subscription)) || FAILED(made.As(container)) ||
                FAILED(container->FindConnectionPoint(IID_IOPCEventSink,
                                                      point.ReleaseAndGetAddressOf())))
                return false;
            DWORD returned[] = {kAttrCV};
            subscription->SelectReturnedAttributes(kCategoryLimit, 1, returned);
            // No sink is connected here; TimeRefresh connects one for each run through the stored
            // connection point.
            if (!active) {
                m_refreshSubscription = subscription;
                m_refreshPoint = point;
                continue;
            }
            ComPtr<CountingSink> sink;
            DWORD cookie = 0;
            if (FAILED(CreateComObject(sink)) || FAILED(point->Advise(sink->GetUnknown(), &cookie)))
                return false;
            m_subscriptions.push_back(subscription);
            m_sinks.push_back(sink);
        }
        return true;
    }

    // Members are destroyed in reverse order, so sinks, subscriptions and conditions go before the
    // server, and the registry sandbox goes last.
    RegistrySandbox m_registry;
    ComPtr<COPCEventServer> m_server;
    std::vector<ComPtr<EventCondition>> m_conditions;
    std::vector<ComPtr<IOPCEventSubscriptionMgt>> m_subscriptions;
    std::vector<ComPtr<CountingSink>> m_sinks;
    ComPtr<IOPCEventSubscriptionMgt> m_refreshSubscription;
    ComPtr<IConnectionPoint> m_refreshPoint;
    // The state shared by all conditions, false while they are normal. New conditions are not
    // active, which fits the initial value.
    bool m_active = false;
    int m_round = 0;
    bool m_ready = false;
};

double ProcessCpuSeconds() {
    // std::clock gives the processor time of the whole process, so the cost of making the changes
    // is included along with that of delivering them.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Every condition changes once a second; the benchmark's time is one round's production.
// paced = false runs the rounds back to back, for the ceiling.
void RunRounds(benchmark::State& state, bool paced) {
    AlarmLoad& load = AlarmLoad::Instance();
    if (!load.Ready()) {
        state.SkipWithError("the server instance or its conditions could not be made");
        return;
    }
    // Events left over from an earlier benchmark must arrive before the counts are read, or they
    // would be credited to this run.
    const size_t before = load.WaitUntilQuiet();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    size_t rounds = 0;
    for (auto _ : state) {
        load.ChangeAll();
        ++rounds;
        if (!paced) continue;
        // The sleep is kept out of the benchmark's time, which leaves only the time ChangeAll
        // takes.
        state.PauseTiming();
        // The deadline moves on from the previous deadline and not from the current time, so
        // delays do not add up. A round that takes 0.3 s is followed by a sleep of 0.7 s.
        next += kRoundPeriod;
        std::this_thread::sleep_until(next);
        state.ResumeTiming();
    }
    // Waits for events still in the buffers, so that late deliveries are not taken for drops.
    const size_t delivered = load.WaitUntilQuiet() - before;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    // The waits for quiet at the end are not the rounds' time.
    const std::chrono::duration<double> wall = std::max(
        std::chrono::steady_clock::now() - start - std::chrono::milliseconds(5 * kBufferTimeMs),
        std::chrono::steady_clock::duration(1));
    // Five paced rounds give 5 x 10,000 x 10 = 500,000 expected events.
    const size_t expected = rounds * kConditions * kSubscriptions;
    state.counters["delivered/s"] = double(delivered) / wall.count();
    // In microseconds: 2 s of processor time for 500,000 deliveries would be 4 us each. With no
    // delivery the value is 0, which avoids a division by zero.
    state.counters["cpu_us_per_delivery"] = delivered ? cpu * 1e6 / double(delivered) : 0;
    state.counters["dropped"] = double(expected - delivered);
    std::printf(
        "%s: %zu rounds of %d condition changes to %d subscriptions: %zu of %zu events "
        "delivered (%zu dropped), %.0f events/s, CPU %.2f us per delivered event per "
        "subscription (target < 5 us)\n",
        paced ? "every second" : "back to back", rounds, kConditions, kSubscriptions, delivered,
        expected, expected - delivered, double(delivered) / wall.count(),
        delivered ? cpu * 1e6 / double(delivered) : 0.0);
}

void BM_ConditionsChangingEverySecond(benchmark::State& state) {
    RunRounds(state, true);
}
// The fixed count keeps the paced run to about five seconds of rounds.
BENCHMARK(BM_ConditionsChangingEverySecond)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConditionsChangingBackToBack(benchmark::State& state) {
    RunRounds(state, false);
}
// Twenty rounds without a pause expect 2,000,000 events; here drops and the delivery rate show the
// ceiling.
BENCHMARK(BM_ConditionsChangingBackToBack)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RefreshOfActiveConditions(benchmark::State& state) {
    AlarmLoad& load = AlarmLoad::Instance();
    if (!load.Ready()) {
        state.SkipWithError("the server instance or its conditions could not be made");
        return;
    }
    // The order matters: raising the conditions makes events of its own, and these must be
    // delivered before the refresh is timed.
    load.MakeAllActive();
    load.WaitUntilQuiet();
    double worst = 0;
    size_t events = 0;
    for (auto _ : state) {
        const double seconds = load.TimeRefresh(events);
        // A fast but incomplete refresh must not pass as a good result, so the number of events
        // has to equal the number of conditions.
        if (seconds < 0 || events != kConditions) {
            state.SkipWithError("the refresh did not send every active condition");
            return;
        }
        worst = std::max(worst, seconds);
        // Reports the span measured by TimeRefresh, so connecting the sink, the busy retries and
        // disconnecting do not count. UseManualTime below makes the benchmark use this value.
        state.SetIterationTime(seconds);
    }
    state.counters["worst_s"] = worst;
    std::printf("refresh of %zu active conditions: worst %.3f s (target < 0.5 s)\n", events, worst);
}
BENCHMARK(BM_RefreshOfActiveConditions)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
