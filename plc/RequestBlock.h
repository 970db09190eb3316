// One Uni-TE request to be made for consecutive objects of one kind, with its answer.
#pragma once

#include "platform/win32/types.h"
#include "plc/ByteBuffer.h"

// Result of a block's exchange.
enum RequestBlockStatus : DWORD {
    kBlockAnswered = 0,
    kBlockSkipped = 1,    // the device was suspended
    kBlockFailed = 2,     // failed with a system error code (kept in LastError)
    kBlockNoPayload = 3,  // the exchange gave no payload (also a failed exchange without code)
};

constexpr WORD kQualityGood = 0xC0;
constexpr WORD kQualityBad = 0x00;
constexpr WORD kQualityCommFailure = 0x18;

// Plain data, owned by one operation and touched by one thread at a time.
class RequestBlock {
  public:
    DWORD Kind = 0;
    DWORD Index = 0;  // first object; only the low 16 bits go on the line
    WORD Count = 0;
    ByteBuffer Message;
    ByteBuffer Payload;
    DWORD ValueOffset = 0;    // writes: where the values start in Message
    ULONGLONG TimeStamp = 0;  // file time taken just before the exchange
    DWORD Status = kBlockAnswered;
    DWORD LastError = 0;

    WORD Quality() const { return Status == kBlockAnswered ? kQualityGood : kQualityCommFailure; }
};
