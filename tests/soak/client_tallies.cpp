// Summing and checking the clients' tallies.
#include "tests/soak/client_tallies.h"

#include <algorithm>
#include <cstdio>

namespace {

// A call the server answers by itself waits at most for a lock held across one serial exchange,
// which takes up to about a second at 9600 baud with retries.
constexpr double kP99BoundMs = 3000;
constexpr double kMaxBoundMs = 10000;

constexpr const char* kFormat =
    "groups added %ld removed %ld, reads %ld, writes %ld, advises %ld, changes %ld, watched "
    "%lf s, silent watches %ld, calls %ld, p50 %lf ms, p99 %lf ms, max %lf ms, device calls %ld, "
    "p99 %lf ms, max %lf ms";

}  // namespace

bool ClientTallies::Parse(const std::string& output) {
    const size_t line = output.find('\n');
    if (line == std::string::npos) return false;
    ClientTallies t;
    const int fields = std::sscanf(
        output.c_str() + line + 1, kFormat, &t.groupsAdded, &t.groupsRemoved, &t.reads, &t.writes,
        &t.advises, &t.changes, &t.watchedSeconds, &t.silentWatches, &t.calls, &t.worstP50Ms,
        &t.worstP99Ms, &t.maxMs, &t.deviceCalls, &t.worstDeviceP99Ms, &t.deviceMaxMs);
    if (fields != 15) return false;
    *this = t;
    return true;
}

void ClientTallies::Add(const ClientTallies& o) {
    groupsAdded += o.groupsAdded;
    groupsRemoved += o.groupsRemoved;
    reads += o.reads;
    writes += o.writes;
    advises += o.advises;
    changes += o.changes;
    watchedSeconds += o.watchedSeconds;
    silentWatches += o.silentWatches;
    calls += o.calls;
    worstP50Ms = std::max(worstP50Ms, o.worstP50Ms);
    worstP99Ms = std::max(worstP99Ms, o.worstP99Ms);
    maxMs = std::max(maxMs, o.maxMs);
    deviceCalls += o.deviceCalls;
    worstDeviceP99Ms = std::max(worstDeviceP99Ms, o.worstDeviceP99Ms);
    deviceMaxMs = std::max(deviceMaxMs, o.deviceMaxMs);
}

std::string ClientTallies::Describe() const {
    char text[500];
    std::snprintf(text, sizeof text,
                  "groups added %ld removed %ld, reads %ld, writes %ld, advises %ld; callbacks "
                  "%ld in %.0f s watched (%.1f per advise, %.2f per watched second), %ld silent "
                  "watches; %ld calls, slowest client p50 %.0f ms p99 %.0f ms, max %.0f ms; %ld "
                  "calls to the PLCs, slowest client p99 %.0f ms, max %.0f ms",
                  groupsAdded, groupsRemoved, reads, writes, advises, changes, watchedSeconds,
                  advises ? static_cast<double>(changes) / static_cast<double>(advises) : 0.0,
                  watchedSeconds > 0 ? static_cast<double>(changes) / watchedSeconds : 0.0,
                  silentWatches, calls, worstP50Ms, worstP99Ms, maxMs, deviceCalls,
                  worstDeviceP99Ms, deviceMaxMs);
    return text;
}

std::vector<std::string> ClientTallies::Faults() const {
    std::vector<std::string> faults;
    if (silentWatches > 0) {
        faults.push_back(std::to_string(silentWatches) + " watches of 2 s or more got no callback");
    }
    if (worstP99Ms > kP99BoundMs || maxMs > kMaxBoundMs) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "calls too slow: p99 %.0f ms (bound %.0f), max %.0f ms (bound %.0f)",
                      worstP99Ms, kP99BoundMs, maxMs, kMaxBoundMs);
        faults.push_back(text);
    }
    return faults;
}
