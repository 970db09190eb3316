// COPCSignalHolder: keeps the signal of one "SimulationSignals" row and replaces it when the
// row's kind changes.
#include "engine/values/COPCSignalHolder.h"

#include <new>

#include "engine/values/simulation_signals.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"

COPCSignalHolder::COPCSignalHolder() = default;
COPCSignalHolder::~COPCSignalHolder() = default;

HRESULT COPCSignalHolder::Create(ComPtr<COPCSignalHolder>& out) {
    return CreateRefCounted(out);
}

HRESULT COPCSignalHolder::SetUp(const SimulationSignalParameters& p) {
    CWriteLock lock(m_lock);
    if (!m_signal || m_signal->GetKind() != p.kind) {
        ComPtr<COPCSimulationSignal> made;
        HRESULT hr = CreateSimulationSignal(p.kind, made);
        if (FAILED(hr)) return hr;
        m_signal = std::move(made);
    }
    COPCSimulationSignal& s = *m_signal;
    HRESULT hr = S_OK;
    switch (p.kind) {
        case SIGNAL_RANDOM:
            hr = s.SetOffsetAmplitude(p.offset, p.amplitude);
            break;
        case SIGNAL_RAMP:
        case SIGNAL_SINE:
            hr = s.SetOffsetAmplitude(p.offset, p.amplitude);
            if (SUCCEEDED(hr)) hr = s.SetPeriodPhase(p.period, p.phase);
            break;
        case SIGNAL_SQUARE:
        case SIGNAL_TRIANGLE:
            hr = s.SetOffsetAmplitude(p.offset, p.amplitude);
            if (SUCCEEDED(hr)) hr = s.SetPeriodPhase(p.period, p.phase);
            if (SUCCEEDED(hr)) hr = s.SetRatio(p.ratio);
            break;
        case SIGNAL_STEPS:
            hr = s.SetOffsetAmplitude(p.offset, p.amplitude);
            if (SUCCEEDED(hr)) hr = s.SetPeriodPhase(p.period, p.phase);
            if (SUCCEEDED(hr)) hr = s.SetSteps(p.steps);
            break;
        default:  // the counters take no parameters and keep their count
            break;
    }
    return hr;
}

ComPtr<COPCSimulationSignal> COPCSignalHolder::GetSignal() const {
    CReadLock lock(m_lock);
    return m_signal;
}

HRESULT COPCSignalHolder::ReadSignal(FILETIME* timestamp, WORD* quality, VARIANT* value) {
    if (!timestamp || !quality || !value) return E_INVALIDARG;
    {
        // Read under the holder's lock rather than through a counted copy: every simulated item
        // reads here on every cycle, and the signal's count is shared by all of them.
        CReadLock lock(m_lock);
        if (m_signal) return m_signal->ReadSignal(timestamp, quality, value);
    }
    HRESULT hr = VariantClear(value);
    if (FAILED(hr)) return hr;
    GetSystemTimeAsFileTime(timestamp);
    *quality = OPC_QUALITY_CONFIG_ERROR;
    return S_OK;
}

HRESULT COPCSignalHolder::WriteSignal(const FILETIME& timestamp, WORD quality,
                                      const VARIANT* value) {
    ComPtr<COPCSimulationSignal> signal = GetSignal();
    if (!signal) return E_FAIL;
    return signal->WriteSignal(timestamp, quality, value);
}
