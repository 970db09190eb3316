// The eight simulation signal kinds and their factory.
#include "engine/values/simulation_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "platform/win32/clock.h"

namespace {

// Turns a point in time, a stored count or a random draw into the value of a simulated signal,
// with one class for each kind. The base class calls Compute and Write under its lock, so the
// counters and the random engine need no lock of their own. Kinds 3 to 7 share one Compute that
// scales a wave factor by the amplitude and adds the offset; their Wave methods take the position
// in the cycle from CycleFraction. The factory picks the class.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr ULONGLONG kUnitsPerSecond = 10000000;

// fmod(t + shift, period) / period in [0, 1) for t = now in seconds and period > 0, with the
// whole seconds reduced first (exactly) so the fraction keeps its precision.
double CycleFraction(ULONGLONG now, double period, double shift) {
    // Example with shift 0: at 25.5 s and period 10, whole is 5 and fraction 0.5, which gives
    // 0.55.
    const double whole = std::fmod(static_cast<double>(now / kUnitsPerSecond), period);
    const double fraction = static_cast<double>(now % kUnitsPerSecond) / kUnitsPerSecond;
    double x = std::fmod(whole + fraction + std::fmod(shift, period), period) / period;
    // fmod keeps the sign of its first argument, so a negative shift can leave x below 0: -0.15
    // becomes 0.85, the same point of the cycle.
    if (x < 0.0) x += 1.0;
    if (x >= 1.0) x = 0.0;  // rounding at the very end of a cycle
    return x;
}

void SetR8(VARIANT* value, double v) {
    value->vt = VT_R8;
    value->dblVal = v;
}

void SetI4(VARIANT* value, LONG v) {
    value->vt = VT_I4;
    value->lVal = v;
}

LONG Wrap(LONG n) {
    // Unsigned addition is defined at the upper limit, where adding to a signed LONG would be
    // undefined behaviour.
    return static_cast<LONG>(static_cast<ULONG>(n) + 1u);
}

class ReadCounterSignal final : public COPCSimulationSignal {
  public:
    ReadCounterSignal() : COPCSimulationSignal(SIGNAL_READ_COUNTER, false) {}

  protected:
    void Compute(const Parameters&, ULONGLONG, VARIANT* value) override {
        // Counts before it answers: the first read gives 1, and after a write of 10 the next read
        // gives 11.
        m_counter = Wrap(m_counter);
        SetI4(value, m_counter);
    }
    HRESULT Write(const VARIANT* value) override {
        if (value->vt != VT_I4) return E_FAIL;
        m_counter = value->lVal;
        return S_OK;
    }

  private:
    LONG m_counter = 0;
};

class WriteCounterSignal final : public COPCSimulationSignal {
  public:
    WriteCounterSignal() : COPCSimulationSignal(SIGNAL_WRITE_COUNTER, false) {}

  protected:
    void Compute(const Parameters&, ULONGLONG, VARIANT* value) override { SetI4(value, m_counter); }
    // Counts a write whatever its type or value; a null value is refused by WriteSignal and does
    // not count.
    HRESULT Write(const VARIANT*) override {
        m_counter = Wrap(m_counter);
        return S_OK;
    }

  private:
    LONG m_counter = 0;
};

class RandomSignal final : public COPCSimulationSignal {
  public:
    RandomSignal()
        : COPCSimulationSignal(SIGNAL_RANDOM, false),
          m_engine(static_cast<std::minstd_rand::result_type>(CurrentClock().SystemTime())) {}

  protected:
    void Compute(const Parameters& p, ULONGLONG, VARIANT* value) override {
        // r from 0 to 32767, the range of the device's C library rand().
        const int r = std::uniform_int_distribution<int>(0, 32767)(m_engine);
        SetR8(value, p.offset + p.amplitude * r / 32767.0);
    }

  private:
    std::minstd_rand m_engine;
};

// Kinds 3 to 7: a waveform over the cycle; without a positive period it stands at the offset.
class PeriodicSignal : public COPCSimulationSignal {
  public:
    // Passing true lets the base reuse a result within a millisecond, so Wave may depend on
    // nothing but p and now.
    explicit PeriodicSignal(LONG kind) : COPCSimulationSignal(kind, true) {}

  protected:
    void Compute(const Parameters& p, ULONGLONG now, VARIANT* value) override {
        SetR8(value, p.period > 0.0 ? p.offset + p.amplitude * Wave(p, now) : p.offset);
    }
    // The waveform's factor for amplitude, for period > 0.
    virtual double Wave(const Parameters& p, ULONGLONG now) const = 0;
};

class RampSignal final : public PeriodicSignal {
  public:
    RampSignal() : PeriodicSignal(SIGNAL_RAMP) {}

  protected:
    double Wave(const Parameters& p, ULONGLONG now) const override {
        return CycleFraction(now, p.period, p.phase / kTwoPi);
    }
};

class SineSignal final : public PeriodicSignal {
  public:
    SineSignal() : PeriodicSignal(SIGNAL_SINE) {}

  protected:
    double Wave(const Parameters& p, ULONGLONG now) const override {
        // sin(2 pi t / period + phase), with t reduced to one period first.
        return std::sin(kTwoPi * CycleFraction(now, p.period, 0.0) + p.phase);
    }
};

class SquareSignal final : public PeriodicSignal {
  public:
    SquareSignal() : PeriodicSignal(SIGNAL_SQUARE) {}

  protected:
    double Wave(const Parameters& p, ULONGLONG now) const override {
        // With ratio 0.25, x = 0.2 gives 0 and x = 0.25 gives 1; ratio 0 stays at 1 and ratio 1 at
        // 0, as x never reaches 1.
        const double ratio = std::clamp(p.ratio, 0.0, 1.0);
        return CycleFraction(now, p.period, p.phase / kTwoPi) < ratio ? 0.0 : 1.0;
    }
};

class TriangleSignal final : public PeriodicSignal {
  public:
    TriangleSignal() : PeriodicSignal(SIGNAL_TRIANGLE) {}

  protected:
    double Wave(const Parameters& p, ULONGLONG now) const override {
        const double ratio = std::clamp(p.ratio, 0.0, 1.0);
        const double x = CycleFraction(now, p.period, p.phase / kTwoPi);
        // With ratio 0 the rise takes no time: x = 0 is the peak. x > ratio implies ratio < 1.
        if (x <= ratio) return ratio > 0.0 ? x / ratio : 1.0;
        // With ratio 0.25 the rise gives 0.5 at x = 0.125, and this fall gives 0.5 at x = 0.625.
        return (1.0 - x) / (1.0 - ratio);
    }
};

class StepsSignal final : public PeriodicSignal {
  public:
    StepsSignal() : PeriodicSignal(SIGNAL_STEPS) {}

  protected:
    double Wave(const Parameters& p, ULONGLONG now) const override {
        if (p.steps <= 1) return 0.0;  // one level or none: the offset
        const double steps = static_cast<double>(p.steps);
        // Example with steps 5: x = 0.55 gives floor(2.75) = 2 and so 2 / 4 = 0.5. The minimum
        // keeps a product rounded up to steps at the top level.
        const double level = std::min(
            std::floor(CycleFraction(now, p.period, p.phase / kTwoPi) * steps), steps - 1.0);
        return level / (steps - 1.0);
    }
};

template <class T>
HRESULT Make(ComPtr<COPCSimulationSignal>& out) {
    ComPtr<T> made;
    HRESULT hr = CreateRefCounted(made);
    if (SUCCEEDED(hr)) out = std::move(made);
    return hr;
}

}  // namespace

HRESULT CreateSimulationSignal(LONG kind, ComPtr<COPCSimulationSignal>& out) {
    // Cleared even for an unknown kind, so a caller that wants to keep its old signal on failure
    // passes a separate pointer, as COPCSignalHolder::SetUp does.
    out.Reset();
    switch (kind) {
        case SIGNAL_READ_COUNTER:
            return Make<ReadCounterSignal>(out);
        case SIGNAL_WRITE_COUNTER:
            return Make<WriteCounterSignal>(out);
        case SIGNAL_RANDOM:
            return Make<RandomSignal>(out);
        case SIGNAL_RAMP:
            return Make<RampSignal>(out);
        case SIGNAL_SINE:
            return Make<SineSignal>(out);
        case SIGNAL_SQUARE:
            return Make<SquareSignal>(out);
        case SIGNAL_TRIANGLE:
            return Make<TriangleSignal>(out);
        case SIGNAL_STEPS:
            return Make<StepsSignal>(out);
        default:
            return E_INVALIDARG;
    }
}
