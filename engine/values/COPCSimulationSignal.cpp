// COPCSimulationSignal: parameters, the clock, and reads and writes under the signal's lock.
#include "engine/values/COPCSimulationSignal.h"

#include <cfloat>
#include <cmath>

#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"

namespace {

// Answers reads of a simulated value from the parameters and the clock, and takes writes and
// parameter changes, one at a time under the signal's own lock. A read asks the derived class's
// Compute for the value and brings it into the finite range; for a time-only signal the result is
// kept and handed out again until the millisecond changes. Setters check floating-point values
// before they lock, and drop the kept result so that the next read uses the new parameters.
bool AllFinite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

HRESULT COPCSimulationSignal::ReadSignal(FILETIME* timestamp, WORD* quality, VARIANT* value) {
    if (!timestamp || !quality || !value) return E_INVALIDARG;
    HRESULT hr = VariantClear(value);
    if (FAILED(hr)) return hr;
    CWriteLock lock(m_lock);
    // Dividing and multiplying back cuts the time to a whole millisecond, so that reads within one
    // millisecond get the same now and can match the kept sample; with raw 100-ns times the
    // comparison would seldom succeed.
    const ULONGLONG now = CurrentClock().SystemTime() / kFileTimeUnitsPerMs * kFileTimeUnitsPerMs;
    if (m_timeOnly && m_sample.valid && m_sample.time == now) {
        value->vt = VT_R8;
        value->dblVal = m_sample.value;
    } else {
        ComputeFinite(now, value);
        if (m_timeOnly && value->vt == VT_R8) m_sample = Sample{true, now, value->dblVal};
    }
    *timestamp = UInt64ToFileTime(now);
    *quality = OPC_QUALITY_GOOD;
    return S_OK;
}

void COPCSimulationSignal::ComputeFinite(ULONGLONG now, VARIANT* value) {
    Compute(m_parameters, now, value);
    // Sums of large parameters may leave the finite range; they stop at its ends.
    if (value->vt == VT_R8 && !std::isfinite(value->dblVal)) {
        // Example: offset and amplitude of 1e308 at a wave factor of 1 sum to infinity, which
        // becomes DBL_MAX.
        value->dblVal = std::isnan(value->dblVal) ? m_parameters.offset
                        : value->dblVal > 0       ? DBL_MAX
                                                  : -DBL_MAX;
    }
}

HRESULT COPCSimulationSignal::WriteSignal(const FILETIME& /*timestamp*/, WORD /*quality*/,
                                          const VARIANT* value) {
    // Refusing null here lets the Write overrides read through value without a test of their own.
    if (!value) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    return Write(value);
}

HRESULT COPCSimulationSignal::Write(const VARIANT* /*value*/) {
    return S_OK;
}

HRESULT COPCSimulationSignal::SetOffsetAmplitude(double offset, double amplitude) {
    if (!AllFinite({offset, amplitude})) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_parameters.offset = offset;
    m_parameters.amplitude = amplitude;
    // Without this a read in the same millisecond could still return the value of the old
    // parameters.
    m_sample.valid = false;
    return S_OK;
}

HRESULT COPCSimulationSignal::SetPeriodPhase(double period, double phase) {
    if (!AllFinite({period, phase})) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_parameters.period = period;
    m_parameters.phase = phase;
    m_sample.valid = false;
    return S_OK;
}

HRESULT COPCSimulationSignal::SetRatio(double ratio) {
    if (!AllFinite({ratio})) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_parameters.ratio = ratio;
    m_sample.valid = false;
    return S_OK;
}

HRESULT COPCSimulationSignal::SetSteps(LONG steps) {
    CWriteLock lock(m_lock);
    m_parameters.steps = steps;
    m_sample.valid = false;
    return S_OK;
}

// clang-format off
double COPCSimulationSignal::GetOffset() const { CReadLock l(m_lock); return m_parameters.offset; }
double COPCSimulationSignal::GetAmplitude() const { CReadLock l(m_lock); return m_parameters.amplitude; }
double COPCSimulationSignal::GetPeriod() const { CReadLock l(m_lock); return m_parameters.period; }
double COPCSimulationSignal::GetPhase() const { CReadLock l(m_lock); return m_parameters.phase; }
double COPCSimulationSignal::GetRatio() const { CReadLock l(m_lock); return m_parameters.ratio; }
LONG COPCSimulationSignal::GetSteps() const { CReadLock l(m_lock); return m_parameters.steps; }
// clang-format on
