// LoadSamples: the busy times of the latest task runs of a worker pool, from which the server
// status reports its bandwidth.
#pragma once

#include <array>

#include "common/locks.h"
#include "platform/win32/types.h"

// A bounded ring: each completed task adds (start, busy time) and the oldest sample drops out
// once kCapacity are kept. Times are FILETIME units of the clock service.
//
// Lock: m_lock guards the ring; pool workers record while status calls read.
class LoadSamples {
  public:
    static constexpr size_t kCapacity = 64;
    static constexpr size_t kMinimumSamples = 20;
    static constexpr DWORD kUnknownBandwidth = 0xFFFFFFFF;

    // A run from start to end; an end before the start (the wall clock was set back) counts as
    // no busy time.
    void Record(ULONGLONG start, ULONGLONG end);
    // With at least kMinimumSamples samples: load = the sum of their busy times over the time
    // from the oldest sample's start to now, and the bandwidth trunc(load / ratio * 100), so
    // that 100 means a load of ratio. Else, or when now is not after the oldest start,
    // kUnknownBandwidth.
    DWORD Bandwidth(double ratio, ULONGLONG now);
    size_t Count();

  private:
    struct Sample {
        ULONGLONG start = 0;
        ULONGLONG busy = 0;
    };

    CriticalSection m_lock;
    std::array<Sample, kCapacity> m_ring{};
    size_t m_next = 0;  // where the next sample goes; the oldest once the ring is full
    size_t m_count = 0;
};
