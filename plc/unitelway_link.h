// The Uni-Telway link layer of a polled slave station: frames, DLE stuffing, BCC, exchanges.
#pragma once

#include <cstddef>
#include <string>

#include "plc/ByteBuffer.h"
#include "plc/DeviceSettings.h"
#include "plc/SerialLine.h"

namespace unitelway {

constexpr BYTE DLE = 0x10;
constexpr BYTE STX = 0x02;
constexpr BYTE ENQ = 0x05;
constexpr BYTE EOT = 0x04;
constexpr BYTE ACK = 0x06;

// Every buffer of an exchange has this fixed size.
constexpr size_t kFrameBufferSize = 512;
// Unsuccessful checks (waiting for the poll) and tries (waiting for the answer) allowed.
constexpr int kMaxTries = 100;
constexpr DWORD kRetrySleepMs = 10;
// Bytes drained at once when the input queue holds kFrameBufferSize or more.
constexpr DWORD kDrainCount = 509;
// Bytes other than ACK skipped while waiting for the acknowledgement before the send fails.
constexpr size_t kMaxSkippedBeforeAck = kFrameBufferSize;

// Why an exchange failed, for tools that explain it (the server only counts failures).
enum class Failure {
    None,
    FrameMode,    // FrameMode neither 0 nor 1: nothing sent
    Timeouts,     // the exchange's time-outs could not be set
    NoPoll,       // no poll for our station within the checks
    TooLong,      // the frame does not fit the 512-byte buffer
    WriteFailed,  // the frame could not be written
    NoAck,        // no acknowledgement
    NoAnswer,     // no answer frame within the tries
    Truncated,    // the answer frame stopped before its end
    Bcc,          // wrong BCC
    Status,       // READ_GENERIC-OBJECT answered a non-zero status
    LineError,    // a read or write of the line failed
};

struct FailureInfo {
    Failure failure = Failure::None;
    BYTE status = 0;  // with Failure::Status
};

// A short English description ("no poll", "no acknowledgement", ...).
const char* FailureText(Failure failure);

}  // namespace unitelway

// The 8-bit sum of count bytes.
BYTE ByteSum(const BYTE* bytes, size_t count);
// Copies count bytes writing each 0x10 twice. Gives the new count, or 0 when it would not fit
// into capacity bytes (nothing past capacity is written).
size_t StuffDle(const BYTE* source, BYTE* destination, size_t count, size_t capacity);
// Copies count bytes writing one 0x10 for each pair 0x10 0x10; gives the new count (never more
// than count, so a destination of count bytes suffices).
size_t UnstuffDle(const BYTE* source, BYTE* destination, size_t count);

// The port name as the messages show it: cut to 18 characters when it has 20 or more; with
// afterBackslash, only the part after the last backslash.
std::string TraceName(const std::u16string& name, bool afterBackslash);

// Waits for the master's poll of ownStation and sends the request as one frame, then waits for
// its acknowledgement, at most about ackTimeoutMs (Transact gives the device's read time-out;
// 0: bounded by skipped bytes only). lastError receives 0 on success, else the line's last
// system error. info, when given, says why it failed.
bool SendMessage(SerialLine& port, const ByteBuffer& request, DWORD* lastError, WORD frameMode,
                 WORD ownStation, unitelway::FailureInfo* info = nullptr, DWORD ackTimeoutMs = 0);
// Waits for the answer frame (answering polls with EOT), acknowledges it, checks its BCC and
// appends its payload to response. lastError as for SendMessage.
bool ReceiveMessage(SerialLine& port, ByteBuffer& response, DWORD* lastError, WORD frameMode,
                    WORD ownStation, unitelway::FailureInfo* info = nullptr);
// One exchange with the device's time-outs: 0 done (response holds the payload), 1 failed, or
// a negative HRESULT when the device settings cannot be used (no parent port). lastError may be
// null.
HRESULT Transact(SerialLine& port, const DeviceSettings& device, const ByteBuffer& request,
                 ByteBuffer& response, DWORD* lastError, unitelway::FailureInfo* info = nullptr);
