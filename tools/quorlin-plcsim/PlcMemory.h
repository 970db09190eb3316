// The simulated PLC's object memory: one 16-bit value per object kind and index.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/types.h"

namespace plcsim {

// Words of kinds 1 and 2, bits of kind 0 (0 or 1), and the fields of the timer-like objects:
// kinds 3 to 17 are three fields (two words and a bit) of the object of their group. Guarded by
// its own mutex: the bus loop, ramps and tests touch it from different threads.
class PlcMemory {
  public:
    WORD Get(DWORD kind, DWORD index) const;
    void Set(DWORD kind, DWORD index, WORD value);
    // Adds step to a word (wrapping), as a ramp does.
    void Add(DWORD kind, DWORD index, WORD step);

    // The 8-byte answer of one timer-like object of a read base kind (3, 6, 9, 12, 15).
    std::array<BYTE, 8> ObjectRecord(DWORD baseKind, DWORD index) const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::pair<DWORD, DWORD>, WORD> m_values;
};

}  // namespace plcsim
