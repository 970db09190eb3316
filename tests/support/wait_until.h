// Bounded real-time waits for other threads to reach a point (never for clock time).
#pragma once

#include <chrono>
#include <thread>

// Polls cond until it holds or the bound passes; the bound only catches a hang.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Gives other threads a short real-time moment to do what they should not do.
inline void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
