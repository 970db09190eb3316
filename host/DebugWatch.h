// The process-wide debug-watch object: holds the "DebugWatchEnable" flag of the last server start.
#pragma once

#include <atomic>

#include "platform/win32/types.h"

// Code that has extra diagnostics to offer asks IsEnabled(); where such output goes is up to
// that code (the trace log for now). The flag is atomic, so no lock is needed.
class DebugWatch {
  public:
    static DebugWatch& Instance();

    void SetEnabled(DWORD enabled) { m_enabled.store(enabled != 0, std::memory_order_relaxed); }
    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

  private:
    DebugWatch() = default;
    std::atomic<bool> m_enabled{false};
};
