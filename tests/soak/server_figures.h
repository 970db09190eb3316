// The server's resident memory and open descriptors over a run, and whether they stayed flat
// once the run had warmed up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct ProcessSample {
    double seconds = 0;  // since the run began
    long residentKiB = 0;
    int descriptors = 0;
};

// VmRSS of /proc/PID/status and the entries of /proc/PID/fd; none once the process is gone.
std::optional<ProcessSample> SampleProcess(pid_t pid, double seconds);

// Growth from the warm-up's peak to the peak of the run's last quarter.
struct Growth {
    long warmResidentKiB = 0, endResidentKiB = 0;
    int warmDescriptors = 0, endDescriptors = 0;
    bool flat = false;
    std::string verdict;  // one line with the figures
};

// Memory may grow by a little and a tenth (allocator caches settle late), descriptors by a
// handful (a connection being made or closed while sampled).
Growth MeasureGrowth(const std::vector<ProcessSample>& samples, double warmupSeconds);
