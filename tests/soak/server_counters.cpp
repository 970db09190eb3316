// The server's counters.
#include "tests/soak/server_counters.h"

#include <array>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace {

// Parses the text of the counters command into a map from counter name to value, and works on such
// maps. ParseCounters strips the common prefix from each name, so the filters and the list of
// totals match names without it. IdleCounters narrows a map to the counters worth comparing,
// DescribeDifferences compares two maps name by name, and DescribeWork subtracts a fixed list of
// totals. The functions keep no state between calls.
constexpr const char* kPrefix = "__Counters.";
constexpr const char* kObjects = "CPP_object_counters.";
constexpr const char* kInternal = "Internal_counters.";

bool IsObjectCount(const std::string& name) {
    if (!name.starts_with(kObjects) || name.ends_with("(Total)")) return false;
    const std::string object = name.substr(std::string(kObjects).size());
    return object != "CReadLock" && object != "CWriteLock";
}

// Accepts internal counters whose name ends in "Tags", except the four quality states.
// TagDeviceReads fails the ending test and so stays out.
bool IsTagCount(const std::string& name) {
    static const std::array<std::string, 4> kQualityStates = {"GoodTags", "BadTags", "ExpiredTags",
                                                              "BackgroundExpiredTags"};
    if (!name.starts_with(kInternal)) return false;
    const std::string counter = name.substr(std::string(kInternal).size());
    if (!counter.ends_with("Tags")) return false;
    for (const std::string& state : kQualityStates) {
        if (counter == state) return false;
    }
    return true;
}

}  // namespace

// A line "__Counters.A = 5  good" becomes the entry A with value 5. Lines without the prefix or
// without " = " are skipped, and a repeated name keeps its last value.
Counters ParseCounters(const std::string& output) {
    Counters counters;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        if (!line.starts_with(kPrefix) || equals == std::string::npos) continue;
        const size_t valueStart = equals + 3;
        // Two spaces end the value, so a value may contain single ones. Without them find returns
        // npos, and substr then takes the rest of the line.
        const size_t valueEnd = line.find("  ", valueStart);
        counters[line.substr(std::string(kPrefix).size(), equals - std::string(kPrefix).size())] =
            line.substr(valueStart, valueEnd - valueStart);
    }
    return counters;
}

Counters IdleCounters(const Counters& all) {
    Counters idle;
    for (const auto& [name, value] : all) {
        if (IsObjectCount(name) || IsTagCount(name)) idle[name] = value;
    }
    return idle;
}

std::string DescribeDifferences(const Counters& before, const Counters& after) {
    std::string text;
    auto valueIn = [](const Counters& counters, const std::string& name) {
        const auto it = counters.find(name);
        return it == counters.end() ? std::string("(missing)") : it->second;
    };
    // Used for its names alone: the union of both maps, so a counter present on one side shows up
    // as "(missing)" on the other. The map's order sorts the output by name.
    Counters names = before;
    names.insert(after.begin(), after.end());
    for (const auto& entry : names) {
        const std::string was = valueIn(before, entry.first), now = valueIn(after, entry.first);
        if (was != now) text += entry.first + ": was " + was + ", now " + now + "\n";
    }
    return text;
}

std::string DescribeWork(const Counters& before, const Counters& after) {
    static const std::array<std::pair<const char*, const char*>, 6> kTotals = {{
        {"CPP_object_counters.COPCGroup(Total)", "groups made"},
        {"CPP_object_counters.COPCItem(Total)", "items made"},
        {"Internal_counters.TagDeviceReads", "device reads"},
        {"Internal_counters.TagDeviceWrite", "device writes"},
        {"Internal_counters.TagCacheUpdates", "cache updates"},
        {"OPC_DA_calls.OPCGroup_IOPCDataCallback_OnDataChange", "data callbacks"},
    }};
    auto total = [](const Counters& counters, const char* name) {
        const auto it = counters.find(name);
        return it == counters.end() ? 0L : std::atol(it->second.c_str());
    };
    std::string text;
    for (const auto& [name, words] : kTotals) {
        if (!text.empty()) text += ", ";
        text += std::to_string(total(after, name) - total(before, name)) + " " + words;
    }
    return text;
}
