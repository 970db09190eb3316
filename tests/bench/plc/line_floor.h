// What the line itself needs for a set of reads, counted without the code under test: the
// fewest requests the device's limits allow, found by trying every split, and their pauses.
#pragma once

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/win32/types.h"
#include "plc/DeviceSettings.h"

namespace bench {

struct ReadLimit {
    DWORD maxCount;
    DWORD maxGap;
};

// The read limits of a base kind as the device's settings state them: bits one group of eight
// per request, words of kinds 1 and 2 up to MaxReadWords (15 in frame mode 0), every other kind
// one object per request.
inline ReadLimit LimitOf(const DeviceSettings& device, DWORD baseKind) {
    if (baseKind == 0) return {1, device.MaxReadBitGap};
    if (baseKind == 1 || baseKind == 2) {
        DWORD words = std::max<DWORD>(device.MaxReadWords(), 1);
        if (device.FrameMode == 0) words = std::min<DWORD>(words, 15);
        return {words, device.MaxReadWordGap};
    }
    return {1, device.MaxReadWordGap};
}

// The fewest blocks that cover the ascending indices, each block no longer than maxCount
// objects from its first to its last and with no gap above maxGap, over every way of cutting
// the list (best[i]: fewest blocks for the first i indices).
inline size_t FewestBlocks(const std::vector<DWORD>& indices, const ReadLimit& limit) {
    const size_t n = indices.size();
    std::vector<size_t> best(n + 1, std::numeric_limits<size_t>::max());
    best[0] = 0;
    for (size_t end = 1; end <= n; ++end) {
        for (size_t first = end; first-- > 0;) {
            if (indices[end - 1] - indices[first] >= limit.maxCount) break;
            if (first + 1 < end && indices[first + 1] - indices[first] - 1 > limit.maxGap) break;
            if (best[first] != std::numeric_limits<size_t>::max()) {
                best[end] = std::min(best[end], best[first] + 1);
            }
        }
    }
    return best[n];
}

// The read base kind of an object kind and the index its request is made for.
inline std::pair<DWORD, DWORD> ReadSlot(DWORD kind, DWORD index) {
    if (kind == 0) return {0, index / 8 * 8};
    if (kind <= 2) return {kind, index};
    return {3 * (kind / 3), index};
}

// Request length in bytes of a read of a base kind.
inline size_t ReadRequestLength(DWORD baseKind) {
    if (baseKind == 1 || baseKind == 2) return 18;
    return baseKind >= 9 ? 19 : 14;
}

// The pause before an exchange, by baud rate and request length.
inline double PauseMs(DWORD baud, size_t requestLength) {
    if (baud <= 9600) return requestLength < 10 ? 10 : 15;
    if (baud < 19200) return 20;
    return requestLength < 10 ? 15 : 20;
}

struct ReadPlan {
    size_t exchanges = 0;
    double pausesMs = 0;
};

// The fewest exchanges that read the (kind, index) objects of one device, and their pauses.
inline ReadPlan OptimalReads(const DeviceSettings& device, DWORD baud,
                             const std::vector<std::pair<DWORD, DWORD>>& objects) {
    std::map<DWORD, std::set<DWORD>> slots;
    for (auto [kind, index] : objects) {
        const auto [base, at] = ReadSlot(kind, index);
        slots[base].insert(at);
    }
    ReadPlan plan;
    for (const auto& [base, set] : slots) {
        const size_t blocks =
            FewestBlocks(std::vector<DWORD>(set.begin(), set.end()), LimitOf(device, base));
        plan.exchanges += blocks;
        plan.pausesMs += static_cast<double>(blocks) * PauseMs(baud, ReadRequestLength(base));
    }
    return plan;
}

}  // namespace bench
