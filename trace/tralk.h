// The trace library's two calls, with C linkage as the server imports them by name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Names the trace file. A relative name is placed in the trace directory: $QUORLIN_TRACE_DIR,
// else $XDG_STATE_HOME/quorlin, else ~/.local/state/quorlin. Returns 0 when tracing is on.
int set_trace_file_name_new(const char* fileName);

// Appends one UTC-stamped line holding the first length bytes of message. Returns 0 when the line
// was written to the file. With QUORLIN_TRACE=journal, or when standard error is the journal stream
// JOURNAL_STREAM names (a systemd service), the message is also one unstamped line there. Never blocks the
// caller for longer than one small append.
int save_trace_msg(const char* message, int length);

#ifdef __cplusplus
}
#endif
