// Uni-Telway slave side: wait for the poll, send, wait for ACK, wait for the answer, check it.
#include "plc/unitelway_link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/out_of_memory.h"
#include "common/trace_log.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"

using namespace unitelway;

namespace {

bool IsFrameModeValid(WORD frameMode) {
    return frameMode == 0 || frameMode == 1;
}

bool Fail(SerialLine& port, DWORD* lastError, FailureInfo* info, Failure failure) {
    *lastError = port.GetLastError();
    if (info) info->failure = failure;
    return false;
}

bool Succeed(DWORD* lastError, FailureInfo* info) {
    *lastError = 0;
    if (info) *info = FailureInfo{};
    return true;
}

// Reads exactly one byte within the line's time-outs: None, NoAnswer (time-out) or LineError.
Failure ReadOneByte(SerialLine& port, BYTE* value) {
    DWORD read = 0;
    if (FAILED(port.Read(value, 1, &read))) return Failure::LineError;
    return read == 1 ? Failure::None : Failure::NoAnswer;
}

bool WriteOneByte(SerialLine& port, BYTE value) {
    DWORD written = 0;
    return SUCCEEDED(port.Write(1, &value, &written)) && written == 1;
}

bool IsPoll(const BYTE* three, BYTE station) {
    return three[0] == DLE && three[1] == ENQ && three[2] == station;
}

// Waiting for the poll: the last three bytes received must be DLE, ENQ and our address. The two
// bytes before each read are kept, so a poll split over two reads is still found.
Failure WaitForPoll(SerialLine& port, BYTE station) {
    BYTE input[2 + kFrameBufferSize];
    DWORD kept = 0;
    int unsuccessful = 0;
    for (;;) {
        DWORD waiting = 0;
        if (FAILED(port.InputQueueCount(&waiting))) return Failure::LineError;
        const DWORD wanted = waiting >= kFrameBufferSize ? kDrainCount : waiting;
        DWORD read = 0;
        if (wanted > 0 && FAILED(port.Read(input + kept, wanted, &read))) {
            return Failure::LineError;
        }
        const DWORD received = kept + read;
        // Bytes drained from a full queue have more behind them: no poll there is still ours,
        // and draining is not a check.
        const bool draining = waiting >= kFrameBufferSize;
        if (!draining && received >= 3 && IsPoll(input + received - 3, station)) {
            return Failure::None;
        }
        kept = std::min<DWORD>(received, 2);
        std::memmove(input, input + received - kept, kept);
        if (draining) continue;
        if (++unsuccessful > kMaxTries) return Failure::NoPoll;
        if (waiting < 3) Sleep(kRetrySleepMs);
    }
}

// Waiting for the answer: a three-byte window slides over the input one byte at a time, so a
// stray byte on a shared bus (another station's EOT, noise) cannot misalign it. Our polls are
// answered with EOT. Leaves DLE, STX and our address in header[0..2]. Dropped bytes cost one try
// per three, as whole three-byte reads did.
Failure WaitForAnswerHeader(SerialLine& port, BYTE station, BYTE* header) {
    DWORD have = 0;
    size_t dropped = 0;
    int tries = 0;
    for (;;) {
        DWORD waiting = 0;
        if (FAILED(port.InputQueueCount(&waiting))) return Failure::LineError;
        if (waiting < 3 - have) {
            if (++tries > kMaxTries) return Failure::NoAnswer;
            Sleep(kRetrySleepMs);
            continue;
        }
        DWORD read = 0;
        if (FAILED(port.Read(header + have, 3 - have, &read))) return Failure::LineError;
        have += read;
        if (have < 3) {
            if (++tries > kMaxTries) return Failure::NoAnswer;
            continue;
        }
        const bool ours = header[0] == DLE && header[2] == station;
        if (ours && header[1] == STX) return Failure::None;
        if (ours && header[1] == ENQ) {
            if (!WriteOneByte(port, EOT)) return Failure::LineError;
            have = 0;
            if (++tries > kMaxTries) return Failure::NoAnswer;
            continue;
        }
        std::memmove(header, header + 1, 2);
        have = 2;
        if (++dropped % 3 == 0 && ++tries > kMaxTries) return Failure::NoAnswer;
    }
}

// Other bytes are skipped until the ACK. A line that keeps talking without acknowledging (a
// master polling the other stations) must not hold the exchange: the wait ends after
// kMaxSkippedBeforeAck bytes or once ackTimeoutMs have passed (0: no time bound). The read under
// way then may add up to one read time-out.
Failure WaitForAck(SerialLine& port, DWORD ackTimeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (size_t skipped = 0;; ++skipped) {
        BYTE byte = 0;
        const Failure read = ReadOneByte(port, &byte);
        if (read != Failure::None) return read == Failure::NoAnswer ? Failure::NoAck : read;
        if (byte == ACK) return Failure::None;
        if (skipped >= kMaxSkippedBeforeAck) return Failure::NoAck;
        if (ackTimeoutMs != 0 && GetTickCount64() - start >= ackTimeoutMs) return Failure::NoAck;
    }
}

// The receive path's steps, named after the frame's parts.
enum class FrameStep { Len, LenPair, Data, DataPair, Bcc };

// Reads the rest of a frame whose DLE, STX and address are already in frame[0..2]. Stores every
// byte as it came (stuffing included) and gives the stored count and the BCC. Fails on a silent
// line or when the frame would not fit the buffer.
Failure ReadFrameBody(SerialLine& port, BYTE* frame, size_t* stored, BYTE* bcc) {
    size_t pos = 3;
    size_t len = 0, counted = 0;
    FrameStep step = FrameStep::Len;
    for (;;) {
        BYTE byte = 0;
        const Failure read = ReadOneByte(port, &byte);
        if (read != Failure::None) return read == Failure::NoAnswer ? Failure::Truncated : read;
        if (step == FrameStep::Bcc) {
            *stored = pos;
            *bcc = byte;
            return Failure::None;
        }
        // A doubled 0x10 is expected; anything else is taken as the next data byte.
        const bool isPair =
            (step == FrameStep::LenPair || step == FrameStep::DataPair) && byte == DLE;
        if (pos >= kFrameBufferSize) return Failure::TooLong;
        frame[pos++] = byte;
        if (step == FrameStep::Len) {
            len = byte;
            step = byte == DLE ? FrameStep::LenPair : FrameStep::Data;
        } else if (!isPair) {
            ++counted;
            step = byte == DLE ? FrameStep::DataPair : FrameStep::Data;
        } else {
            step = FrameStep::Data;
        }
        if (step == FrameStep::Data && counted >= len) step = FrameStep::Bcc;
    }
}

// Appends the payload the answer code calls for.
void AppendPayload(const BYTE* frame, size_t n, size_t onLine, ByteBuffer& response) {
    auto from = [&](size_t first) {
        if (n > first) response.Append(frame + first, n - first);
    };
    const BYTE code = n > 10 ? frame[10] : 0;
    switch (n > 10 ? code : -1) {
        case 0x66:
            from(12);
            break;
        case 0xB2:
            from(18);
            break;
        case 0x30:
        case 0x39:
        case 0x3B:
            from(11);
            break;
        default:
            // Unknown answers (such as write acknowledgements) go up whole, padded to the
            // length they had on the line.
            response.Append(frame, n);
            response.Resize(std::max(n, onLine));
            break;
    }
}

}  // namespace

BYTE ByteSum(const BYTE* bytes, size_t count) {
    BYTE sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<BYTE>(sum + bytes[i]);
    return sum;
}

size_t StuffDle(const BYTE* source, BYTE* destination, size_t count, size_t capacity) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t need = source[i] == DLE ? 2 : 1;
        if (out + need > capacity) return 0;
        destination[out++] = source[i];
        if (need == 2) destination[out++] = DLE;
    }
    return out;
}

size_t UnstuffDle(const BYTE* source, BYTE* destination, size_t count) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        destination[out++] = source[i];
        if (source[i] == DLE && i + 1 < count && source[i + 1] == DLE) ++i;
    }
    return out;
}

std::string TraceName(const std::u16string& name, bool afterBackslash) {
    std::u16string_view shown = name;
    if (afterBackslash) {
        const size_t slash = shown.rfind(u'\\');
        if (slash != std::u16string_view::npos) shown.remove_prefix(slash + 1);
    }
    if (shown.size() >= 20) shown = shown.substr(0, 18);
    return Utf16ToUtf8(shown);
}

const char* unitelway::FailureText(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "no failure";
        case Failure::FrameMode:
            return "frame mode is neither 0 nor 1";
        case Failure::Timeouts:
            return "the line's time-outs could not be set";
        case Failure::NoPoll:
            return "no poll from the bus master";
        case Failure::TooLong:
            return "frame too long";
        case Failure::WriteFailed:
            return "the frame could not be written";
        case Failure::NoAck:
            return "no acknowledgement";
        case Failure::NoAnswer:
            return "no answer";
        case Failure::Truncated:
            return "answer cut short";
        case Failure::Bcc:
            return "BCC check error";
        case Failure::Status:
            return "error status";
        case Failure::LineError:
            return "line error";
    }
    return "unknown failure";
}

bool SendMessage(SerialLine& port, const ByteBuffer& request, DWORD* lastError, WORD frameMode,
                 WORD ownStation, FailureInfo* info, DWORD ackTimeoutMs) {
    BYTE message[kFrameBufferSize];
    const size_t length = request.Size();
    if (!IsFrameModeValid(frameMode)) return Fail(port, lastError, info, Failure::FrameMode);
    if (length < 4 || length > sizeof message) {
        return Fail(port, lastError, info, Failure::TooLong);
    }
    std::memcpy(message, request.Data(), length);
    const BYTE station = static_cast<BYTE>(ownStation);
    const Failure poll = WaitForPoll(port, station);
    if (poll != Failure::None) return Fail(port, lastError, info, poll);

    BYTE frame[kFrameBufferSize] = {};
    frame[0] = message[0];
    frame[1] = message[1];
    frame[2] = station;
    // Room is kept for the BCC after the stuffed bytes.
    const size_t stuffed = StuffDle(message + 3, frame + 3, length - 3, sizeof frame - 3 - 1);
    if (stuffed == 0) return Fail(port, lastError, info, Failure::TooLong);
    size_t total = 3 + stuffed;
    frame[total] = ByteSum(frame, total);
    ++total;
    DWORD written = 0;
    if (FAILED(port.Write(static_cast<DWORD>(total), frame, &written)) || written == 0) {
        return Fail(port, lastError, info, Failure::WriteFailed);
    }
    const Failure ack = WaitForAck(port, ackTimeoutMs);
    if (ack != Failure::None) return Fail(port, lastError, info, ack);
    return Succeed(lastError, info);
}

bool ReceiveMessage(SerialLine& port, ByteBuffer& response, DWORD* lastError, WORD frameMode,
                    WORD ownStation, FailureInfo* info) {
    response.Clear();
    if (!IsFrameModeValid(frameMode)) return Fail(port, lastError, info, Failure::FrameMode);
    const BYTE station = static_cast<BYTE>(ownStation);
    BYTE frame[kFrameBufferSize];
    const Failure header = WaitForAnswerHeader(port, station, frame);
    if (header != Failure::None) return Fail(port, lastError, info, header);

    size_t stored = 0;
    BYTE bcc = 0;
    const Failure body = ReadFrameBody(port, frame, &stored, &bcc);
    if (body != Failure::None) return Fail(port, lastError, info, body);
    // The master expects the acknowledgement at once, whatever the check finds.
    if (!WriteOneByte(port, ACK)) return Fail(port, lastError, info, Failure::LineError);
    if (ByteSum(frame, stored) != bcc) {
        TraceFormat("%s BCC check error", TraceName(port.GetName(), true).c_str());
        return Fail(port, lastError, info, Failure::Bcc);
    }
    BYTE unstuffed[kFrameBufferSize];
    std::memcpy(unstuffed, frame, 3);
    const size_t n = 3 + UnstuffDle(frame + 3, unstuffed + 3, stored - 3);
    if (n > 10 && unstuffed[10] == 0xB2 && n > 17 && unstuffed[17] != 0) {
        TraceFormat("%s READ_GENERIC-OBJECT error status=%02X",
                    TraceName(port.GetName(), true).c_str(), unstuffed[17]);
        if (info) info->status = unstuffed[17];
        return Fail(port, lastError, info, Failure::Status);
    }
    try {
        AppendPayload(unstuffed, n, stored + 1, response);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        response.Clear();
        return Fail(port, lastError, info, Failure::TooLong);
    }
    return Succeed(lastError, info);
}

HRESULT Transact(SerialLine& port, const DeviceSettings& device, const ByteBuffer& request,
                 ByteBuffer& response, DWORD* lastError, FailureInfo* info) {
    DWORD ignored = 0;
    if (!lastError) lastError = &ignored;
    *lastError = 0;
    if (!device.Port) return E_FAIL;
    const std::u16string name = port.GetName();
    const WORD frameMode = device.FrameMode;
    const WORD ownStation = device.Port->OwnStationAddress;
    if (FAILED(port.SetExchangeTimeouts(device.ReadTimeout, device.WriteTimeout))) {
        Fail(port, lastError, info, Failure::Timeouts);
        return 1;
    }
    if (!SendMessage(port, request, lastError, frameMode, ownStation, info, device.ReadTimeout) ||
        *lastError != 0) {
        TraceFormat("%s send error", TraceName(name, false).c_str());
        return 1;
    }
    if (!ReceiveMessage(port, response, lastError, frameMode, ownStation, info) ||
        *lastError != 0) {
        TraceFormat("%s recv error", TraceName(name, false).c_str());
        return 1;
    }
    return 0;
}
