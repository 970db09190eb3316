// Several copies of a program started at the same moment, for tests of concurrent writers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"

extern char** environ;

// Starts every command (its argv) at once with this process's environment and waits for all of
// them, at most `bound`; returns their wait statuses. A process that cannot be started reads as
// -1; one still running after the bound is killed by its pid and reads as -1 too.
inline std::vector<int> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                  std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::vector<pid_t> pids;
    for (const std::vector<std::string>& command : commands) {
        std::vector<char*> args;
        for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
        pids.push_back(pid);
    }
    std::vector<int> statuses(pids.size(), -1);
    WaitUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < pids.size(); ++i) {
                if (pids[i] <= 0) continue;
                int status = 0;
                if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                    statuses[i] = status;
                    pids[i] = -1;
                } else {
                    all = false;
                }
            }
            return all;
        },
        bound);
    for (pid_t pid : pids) {
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return statuses;
}
