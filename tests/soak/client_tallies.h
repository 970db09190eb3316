// The tallies each soak client prints when it stops, summed over the clients of a run, and the
// checks on callbacks and call latency they allow.
#pragma once

#include <string>
#include <vector>

struct ClientTallies {
    long groupsAdded = 0, groupsRemoved = 0, reads = 0, writes = 0, advises = 0, changes = 0;
    double watchedSeconds = 0;
    long silentWatches = 0;  // watches of 2 s or more without a single callback
    long calls = 0;          // served by the server alone
    double worstP50Ms = 0, worstP99Ms = 0, maxMs = 0;  // of the slowest client
    long deviceCalls = 0;  // that wait for serial exchanges, queued behind other clients'
    double worstDeviceP99Ms = 0, deviceMaxMs = 0;

    // The line after "ready" in a client's output; false when it holds none.
    bool Parse(const std::string& output);
    void Add(const ClientTallies& other);
    std::string Describe() const;
    // What the tallies show wrong: silent watches, calls slower than the bounds. Calls that wait
    // for the PLCs are shown but not bounded: their time grows with the clients sharing a line.
    std::vector<std::string> Faults() const;
};
