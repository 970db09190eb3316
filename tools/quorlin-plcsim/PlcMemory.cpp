// Object memory and the byte layout of the timer-like objects' answers.
#include "tools/quorlin-plcsim/PlcMemory.h"

namespace plcsim {

// Keeps the values in one map under a mutex, where an entry that was never set reads as 0, and
// composes the 8-byte object answers from three such entries.
WORD PlcMemory::Get(DWORD kind, DWORD index) const {
    std::lock_guard guard(m_mutex);
    auto found = m_values.find({kind, index});
    return found == m_values.end() ? 0 : found->second;
}

void PlcMemory::Set(DWORD kind, DWORD index, WORD value) {
    std::lock_guard guard(m_mutex);
    m_values[{kind, index}] = value;
}

void PlcMemory::Add(DWORD kind, DWORD index, WORD step) {
    std::lock_guard guard(m_mutex);
    // A missing entry is created as 0 first; the cast wraps, so 0xFFFF plus 2 gives 1.
    WORD& value = m_values[{kind, index}];
    value = static_cast<WORD>(value + step);
}

std::array<BYTE, 8> PlcMemory::ObjectRecord(DWORD baseKind, DWORD index) const {
    std::array<BYTE, 8> r{};
    // Low byte first: 0x1234 at 4 puts 0x34 in r[4] and 0x12 in r[5]. Get locks m_mutex itself, so
    // it must not be held here.
    auto word = [&](size_t at, DWORD kind) {
        const WORD v = Get(kind, index);
        r[at] = static_cast<BYTE>(v);
        r[at + 1] = static_cast<BYTE>(v >> 8);
    };
    auto bit = [&](size_t at, DWORD kind) { r[at] = Get(kind, index) ? 1 : 0; };
    // Bytes a case leaves out stay 0, and another base kind gives eight zeros.
    switch (baseKind) {
        case 3:
            bit(1, 5);
            word(4, 3);
            word(6, 4);
            break;
        case 6:
            bit(2, 8);
            word(4, 6);
            word(6, 7);
            break;
        case 9:
            word(1, 9);
            word(3, 10);
            bit(7, 11);
            break;
        case 12:
            word(2, 12);
            word(4, 13);
            bit(7, 14);
            break;
        case 15:
            word(1, 15);
            word(3, 16);
            bit(6, 17);
            break;
        default:
            break;
    }
    return r;
}

}  // namespace plcsim
