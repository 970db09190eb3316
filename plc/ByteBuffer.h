// A growable byte array: request messages and answer payloads.
#pragma once

#include <vector>

#include "platform/win32/types.h"

// Growth allocates and may throw std::bad_alloc; the operations that use it catch that at their
// boundary. Messages are built by appending and values are placed by position: no cursor.
class ByteBuffer {
  public:
    void Clear() { m_bytes.clear(); }
    size_t Size() const { return m_bytes.size(); }
    bool Empty() const { return m_bytes.empty(); }
    const BYTE* Data() const { return m_bytes.data(); }
    BYTE* Data() { return m_bytes.data(); }
    BYTE operator[](size_t i) const { return m_bytes[i]; }
    BYTE& operator[](size_t i) { return m_bytes[i]; }

    // Grows with zero bytes or cuts to size.
    void Resize(size_t size);
    void Append(const BYTE* bytes, size_t count);
    void AppendByte(BYTE value) { m_bytes.push_back(value); }
    // Little-endian, as every number on the line.
    void AppendWord(WORD value);

  private:
    std::vector<BYTE> m_bytes;
};
