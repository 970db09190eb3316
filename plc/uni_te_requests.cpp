// Uni-TE request bytes per object kind, block packing and value extraction.
#include "plc/uni_te_requests.h"

#include <algorithm>
#include <new>

#include "common/out_of_memory.h"

using namespace unite;

namespace {

// Word offset in the 8-byte answer of the one-object kinds, or -1.
int FieldWordOffset(DWORD kind) {
    // The kinds of a triple share one answer and differ in the place read: kind 3 takes the word
    // at byte 4, kind 4 the one at byte 6. Kinds 1 and 2 give -1 because their answer is a plain
    // word array; bit kinds give -1 too, so GetWords has to refuse them itself.
    switch (kind) {
        case 3:
        case 6:
        case 13:
            return 4;
        case 4:
        case 7:
            return 6;
        case 9:
        case 15:
            return 1;
        case 10:
        case 16:
            return 3;
        case 12:
            return 2;
        default:
            return -1;
    }
}

// Byte offset of the bit field in the 8-byte answer, or -1.
int FieldBitOffset(DWORD kind) {
    // Kind 0 gives -1 as well: its answer is a packed bit field, which GetBits decodes separately.
    switch (kind) {
        case 5:
            return 1;
        case 8:
            return 2;
        case 11:
        case 14:
            return 7;
        case 17:
            return 6;
        default:
            return -1;
    }
}

// Appends ten bytes with the length at index 3 still 0, so SetLen must run once the rest of the
// message is in place. SendMessage later replaces index 2 with the own station address.
void AppendHeader(ByteBuffer& message, const DeviceSettings& device) {
    const BYTE header[] = {0x10,
                           0x02,
                           0x00,
                           0x00,
                           0x20,
                           device.RoutingByte1,
                           static_cast<BYTE>(device.RoutingByte2),
                           static_cast<BYTE>(device.RoutingByte3),
                           static_cast<BYTE>(device.RoutingByte4),
                           static_cast<BYTE>(device.RoutingByte5)};
    message.Append(header, sizeof header);
}

void SetLen(ByteBuffer& message) {
    // The length leaves out the first four bytes: a kind 0 read has 14 bytes and gets 10. The cast
    // keeps only 8 bits, so a message that can grow must be checked against 0xFF first.
    message[3] = static_cast<BYTE>(message.Size() - 4);
}

bool FrameModeValid(const DeviceSettings& device) {
    return device.FrameMode == 0 || device.FrameMode == 1;
}

WORD CapCount(LONG limit, WORD cap) {
    // A limit of 0 stays 0 here; PackBlocks then takes it as 1.
    const WORD count = static_cast<WORD>(limit);
    return std::min(count, cap);
}

}  // namespace

namespace unite {

DWORD ReadBaseKind(DWORD kind) {
    if (kind <= 2) return kind;
    // Returned unchanged so that the callers' own range checks still reject it.
    if (kind > kMaxKind) return kind;
    // From 3 on, kinds come in triples served by one request: 3, 4 and 5 give 3, and 17 gives 15.
    return 3 * (kind / 3);
}

bool IsBitKind(DWORD kind) {
    return kind == 0 || kind == 5 || kind == 8 || kind == 11 || kind == 14 || kind == 17;
}

bool HasWriteRequest(DWORD kind) {
    // BuildWriteRequest must have a case for exactly these kinds; any other kind gets a bare
    // header with no room for values.
    return kind == 0 || kind == 1 || kind == 3 || kind == 6 || kind == 9 || kind == 12 ||
           kind == 15;
}

DWORD ReadRegistrationIndex(DWORD kind, DWORD index) {
    // One kind 0 answer covers a group of eight, so objects 8 to 15 all register under 8 and share
    // a block. GetBits rounds the same way.
    return kind == 0 ? index & ~7u : index;
}

DWORD ObjectsPerBlock(const RequestBlock& block) {
    // Block.Count does not tell this: ReadLimits caps kind 0 at a count of 1, yet its answer
    // serves eight objects.
    if (block.Kind == 0) return 8;
    if (block.Kind == 1 || block.Kind == 2) return block.Count;
    return 1;
}

HRESULT ReadLimits(const DeviceSettings& device, DWORD baseKind, BlockLimits* limits) {
    if (baseKind > kMaxKind) return E_INVALIDARG;
    const DWORD base = ReadBaseKind(baseKind);
    // The kind 0 request carries an index but no count, hence the cap of 1. With that cap
    // PackBlocks never joins two indices, so the gap has no effect.
    if (base == 0) {
        *limits = {device.MaxReadBitGap, CapCount(device.MaxReadBits(), 1)};
    } else if (base == 1 || base == 2) {
        const WORD cap = device.FrameMode == 0 ? 15 : kMaxWordsPerAnswer;
        *limits = {device.MaxReadWordGap, CapCount(device.MaxReadWords(), cap)};
    } else {
        *limits = {device.MaxReadWordGap, CapCount(device.MaxReadWords(), 1)};
    }
    return S_OK;
}

HRESULT WriteLimits(const DeviceSettings& device, DWORD kind, BlockLimits* limits) {
    if (kind > kMaxKind) return E_INVALIDARG;
    // Write gaps are 0 for every kind: a block bridging a gap would also write the objects in
    // between, for which nobody supplied a value.
    if (IsBitKind(kind)) {
        *limits = {0, CapCount(device.MaxWriteBits(), 1)};
    } else if (kind == 1 || kind == 2) {
        const WORD cap = device.FrameMode == 0 ? 15 : kMaxWordsPerWrite;
        *limits = {0, CapCount(device.MaxWriteWords(), cap)};
    } else {
        *limits = {0, CapCount(device.MaxWriteWords(), 1)};
    }
    return S_OK;
}

}  // namespace unite

// Greedy packing: a block grows while the next index stays within both limits. Indices 10, 11, 14,
// 30 with gap 2 and count 15 give a block at 10 with count 5, bridging 12 and 13, and a block at
// 30 with count 1.
HRESULT PackBlocks(DWORD kind, const std::vector<DWORD>& indices, WORD maxGap, WORD maxCount,
                   std::vector<RequestBlock>* blocks) {
    if (kind > kMaxKind) return E_INVALIDARG;
    const DWORD count = maxCount == 0 ? 1 : maxCount;
    return GuardOutOfMemory([&] {
        size_t i = 0;
        while (i < indices.size()) {
            const DWORD start = indices[i];
            DWORD last = start;
            for (++i; i < indices.size(); ++i) {
                const DWORD next = indices[i];
                // The differences are unsigned, so the indices must ascend. A repeated index makes
                // the gap wrap to 0xFFFFFFFF and opens a new block.
                if (next - start >= count || next - (last + 1) > maxGap) break;
                last = next;
            }
            RequestBlock& block = blocks->emplace_back();
            block.Kind = kind;
            block.Index = start;
            // Bridged objects are counted too. The span never exceeds the maximum count, so it
            // fits a WORD.
            block.Count = static_cast<WORD>(last + 1 - start);
        }
        return S_OK;
    });
}

HRESULT BuildReadRequest(RequestBlock& block, const DeviceSettings& device) {
    if (block.Kind > kMaxKind) return E_FAIL;
    return GuardOutOfMemory([&] {
        ByteBuffer& m = block.Message;
        m.Clear();
        // Success with an empty message is deliberate here; SendMessage then reports the frame
        // mode as the failure.
        if (!FrameModeValid(device)) return S_OK;
        AppendHeader(m, device);
        const WORD index = static_cast<WORD>(block.Index);
        // Switching on the base kind gives kinds 4 and 5 the same request as 3; the item's own
        // kind matters only when the values are extracted.
        switch (ReadBaseKind(block.Kind)) {
            case 0:
                m.AppendByte(0x00);
                m.AppendByte(0x07);
                m.AppendWord(index);
                break;
            case 1:
            case 2: {
                const BYTE request[] = {0x36, 0x00,
                                        static_cast<BYTE>(block.Kind == 1 ? 0x68 : 0x69), 0x07};
                m.Append(request, sizeof request);
                m.AppendWord(index);
                m.AppendWord(block.Count);
                break;
            }
            case 3:
            case 6:
                m.AppendByte(ReadBaseKind(block.Kind) == 3 ? 0x09 : 0x0B);
                m.AppendByte(0x07);
                m.AppendWord(index);
                break;
            default: {
                // Maps base kinds 9, 12 and 15 to 1, 2 and 3.
                const BYTE type = static_cast<BYTE>((ReadBaseKind(block.Kind) - 9) / 3 + 1);
                const BYTE request[] = {0x82, 0x07, 0x81, type};
                m.Append(request, sizeof request);
                m.AppendWord(index);
                m.AppendByte(0xFF);
                m.AppendByte(0x01);
                m.AppendByte(0x00);
                break;
            }
        }
        SetLen(m);
        return S_OK;
    });
}

HRESULT BuildWriteRequest(RequestBlock& block, const DeviceSettings& device) {
    if (block.Kind > kMaxKind) return E_FAIL;
    return GuardOutOfMemory([&] {
        ByteBuffer& m = block.Message;
        m.Clear();
        // 0 means there is no place for values, and PutWords and PutBit then refuse. Resetting it
        // keeps an offset from an earlier build from being used on this message.
        block.ValueOffset = 0;
        if (!FrameModeValid(device)) return S_OK;
        AppendHeader(m, device);
        const WORD index = static_cast<WORD>(block.Index);
        const size_t valueBytes = 2 * static_cast<size_t>(block.Count);
        switch (block.Kind) {
            case 0:
                m.AppendByte(0x10);
                m.AppendByte(0x07);
                m.AppendWord(index);
                // The offset is taken before the value bytes are appended: here 10 header bytes
                // plus 4, so 14. PutBit later overwrites the placeholder byte.
                block.ValueOffset = static_cast<DWORD>(m.Size());
                m.AppendByte(0);
                break;
            case 1: {
                const BYTE request[] = {0x37, 0x00, 0x68, 0x07};
                m.Append(request, sizeof request);
                m.AppendWord(index);
                m.AppendWord(block.Count);
                block.ValueOffset = static_cast<DWORD>(m.Size());
                // Reserves two bytes per object for PutWords to fill; the length must already
                // include them.
                m.Resize(m.Size() + valueBytes);
                break;
            }
            case 3:
            case 6:
                m.AppendByte(block.Kind == 3 ? 0x17 : 0x19);
                m.AppendByte(0x07);
                m.AppendWord(index);
                block.ValueOffset = static_cast<DWORD>(m.Size());
                m.Resize(m.Size() + valueBytes);
                break;
            case 9:
            case 12:
            case 15: {
                const BYTE type = static_cast<BYTE>((block.Kind - 9) / 3 + 1);
                const BYTE request[] = {0x83, 0x04, 0x81, type};
                m.Append(request, sizeof request);
                m.AppendWord(index);
                m.AppendByte(0x02);
                m.AppendByte(0x02);
                // Ten header bytes and eight request bytes put the value at offset 18.
                block.ValueOffset = static_cast<DWORD>(m.Size());
                m.Resize(m.Size() + valueBytes);
                break;
            }
            default:
                // No write request for this kind: the header alone.
                break;
        }
        // For kind 1, 120 words make 18 + 240 bytes and a length of 254, which fits; 121 words
        // would need 256. On this error the message stays filled but its length byte is still 0,
        // so it must not be sent.
        if (m.Size() - 4 > 0xFF) return E_INVALIDARG;
        SetLen(m);
        return S_OK;
    });
}

HRESULT PutWords(RequestBlock& block, DWORD objectIndex, DWORD n, const WORD* values) {
    // The lower bound is tested first because the unsigned subtraction would wrap for an index
    // before the block.
    if (objectIndex < block.Index || objectIndex - block.Index + n > block.Count ||
        block.ValueOffset == 0) {
        return E_FAIL;
    }
    // In a kind 1 block starting at 100, object 102 goes to 18 + 4 = 22.
    const size_t offset = block.ValueOffset + 2 * static_cast<size_t>(objectIndex - block.Index);
    // The count check alone is not enough: a kind 0 block has count 1 but only one value byte, so
    // a word would run past its end.
    if (offset + 2 * static_cast<size_t>(n) > block.Message.Size()) return E_FAIL;
    for (DWORD i = 0; i < n; ++i) {
        block.Message[offset + 2 * i] = static_cast<BYTE>(values[i]);
        block.Message[offset + 2 * i + 1] = static_cast<BYTE>(values[i] >> 8);
    }
    return S_OK;
}

HRESULT PutBit(RequestBlock& block, bool value) {
    if (block.ValueOffset == 0 || block.ValueOffset >= block.Message.Size()) return E_FAIL;
    block.Message[block.ValueOffset] = value ? 1 : 0;
    return S_OK;
}

HRESULT GetWords(const RequestBlock& block, DWORD kind, DWORD objectIndex, DWORD n, WORD* values,
                 DWORD reverseWordBits, WORD* quality, ULONGLONG* timeStamp) {
    // Set before any check, so the caller gets quality and time stamp even when no value follows.
    // Either pointer may be null.
    if (quality) *quality = block.Quality();
    if (timeStamp) *timeStamp = block.TimeStamp;
    // S_FALSE passes SUCCEEDED, and values is left untouched, so callers must test for S_OK before
    // using it.
    if (block.Status != kBlockAnswered) return S_FALSE;
    const ByteBuffer& p = block.Payload;
    auto word = [&](size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); };
    const int field = FieldWordOffset(kind);
    if (field >= 0) {
        // Here kind is the item's kind, which may differ from the block's base kind. The exact
        // size of 8 keeps all field offsets inside the payload.
        if (p.Size() != 8 || objectIndex != block.Index || n != 1) return E_FAIL;
        values[0] = word(static_cast<size_t>(field));
    } else {
        if (kind > kMaxKind || IsBitKind(kind)) return E_FAIL;
        // An answer of any other length cannot be matched to the objects, so nothing is taken from
        // it.
        if (p.Size() != 2 * static_cast<size_t>(block.Count)) return E_FAIL;
        if (objectIndex < block.Index || objectIndex - block.Index >= block.Count) return E_FAIL;
        const size_t first = 2 * static_cast<size_t>(objectIndex - block.Index);
        // Catches a value of several words that starts inside the block but ends beyond it, such
        // as a two-word value at the last object.
        if (first + 2 * static_cast<size_t>(n) > p.Size()) return E_FAIL;
        for (DWORD i = 0; i < n; ++i) values[i] = word(first + 2 * i);
    }
    if (reverseWordBits) {
        for (DWORD i = 0; i < n; ++i) values[i] = ReverseWordBits(values[i]);
    }
    return S_OK;
}

HRESULT GetBits(const RequestBlock& block, DWORD kind, DWORD objectIndex, DWORD n, BYTE* values,
                WORD* quality, ULONGLONG* timeStamp) {
    if (quality) *quality = block.Quality();
    if (timeStamp) *timeStamp = block.TimeStamp;
    if (block.Status != kBlockAnswered) return S_FALSE;
    const ByteBuffer& p = block.Payload;
    const int field = FieldBitOffset(kind);
    if (field >= 0) {
        if (p.Size() != 8 || objectIndex != block.Index || n != 1) return E_FAIL;
        // Any nonzero byte counts as 1.
        values[0] = p[static_cast<size_t>(field)] != 0 ? 1 : 0;
        return S_OK;
    }
    if (kind != 0 || p.Size() != 2) return E_FAIL;
    // Bit 0 of the payload belongs to the rounded index, even if the block itself starts at, say,
    // 13.
    const DWORD base = block.Index & ~7u;
    if (objectIndex < base || objectIndex - base > 7) return E_FAIL;
    const DWORD position = objectIndex - base;
    // Only the first object must lie in the group of eight; a run may continue into the second
    // byte. From position 7, nine bits fit and ten do not.
    if (position + n > 16) return E_FAIL;
    for (DWORD i = 0; i < n; ++i) {
        // With base 16, object 19 is bit 3 of the first byte.
        const DWORD bit = position + i;
        values[i] = (p[bit / 8] >> (bit % 8)) & 1;
    }
    return S_OK;
}

WORD ReverseWordBits(WORD word) {
    WORD mirrored = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Collected in a separate variable because the source bits are still needed: 0x0003
        // becomes 0xC000. Mirroring twice restores the word.
        if (word & (1u << bit)) mirrored = static_cast<WORD>(mirrored | (1u << (15 - bit)));
    }
    return mirrored;
}
