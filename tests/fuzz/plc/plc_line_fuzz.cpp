// Fuzz target: arbitrary line input to the send and receive paths, arbitrary payloads to
// GetWords and GetBits. The first byte picks the path; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/clock.h"
#include "plc/uni_te_requests.h"
#include "plc/unitelway_link.h"
#include "tests/support/fake_serial_line.h"

namespace {

ManualClock& FuzzClock() {
    static ManualClock clock;
    static ScopedClock scoped(clock);
    return clock;
}

void FeedLink(bool receive, const uint8_t* data, size_t size) {
    FakeSerialLine line;
    line.SetExchangeTimeouts(50, 50);
    // The input arrives in bursts: a byte below 4 after a 0xFF is a gap of that many 10 ms.
    std::vector<BYTE> burst;
    DWORD delay = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] < 4) {
            line.QueueInput(burst, delay);
            burst.clear();
            delay += 10 * data[++i];
            continue;
        }
        burst.push_back(data[i]);
    }
    line.QueueInput(burst, delay);
    ByteBuffer response;
    DWORD lastError = 0;
    unitelway::FailureInfo info;
    if (receive) {
        ReceiveMessage(line, response, &lastError, 0, 0x05, &info);
    } else {
        ByteBuffer request;
        const BYTE message[] = {0x10, 0x02, 0x00, 0x0A, 0x20, 0,    0,
                                0,    0,    0,    0x09, 0x07, 0x10, 0x00};
        request.Append(message, sizeof message);
        SendMessage(line, request, &lastError, 1, 0x05, &info);
    }
    if (response.Size() > 4 * size + 1024) __builtin_trap();
}

void FeedValues(const uint8_t* data, size_t size) {
    if (size < 6) return;
    RequestBlock block;
    block.Kind = data[0] % 18;
    block.Index = data[1] | (data[2] << 8);
    block.Count = static_cast<WORD>(data[3] % 130);
    const DWORD kind = data[4] % 20;  // a little past 17 as well
    const DWORD index = block.Index + (data[5] % 20) - 4;
    block.Payload.Append(data + 6, size - 6);
    WORD words[32];
    BYTE bits[32];
    const DWORD n = 1 + data[5] % 32;
    WORD quality = 0;
    ULONGLONG time = 0;
    if (unite::IsBitKind(kind)) {
        GetBits(block, kind, index, n, bits, &quality, &time);
    } else {
        GetWords(block, kind, index, n, words, data[5] & 1, &quality, &time);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzClock();
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            FeedLink(true, data + 1, size - 1);
            break;
        case 1:
            FeedLink(false, data + 1, size - 1);
            break;
        default:
            FeedValues(data + 1, size - 1);
            break;
    }
    return 0;
}
