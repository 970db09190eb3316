// ByteBuffer: appends, little-endian words.
#include "plc/ByteBuffer.h"

// Edits a byte vector by resizing and appending.
void ByteBuffer::Resize(size_t size) { m_bytes.resize(size, 0); }

void ByteBuffer::Append(const BYTE* bytes, size_t count) {
    // With a count of zero, bytes may be null.
    if (count) m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

void ByteBuffer::AppendWord(WORD value) {
    // 0x1234 goes in as 0x34, 0x12.
    m_bytes.push_back(static_cast<BYTE>(value));
    m_bytes.push_back(static_cast<BYTE>(value >> 8));
}
