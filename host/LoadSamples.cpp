// LoadSamples: the ring of busy times and the bandwidth figure.
#include "host/LoadSamples.h"

#include <algorithm>

void LoadSamples::Record(ULONGLONG start, ULONGLONG end) {
    CWriteLock guard(m_lock);
    m_ring[m_next] = Sample{start, end > start ? end - start : 0};
    m_next = (m_next + 1) % kCapacity;
    m_count = std::min(m_count + 1, kCapacity);
}

DWORD LoadSamples::Bandwidth(double ratio, ULONGLONG now) {
    CReadLock guard(m_lock);
    if (m_count < kMinimumSamples || ratio <= 0.0) return kUnknownBandwidth;
    const size_t oldest = (m_next + kCapacity - m_count) % kCapacity;
    const ULONGLONG since = m_ring[oldest].start;
    if (now <= since) return kUnknownBandwidth;
    ULONGLONG busy = 0;
    for (size_t i = 0; i < m_count; ++i) busy += m_ring[i].busy;
    const double load = static_cast<double>(busy) / static_cast<double>(now - since);
    // Several workers can be busy at once, so the load may pass 1; the figure stays below the
    // "unknown" value.
    const double bandwidth = std::min(load / ratio * 100.0, double(kUnknownBandwidth - 1));
    return static_cast<DWORD>(bandwidth);
}

size_t LoadSamples::Count() {
    CReadLock guard(m_lock);
    return m_count;
}
