// Simulation signals on the manual clock: the eight kinds, writes, the holder, and the cases the
// formulas leave open.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "engine/values/COPCSignalHolder.h"
#include "engine/values/simulation_signals.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"

namespace {

// 2026-01-01 00:00:00 UTC: a whole number of seconds, a multiple of every period used here.
constexpr ULONGLONG kStart = 134116992000000000ull;

class SimulationTest : public ::testing::Test {
  protected:
    // Parameters left out are 0, and each setter must accept that, including a period of 0. Tests
    // therefore name just the parameters their kind uses.
    ComPtr<COPCSimulationSignal> Make(LONG kind, double offset = 0, double amplitude = 0,
                                      double period = 0, double phase = 0, double ratio = 0,
                                      LONG steps = 0) {
        ComPtr<COPCSimulationSignal> s;
        EXPECT_EQ(CreateSimulationSignal(kind, s), S_OK);
        EXPECT_EQ(s->SetOffsetAmplitude(offset, amplitude), S_OK);
        EXPECT_EQ(s->SetPeriodPhase(period, phase), S_OK);
        EXPECT_EQ(s->SetRatio(ratio), S_OK);
        EXPECT_EQ(s->SetSteps(steps), S_OK);
        return s;
    }

    // Moves the clock to the given number of seconds after kStart, not onwards from the last read,
    // so a test may ask for times in any order. It then checks that the quality is good and that
    // the stamp equals the clock's time.
    CVariant ReadAt(COPCSimulationSignal* s, double seconds) {
        clock.ShiftSystemTime(0);
        // FILETIME counts units of 100 ns, hence 1e7 to a second. Rounding matters because a
        // product such as 9.9 * 1e7 could land just below the whole number, and a plain cast would
        // lose a unit.
        const ULONGLONG target = kStart + static_cast<ULONGLONG>(std::llround(seconds * 1e7));
        // The shift is in milliseconds, 10000 units each. Both sides become signed before the
        // subtraction, since a target earlier than the present would wrap around in unsigned
        // arithmetic. Going from kStart to 2.5 s shifts by 2500.
        clock.ShiftSystemTime(static_cast<LONGLONG>(target / 10000) -
                              static_cast<LONGLONG>(clock.SystemTime() / 10000));
        FILETIME stamp{};
        WORD quality = 0;
        CVariant value;
        EXPECT_EQ(s->ReadSignal(&stamp, &quality, &value), S_OK);
        EXPECT_EQ(quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(FileTimeToUInt64(stamp), clock.SystemTime());
        return value;
    }

    double R8At(COPCSimulationSignal* s, double seconds) {
        CVariant v = ReadAt(s, seconds);
        EXPECT_EQ(v.vt, VT_R8);
        return v.dblVal;
    }

    // Hands back the result instead of checking it, because some tests expect a refusal.
    HRESULT Write(COPCSimulationSignal* s, const CVariant& value) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        return s->WriteSignal(now, OPC_QUALITY_GOOD, &value);
    }

    // Must stay declared before the ScopedClock that refers to it: members are built in this order
    // and destroyed in reverse, so the clock exists for as long as it is installed.
    ManualClock clock{kStart};
    ScopedClock scoped{clock};
};

TEST_F(SimulationTest, CountsReadsAndTakesAnIntegerWrite) {
    auto s = Make(SIGNAL_READ_COUNTER);
    // A read raises the count first and then returns it, so the first read gives 1, and the read
    // after a write of 10 gives 11.
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 1);
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 2);
    CVariant three = ReadAt(s.Get(), 0);
    EXPECT_EQ(three.vt, VT_I4);
    EXPECT_EQ(three.lVal, 3);
    EXPECT_EQ(Write(s.Get(), CVariant(LONG{10})), S_OK);
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 11);
    // Only VT_I4 is taken: text and even a VT_I2 are refused. A refused write leaves the count
    // alone, so the next read gives 12.
    EXPECT_EQ(Write(s.Get(), CVariant(u"10")), E_FAIL);
    EXPECT_EQ(Write(s.Get(), CVariant(SHORT{10})), E_FAIL);
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 12);
    EXPECT_EQ(Write(s.Get(), CVariant(LONG{2147483647})), S_OK);
    // The smallest LONG is spelled as a subtraction because the literal 2147483648 does not fit in
    // an int before the minus sign is applied.
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, -2147483647 - 1);  // wraps
}

TEST_F(SimulationTest, CountsWritesOfAnyValue) {
    auto s = Make(SIGNAL_WRITE_COUNTER);
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 0);
    EXPECT_EQ(ReadAt(s.Get(), 0).lVal, 0);
    // What is written does not matter: a text and a double each add one, while the two reads above
    // added nothing.
    EXPECT_EQ(Write(s.Get(), CVariant(u"anything")), S_OK);
    EXPECT_EQ(Write(s.Get(), CVariant(3.5)), S_OK);
    CVariant v = ReadAt(s.Get(), 0);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);
}

TEST_F(SimulationTest, GivesRandomValuesBetweenOffsetAndOffsetPlusAmplitude) {
    auto s = Make(SIGNAL_RANDOM, 10, 5);
    for (int i = 0; i < 200; ++i) {
        double v = R8At(s.Get(), i);
        EXPECT_GE(v, 10.0);
        EXPECT_LE(v, 15.0);
    }
    EXPECT_EQ(Write(s.Get(), CVariant(LONG{1})), S_OK);  // accepted and ignored
}

struct WaveCase {
    LONG kind;
    // For the sine, phase is an angle in radians, so pi / 2 puts the peak at time 0. For the ramp,
    // phase / 2 pi is a number of seconds: 2 pi moves a 10 s ramp on by 1 s, which gives 5 + 100 *
    // 0.1 = 15.
    double offset, amplitude, period, phase, ratio;
    LONG steps;
    double at;
    double value;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a failing
// case; without it the report would show the raw bytes of the struct.
void PrintTo(const WaveCase& c, std::ostream* os) {
    *os << "kind " << c.kind << " at " << c.at << " s";
}

// Uses WithParamInterface rather than TestWithParam because the latter derives from
// ::testing::Test itself, which SimulationTest already does, and there would be two such bases.
class WaveformTest : public SimulationTest, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(WaveformTest, GivesTheValueOfItsFormulaAtThatTime) {
    const WaveCase& c = GetParam();
    auto s = Make(c.kind, c.offset, c.amplitude, c.period, c.phase, c.ratio, c.steps);
    EXPECT_NEAR(R8At(s.Get(), c.at), c.value, 1e-6);
    // Waveforms accept a write and report success. The read comes first, so this line checks the
    // return code alone.
    EXPECT_EQ(Write(s.Get(), CVariant(LONG{1})), S_OK);
}

constexpr double kPi = std::numbers::pi;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ramp, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_RAMP, 0, 100, 10, 0, 0, 0, 0.0, 0.0},
    WaveCase{SIGNAL_RAMP, 0, 100, 10, 0, 0, 0, 2.5, 25.0},
    WaveCase{SIGNAL_RAMP, 0, 100, 10, 0, 0, 0, 9.9, 99.0},
    WaveCase{SIGNAL_RAMP, 0, 100, 10, 0, 0, 0, 10.0, 0.0},
    WaveCase{SIGNAL_RAMP, 0, 100, 10, 0, 0, 0, 12.5, 25.0},
    WaveCase{SIGNAL_RAMP, 5, 100, 10, 2 * kPi, 0, 0, 0.0, 15.0}));   // phase / 2 pi shifts 1 s

// With offset 1 and amplitude 2 the wave swings between -1 and 3, reaching the top a quarter of
// the way through the 10 s period and the bottom at three quarters.
INSTANTIATE_TEST_SUITE_P(Sine, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_SINE, 1, 2, 10, 0, 0, 0, 0.0, 1.0},
    WaveCase{SIGNAL_SINE, 1, 2, 10, 0, 0, 0, 2.5, 3.0},
    WaveCase{SIGNAL_SINE, 1, 2, 10, 0, 0, 0, 7.5, -1.0},
    WaveCase{SIGNAL_SINE, 0, 1, 10, kPi / 2, 0, 0, 0.0, 1.0}));

// The ratio is the share of the period spent at the offset: 0.25 of 4 s is 1 s at 2, then 2 + 3 =
// 5 for the rest. The instant 1.0 already belongs to the upper part, and 4.5 is 0.5 s into the
// next period.
INSTANTIATE_TEST_SUITE_P(Square, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_SQUARE, 2, 3, 4, 0, 0.25, 0, 0.5, 2.0},
    WaveCase{SIGNAL_SQUARE, 2, 3, 4, 0, 0.25, 0, 1.0, 5.0},
    WaveCase{SIGNAL_SQUARE, 2, 3, 4, 0, 0.25, 0, 3.9, 5.0},
    WaveCase{SIGNAL_SQUARE, 2, 3, 4, 0, 0.25, 0, 4.5, 2.0}));

// The ratio is the share of the period spent rising. At 0.5 the climb takes 5 s, so 2.5 s is half
// way up and 7.5 s half way down again.
INSTANTIATE_TEST_SUITE_P(Triangle, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_TRIANGLE, 0, 10, 10, 0, 0.5, 0, 0.0, 0.0},
    WaveCase{SIGNAL_TRIANGLE, 0, 10, 10, 0, 0.5, 0, 2.5, 5.0},
    WaveCase{SIGNAL_TRIANGLE, 0, 10, 10, 0, 0.5, 0, 5.0, 10.0},
    WaveCase{SIGNAL_TRIANGLE, 0, 10, 10, 0, 0.5, 0, 7.5, 5.0}));

// Five steps divide 10 s into 2 s each and the amplitude into four gaps of 8 / 4 = 2, giving
// levels 1, 3, 5, 7 and 9. At 3.0 s the second level holds, so the value is 3. Dividing by one
// less than the number of steps is why a single step needs a case of its own below.
INSTANTIATE_TEST_SUITE_P(Steps, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_STEPS, 1, 8, 10, 0, 0, 5, 1.0, 1.0},
    WaveCase{SIGNAL_STEPS, 1, 8, 10, 0, 0, 5, 3.0, 3.0},
    WaveCase{SIGNAL_STEPS, 1, 8, 10, 0, 0, 5, 5.0, 5.0},
    WaveCase{SIGNAL_STEPS, 1, 8, 10, 0, 0, 5, 7.0, 7.0},
    WaveCase{SIGNAL_STEPS, 1, 8, 10, 0, 0, 5, 9.9, 9.0}));

// The cases the formulas leave open.
INSTANTIATE_TEST_SUITE_P(Unguarded, WaveformTest, ::testing::Values(
    WaveCase{SIGNAL_STEPS, 4, 8, 10, 0, 0, 1, 9.0, 4.0},         // one level: the offset
    WaveCase{SIGNAL_STEPS, 4, 8, 10, 0, 0, 0, 9.0, 4.0},
    WaveCase{SIGNAL_STEPS, 4, 8, 10, 0, 0, -3, 9.0, 4.0},
    WaveCase{SIGNAL_STEPS, 4, 8, 10, 0, 0, 2, 6.0, 12.0},
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, 0, 0, 0.0, 12.0},     // ratio 0: starts at its peak
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, 0, 0, 5.0, 8.0},
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, 1, 0, 5.0, 8.0},      // ratio 1: a ramp
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, 1, 0, 9.0, 11.2},
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, -2, 0, 2.5, 10.0},    // clamped to 0
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 10, 0, 3, 0, 2.5, 6.0},      // clamped to 1
    WaveCase{SIGNAL_SQUARE, 4, 8, 10, 0, -1, 0, 0.0, 12.0},
    WaveCase{SIGNAL_SQUARE, 4, 8, 10, 0, 2, 0, 9.9, 4.0},
    WaveCase{SIGNAL_RAMP, 4, 8, 0, 0, 0, 0, 3.0, 4.0},           // no period: the offset
    WaveCase{SIGNAL_SINE, 4, 8, 0, 1, 0, 0, 3.0, 4.0},
    WaveCase{SIGNAL_SQUARE, 4, 8, -5, 0, 0.5, 0, 3.0, 4.0},
    WaveCase{SIGNAL_TRIANGLE, 4, 8, 0, 0, 0.5, 0, 3.0, 4.0},
    WaveCase{SIGNAL_STEPS, 4, 8, -1, 0, 0, 5, 3.0, 4.0}));
// clang-format on

TEST_F(SimulationTest, NeverGivesNaNOrInfinity) {
    // Periods of 0 and -1 cannot be divided by sensibly, while 1e-300 makes the number of elapsed
    // periods enormous.
    const double periods[] = {0, -1, 1e-300, 1e-9, 0.001, 7, 1e300};
    const double ratios[] = {0, 1, -0.5, 1.5, 0.5};
    const LONG steps[] = {-1, 0, 1, 2, 2147483647};
    // The two counters are left out, as they return VT_I4 and R8At demands VT_R8.
    for (LONG kind = SIGNAL_RANDOM; kind <= SIGNAL_STEPS; ++kind) {
        for (double period : periods) {
            for (double ratio : ratios) {
                for (LONG n : steps) {
                    // Offset plus amplitude is 2e308, beyond the largest double, so a plain sum
                    // would be infinite at the peak. The large negative phase pushes the position
                    // in the cycle below zero.
                    auto s = Make(kind, 1e308, 1e308, period, -1e6, ratio, n);
                    for (double at : {0.0, 0.3, 1.7, 6.999}) {
                        EXPECT_TRUE(std::isfinite(R8At(s.Get(), at)))
                            << "kind " << kind << " period " << period << " ratio " << ratio;
                    }
                }
            }
        }
    }
}

// The clock is read in whole milliseconds; a waveform computed once serves the other reads of
// that millisecond, but never outlives a change of its parameters.
TEST(SimulationClock, WaveformsKeepTheirValueWithinAMillisecondAndFollowNewParameters) {
    ManualClock clock{kStart + 25'000'000 + 3'000};  // 2.5 s and 0.3 ms into the cycle
    ScopedClock scoped{clock};
    ComPtr<COPCSimulationSignal> sine;
    ASSERT_EQ(CreateSimulationSignal(SIGNAL_SINE, sine), S_OK);
    ASSERT_EQ(sine->SetOffsetAmplitude(1, 2), S_OK);
    ASSERT_EQ(sine->SetPeriodPhase(10, 0), S_OK);
    auto read = [&](ULONGLONG* stamp) {
        FILETIME ft{};
        WORD quality = 0;
        CVariant v;
        EXPECT_EQ(sine->ReadSignal(&ft, &quality, &v), S_OK);
        *stamp = FileTimeToUInt64(ft);
        return v.dblVal;
    };
    ULONGLONG stamp = 0;
    EXPECT_DOUBLE_EQ(read(&stamp), 3.0);
    // The stamp has lost the extra 0.3 ms, which shows the cut to whole milliseconds.
    EXPECT_EQ(stamp, kStart + 25'000'000);
    EXPECT_DOUBLE_EQ(read(&stamp), 3.0);
    // The clock stands still here, so a value kept from the previous read would still give 3; the
    // new offset must give 10 + 2 = 12.
    ASSERT_EQ(sine->SetOffsetAmplitude(10, 2), S_OK);
    EXPECT_DOUBLE_EQ(read(&stamp), 12.0);
    clock.Advance(5000);  // half a period on: the trough
    // At 7.5 s the sine is at its lowest, 10 - 2 = 8. The tolerance allows for the rounding of pi.
    EXPECT_NEAR(read(&stamp), 8.0, 1e-9);
    EXPECT_EQ(stamp, kStart + 75'000'000);
}

TEST(SimulationClock, RandomSignalsDrawAgainOnEveryReadWithinAMillisecond) {
    ManualClock clock{kStart};
    ScopedClock scoped{clock};
    ComPtr<COPCSimulationSignal> random;
    ASSERT_EQ(CreateSimulationSignal(SIGNAL_RANDOM, random), S_OK);
    ASSERT_EQ(random->SetOffsetAmplitude(0, 1000), S_OK);
    std::set<double> seen;
    for (int i = 0; i < 20; ++i) {
        FILETIME ft{};
        WORD quality = 0;
        CVariant v;
        ASSERT_EQ(random->ReadSignal(&ft, &quality, &v), S_OK);
        seen.insert(v.dblVal);
    }
    // The clock never moves, so a value kept for the millisecond would leave a single entry in the
    // set. Asking for just two different values keeps the test from depending on how the draws
    // fall.
    EXPECT_GT(seen.size(), 1u);
}

TEST_F(SimulationTest, RefusesParametersThatAreNotFinite) {
    auto s = Make(SIGNAL_SINE, 1, 1, 1);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(s->SetOffsetAmplitude(inf, 1), E_INVALIDARG);
    EXPECT_EQ(s->SetPeriodPhase(1, std::nan("")), E_INVALIDARG);
    EXPECT_EQ(s->SetRatio(-inf), E_INVALIDARG);
    // The refused call must leave the earlier offset in place, not store half of its arguments.
    EXPECT_EQ(s->GetOffset(), 1.0);
}

TEST(SimulationFactory, MakesEveryKindFromZeroToSevenAndNoOther) {
    for (LONG kind = 0; kind <= 7; ++kind) {
        ComPtr<COPCSimulationSignal> s;
        ASSERT_EQ(CreateSimulationSignal(kind, s), S_OK);
        EXPECT_EQ(s->GetKind(), kind);
    }
    for (LONG kind : {8, -1, 100}) {
        ComPtr<COPCSimulationSignal> s;
        EXPECT_EQ(CreateSimulationSignal(kind, s), E_INVALIDARG);
        EXPECT_FALSE(s);
    }
}

TEST(SignalHolder, FailsARowOfKindEightAndKeepsItsSignal) {
    ComPtr<COPCSignalHolder> holder;
    ASSERT_EQ(COPCSignalHolder::Create(holder), S_OK);
    SimulationSignalParameters p;
    p.kind = 8;
    EXPECT_EQ(holder->SetUp(p), E_INVALIDARG);
    EXPECT_FALSE(holder->GetSignal());
    p.kind = SIGNAL_SINE;
    ASSERT_EQ(holder->SetUp(p), S_OK);
    // Holding this reference keeps the object alive, so the pointer comparison at the end cannot
    // be fooled by a new signal at a reused address.
    auto sine = holder->GetSignal();
    p.kind = 8;
    EXPECT_EQ(holder->SetUp(p), E_INVALIDARG);
    EXPECT_EQ(holder->GetSignal().Get(), sine.Get());
}

TEST(SignalHolder, KeepsTheSignalForTheSameKindAndReplacesItForAnother) {
    ManualClock clock{kStart};
    ScopedClock scoped{clock};
    ComPtr<COPCSignalHolder> holder;
    ASSERT_EQ(COPCSignalHolder::Create(holder), S_OK);
    SimulationSignalParameters p;
    p.kind = SIGNAL_READ_COUNTER;
    ASSERT_EQ(holder->SetUp(p), S_OK);
    FILETIME stamp;
    WORD quality;
    CVariant v;
    ASSERT_EQ(holder->ReadSignal(&stamp, &quality, &v), S_OK);
    ASSERT_EQ(holder->ReadSignal(&stamp, &quality, &v), S_OK);
    auto counter = holder->GetSignal();
    ASSERT_EQ(holder->SetUp(p), S_OK);  // the same kind: the count goes on
    EXPECT_EQ(holder->GetSignal().Get(), counter.Get());
    ASSERT_EQ(holder->ReadSignal(&stamp, &quality, &v), S_OK);
    // Two reads before the second SetUp and one after it make 3; a fresh counter would have given
    // 1.
    EXPECT_EQ(v.lVal, 3);

    // A ratio of 0.5 is passed on purpose, so that the 0 read back below shows it was dropped for
    // this kind.
    p = {SIGNAL_STEPS, 1, 8, 10, 0, 0.5, 5};
    ASSERT_EQ(holder->SetUp(p), S_OK);
    auto steps = holder->GetSignal();
    EXPECT_NE(steps.Get(), counter.Get());
    EXPECT_EQ(steps->GetKind(), SIGNAL_STEPS);
    EXPECT_EQ(steps->GetSteps(), 5);
    EXPECT_EQ(steps->GetPeriod(), 10.0);
    EXPECT_EQ(steps->GetRatio(), 0.0);  // kind 7 takes no ratio
    // The kind is the same as that of the signal held, so this shows that parameters are also
    // checked when no new signal has to be made.
    p.period = std::nan("");
    EXPECT_EQ(holder->SetUp(p), E_INVALIDARG);
}

TEST(SignalHolder, ReportsAConfigurationErrorWithoutASignal) {
    ComPtr<COPCSignalHolder> holder;
    ASSERT_EQ(COPCSignalHolder::Create(holder), S_OK);
    FILETIME stamp{};
    WORD quality = 0;
    CVariant v(LONG{5});
    // The read itself succeeds without a signal; the quality carries the error. The variant starts
    // as 5 to show that the old value is cleared.
    ASSERT_EQ(holder->ReadSignal(&stamp, &quality, &v), S_OK);
    EXPECT_EQ(quality, OPC_QUALITY_CONFIG_ERROR);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(holder->WriteSignal(stamp, OPC_QUALITY_GOOD, &v), E_FAIL);
}

}  // namespace
