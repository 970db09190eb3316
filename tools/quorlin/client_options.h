// The command line of quorlin: where the server is, the output form, the command and its options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

enum class Command {
    kNone,
    kStatus,
    kBrowse,
    kRead,
    kWrite,
    kWatch,
    kCounters,
    kEvents,
    kCondition,
    kAck
};

struct WriteRequest {
    std::string item;
    std::string value;
};

struct ClientOptions {
    // Where the server is: in this process unless a bus address is given.
    bool inProcess = false;
    std::optional<std::string> bus;
    bool json = false;
    // --help, or "help [COMMAND]": show the help of the command (or the general one).
    bool help = false;
    Command command = Command::kNone;

    bool ae = false;  // status --ae
    // browse
    std::string position;
    bool flat = false;
    bool branches = false;
    bool leaves = false;
    bool alarms = false;
    bool recursive = false;
    std::string filter;
    // read
    bool device = false;
    // write, and the --write options of watch and events
    bool async = false;
    std::vector<WriteRequest> writes;
    // watch
    DWORD rate = 500;
    float deadband = 0.0f;
    // watch and events
    std::optional<DWORD> seconds;
    // read and watch
    std::vector<std::string> items;
    // counters; empty for every counter
    std::string pattern;

    // events: the subscription's filter, buffer and refresh
    bool refresh = false;
    DWORD refreshDelay = 0;   // ms after the set-up
    DWORD eventTypes = 0x07;  // simple, tracking and condition events
    DWORD lowSeverity = 1;
    DWORD highSeverity = 1000;
    std::vector<DWORD> categories;
    std::vector<std::string> areas;
    std::vector<std::string> sources;
    std::optional<DWORD> bufferTime;
    std::optional<DWORD> maxSize;
    // condition and ack
    std::string source;
    std::string condition;
    std::vector<DWORD> attributes;
    DWORD wait = 10000;  // ms: the bound for the condition's first event
    std::string comment;
    std::optional<std::string> user;
};

// The events --buffer and --max used when they are not given.
inline constexpr DWORD kDefaultEventBufferTime = 200;
inline constexpr DWORD kDefaultEventMaxSize = 1000;

// The command's name as typed, "" for kNone.
const char* CommandName(Command command);

// Fills options from argv (argv[0] is the program). Global options may stand before or after
// the command; "--" ends the options. On a usage error returns false with a one-line message
// in error (without the program name).
bool ParseClientOptions(int argc, const char* const* argv, ClientOptions* options,
                        std::string* error);
