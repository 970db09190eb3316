// COPCSimulationSignal: the base of the simulation signals that simulated items read instead of
// a PLC; the eight kinds are made by CreateSimulationSignal (simulation_signals.h).
#pragma once

#include "common/locks.h"
#include "engine/RefCounted.h"
#include "platform/oleaut/variant.h"

// Time comes from the platform clock in whole milliseconds, as the device's clock gave it: t = that
// FILETIME in seconds (reduced to the period with its whole seconds and its fraction apart, so
// that the 1.3e10 s of t do not cost the waveform its precision). A signal that depends on the
// time alone keeps its last value, so the many items that share it and read it within one
// millisecond pay for one computation.
// No NaN or infinity ever comes out: setters refuse values that are not finite (E_INVALIDARG),
// and the waveforms define the cases their formulas leave open (see simulation_signals.h).
//
// Locking: each signal's own critical section serialises its reads, writes and setters and
// guards the kept value.
class COPCSimulationSignal : public RefCounted {
  public:
    LONG GetKind() const noexcept { return m_kind; }

    // Quality GOOD (0xC0) and the current UTC time (whole milliseconds) for every kind; value is
    // cleared first.
    HRESULT ReadSignal(FILETIME* timestamp, WORD* quality, VARIANT* value);
    HRESULT WriteSignal(const FILETIME& timestamp, WORD quality, const VARIANT* value);

    HRESULT SetOffsetAmplitude(double offset, double amplitude);
    // Period in seconds, phase in radians.
    HRESULT SetPeriodPhase(double period, double phase);
    HRESULT SetRatio(double ratio);
    HRESULT SetSteps(LONG steps);

    double GetOffset() const;
    double GetAmplitude() const;
    double GetPeriod() const;
    double GetPhase() const;
    double GetRatio() const;
    LONG GetSteps() const;

  protected:
    // timeOnly: the value is a function of the time and the parameters alone.
    COPCSimulationSignal(LONG kind, bool timeOnly) noexcept : m_kind(kind), m_timeOnly(timeOnly) {}
    ~COPCSimulationSignal() override = default;

    struct Parameters {
        double offset = 0.0;
        double amplitude = 0.0;
        double period = 0.0;
        double phase = 0.0;
        double ratio = 0.0;
        LONG steps = 0;
    };
    // Under the signal's lock: the value at the UTC time now (100-ns units since 1601).
    virtual void Compute(const Parameters& p, ULONGLONG now, VARIANT* value) = 0;
    // Under the signal's lock; the default accepts and ignores the write.
    virtual HRESULT Write(const VARIANT* value);

  private:
    // The last value of a time-only signal and the time it is for.
    struct Sample {
        bool valid = false;
        ULONGLONG time = 0;
        double value = 0.0;
    };

    // Under the lock: Compute, with a result that is not finite brought back into range.
    void ComputeFinite(ULONGLONG now, VARIANT* value);

    const LONG m_kind;
    const bool m_timeOnly;
    mutable CriticalSection m_lock;
    Parameters m_parameters;
    Sample m_sample;
};
