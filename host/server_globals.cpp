// The process-wide values set by server starts.
#include "host/server_globals.h"

#include <atomic>

#include "host/product_registry.h"

namespace host {

namespace {
std::atomic<bool> g_namesCaseSensitive{false};
std::atomic<float> g_minimumRtuFrameTimeout{0.0f};
}  // namespace

bool NamesCaseSensitive() {
    return g_namesCaseSensitive.load(std::memory_order_relaxed);
}

void SetNamesCaseSensitive(DWORD value) {
    g_namesCaseSensitive.store(value != 0, std::memory_order_relaxed);
}

float MinimumRTUFrameTimeout() {
    return g_minimumRtuFrameTimeout.load(std::memory_order_relaxed);
}

void ReadMinimumRTUFrameTimeout() {
    DWORD ms = 0;
    ReadProductNumber(u"MinimumRTUFrameTimeout", &ms);  // missing: 0
    // Unsigned: 0xFFFFFFFF is about 4294967 seconds, not -1 ms.
    g_minimumRtuFrameTimeout.store(static_cast<float>(ms) * 0.001f, std::memory_order_relaxed);
}

}  // namespace host
