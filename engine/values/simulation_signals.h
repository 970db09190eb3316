// The eight kinds of simulation signal and the factory that makes one for a kind.
#pragma once

#include "engine/values/COPCSimulationSignal.h"

// clang-format off
constexpr LONG SIGNAL_READ_COUNTER  = 0;  // VT_I4: counts reads; a VT_I4 write sets the count
constexpr LONG SIGNAL_WRITE_COUNTER = 1;  // VT_I4: counts writes
constexpr LONG SIGNAL_RANDOM        = 2;  // offset + amplitude x rand() / 32767
constexpr LONG SIGNAL_RAMP          = 3;  // offset + amplitude x x
constexpr LONG SIGNAL_SINE          = 4;  // offset + amplitude x sin(2 pi t / period + phase)
constexpr LONG SIGNAL_SQUARE        = 5;  // offset, then offset + amplitude from x = ratio on
constexpr LONG SIGNAL_TRIANGLE      = 6;  // rises until x = ratio, falls back by the cycle's end
constexpr LONG SIGNAL_STEPS         = 7;  // steps levels from offset to offset + amplitude
// clang-format on

// x is the cycle fraction fmod(t + phase / (2 pi), period) / period, in [0, 1).
//
// The cases the formulas leave open, and what they give:
// - period 0 or negative: kinds 3 to 7 give the offset (a signal without a cycle stands still);
// - steps 1 or less: kind 7 gives the offset (one level, or none);
// - ratio outside 0..1: kinds 5 and 6 use it clamped to 0..1;
// - triangle with ratio 0: it starts at its peak and falls (offset + amplitude at x = 0);
//   ratio 1: it rises through the whole cycle (a ramp);
// - the read counter wraps from 2147483647 to -2147483648 rather than overflowing.
//
// E_INVALIDARG for a kind outside 0 to 7; E_OUTOFMEMORY when the signal cannot be made.
HRESULT CreateSimulationSignal(LONG kind, ComPtr<COPCSimulationSignal>& out);
