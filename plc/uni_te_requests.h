// Uni-TE requests: object kinds, packing of object indices into blocks, request bytes, values.
#pragma once

#include <vector>

#include "plc/DeviceSettings.h"
#include "plc/RequestBlock.h"

namespace unite {

constexpr DWORD kMaxKind = 17;
// LEN is one byte: a kind 1/2 answer carries at most 123 words and a kind 1 write 120.
constexpr WORD kMaxWordsPerAnswer = 123;
constexpr WORD kMaxWordsPerWrite = 120;

// The kind a read of kind is registered and requested under (0, 1, 2, 3, 6, 9, 12, 15).
DWORD ReadBaseKind(DWORD kind);
// Kinds whose objects are single bits: 0, 5, 8, 11, 14, 17.
bool IsBitKind(DWORD kind);
// Kinds with a write request: 0, 1, 3, 6, 9, 12, 15.
bool HasWriteRequest(DWORD kind);
// The index an object of kind is registered under for reading (kind 0: rounded down to 8).
DWORD ReadRegistrationIndex(DWORD kind, DWORD index);
// How many objects from the block's start one block of this read base kind answers for.
DWORD ObjectsPerBlock(const RequestBlock& block);

struct BlockLimits {
    WORD maxGap = 0;
    WORD maxCount = 1;
};
// The packing limits of a device for a read base kind or a write kind. E_INVALIDARG above 17.
HRESULT ReadLimits(const DeviceSettings& device, DWORD baseKind, BlockLimits* limits);
HRESULT WriteLimits(const DeviceSettings& device, DWORD kind, BlockLimits* limits);

}  // namespace unite

// Splits ascending object indices of one device and kind into blocks (appended to blocks).
// A maximum count of 0 counts as 1. Indices must be ascending and distinct.
HRESULT PackBlocks(DWORD kind, const std::vector<DWORD>& indices, WORD maxGap, WORD maxCount,
                   std::vector<RequestBlock>* blocks);
// Fill the block's message. The write builder also sets the value offset (zero value bytes).
// A device FrameMode other than 0 or 1 builds an empty message.
HRESULT BuildReadRequest(RequestBlock& block, const DeviceSettings& device);
HRESULT BuildWriteRequest(RequestBlock& block, const DeviceSettings& device);
// Place write values into a built message: n words for the objects from objectIndex on (low
// byte first, never mirrored), or one bit as the byte 1 or 0. E_FAIL outside the message.
HRESULT PutWords(RequestBlock& block, DWORD objectIndex, DWORD n, const WORD* values);
HRESULT PutBit(RequestBlock& block, bool value);
// Take n values of an item of kind for the objects from objectIndex on out of an answered
// block. Always give the block's quality and time stamp. A block whose status is not 0 gives
// no values (S_FALSE). E_FAIL when the payload has the wrong size for the kind or the objects
// lie outside the block. Words are bit-mirrored when reverseWordBits is not 0.
HRESULT GetWords(const RequestBlock& block, DWORD kind, DWORD objectIndex, DWORD n, WORD* values,
                 DWORD reverseWordBits, WORD* quality, ULONGLONG* timeStamp);
HRESULT GetBits(const RequestBlock& block, DWORD kind, DWORD objectIndex, DWORD n, BYTE* values,
                WORD* quality, ULONGLONG* timeStamp);
// Bit 0 exchanged with bit 15, bit 1 with bit 14, and so on.
WORD ReverseWordBits(WORD word);
