// Forwards trace messages to the trace library and to an optional test sink.
#include "common/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "trace/tralk.h"

namespace {
// Passes each message to the trace library first and then, under g_sinkLock, to the sink if one is
// set.
std::mutex g_sinkLock;
std::function<void(std::string_view)> g_sink;
}  // namespace

void TraceSetFileName(const char* fileName) { set_trace_file_name_new(fileName); }

void TraceMessage(std::string_view text) {
    save_trace_msg(text.data(), static_cast<int>(text.size()));
    // The sink runs with this non-recursive mutex held, so it must not call TraceMessage or
    // SetTraceSink itself.
    std::lock_guard guard(g_sinkLock);
    if (g_sink) g_sink(text);
}

void TraceFormat(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the untruncated length: for 300 characters the view is cut to 255.
    TraceMessage(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1)));
}

void SetTraceSink(std::function<void(std::string_view)> sink) {
    std::lock_guard guard(g_sinkLock);
    g_sink = std::move(sink);
}
