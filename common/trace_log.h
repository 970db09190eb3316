// The trace log: short narrow-text messages handed to the trace library, results ignored.
#pragma once

#include <functional>
#include <string_view>

// Gives the trace library its file name (once, at start).
void TraceSetFileName(const char* fileName);
// Writes one message with its length in bytes.
void TraceMessage(std::string_view text);
// printf-style, formatted into a bounded buffer (longer text is cut).
void TraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests: every message also goes to the sink while one is set (nullptr removes it).
void SetTraceSink(std::function<void(std::string_view)> sink);
