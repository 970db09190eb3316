// The server's figures from /proc.
#include "tests/soak/server_figures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Samples a process through /proc and judges whether its memory and descriptors stayed flat over a
// run. SampleProcess joins both figures into one timed sample, and MeasureGrowth compares the peak
// of the warm-up with the peak of the last quarter, allowing the slack set here.
constexpr long kResidentSlackKiB = 4 * 1024;
constexpr int kDescriptorSlack = 4;

std::optional<long> ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The rest of the line is padding, a number and the unit; stol skips the leading blanks
        // and stops at the unit.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

std::optional<int> Descriptors(pid_t pid) {
    std::error_code error;
    // With an error code the constructor reports a missing directory instead of throwing, which is
    // how a process that is gone yields no count.
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) return std::nullopt;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        ++count;
    }
    return count;
}

}  // namespace

std::optional<ProcessSample> SampleProcess(pid_t pid, double seconds) {
    const std::optional<long> resident = ResidentKiB(pid);
    const std::optional<int> descriptors = Descriptors(pid);
    if (!resident || !descriptors) return std::nullopt;
    return ProcessSample{seconds, *resident, *descriptors};
}

Growth MeasureGrowth(const std::vector<ProcessSample>& samples, double warmupSeconds) {
    Growth growth;
    if (samples.empty()) {
        growth.verdict = "no samples of the server";
        return growth;
    }
    // Taken from the last sample, not from the planned length, so a run cut short still has a last
    // quarter: samples up to 600 s count from 450 s on.
    const double lastQuarter = samples.back().seconds * 0.75;
    for (const ProcessSample& sample : samples) {
        if (sample.seconds <= warmupSeconds) {
            growth.warmResidentKiB = std::max(growth.warmResidentKiB, sample.residentKiB);
            growth.warmDescriptors = std::max(growth.warmDescriptors, sample.descriptors);
        }
        if (sample.seconds >= lastQuarter) {
            growth.endResidentKiB = std::max(growth.endResidentKiB, sample.residentKiB);
            growth.endDescriptors = std::max(growth.endDescriptors, sample.descriptors);
        }
    }
    // For a warm peak of 102400 KiB the limit is 102400 + 4096 + 10240 = 116736 KiB, or 114 MiB.
    const long residentLimit =
        growth.warmResidentKiB + kResidentSlackKiB + growth.warmResidentKiB / 10;
    growth.flat = growth.endResidentKiB <= residentLimit &&
                  growth.endDescriptors <= growth.warmDescriptors + kDescriptorSlack;
    char line[200];
    std::snprintf(line, sizeof line,
                  "resident %.1f MiB after warm-up, %.1f MiB at the end (limit %.1f); "
                  "descriptors %d after warm-up, %d at the end (limit %d)",
                  growth.warmResidentKiB / 1024.0, growth.endResidentKiB / 1024.0,
                  residentLimit / 1024.0, growth.warmDescriptors, growth.endDescriptors,
                  growth.warmDescriptors + kDescriptorSlack);
    growth.verdict = line;
    return growth;
}
