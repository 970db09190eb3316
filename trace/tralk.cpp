// The trace file: one line per message, capped in size with one rotation; under systemd (or with
// QUORLIN_TRACE=journal) each message is also one line on standard error, which the journal keeps.
#include "trace/tralk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// The file is rotated to "<name>.1" when it would grow past this size.
constexpr long kDefaultMaxBytes = 1024 * 1024;
constexpr int kMaxMessageBytes = 1024;

std::mutex g_lock;
std::string g_path;  // empty: tracing is off

std::string TraceDirectory() {
    if (const char* dir = std::getenv("QUORLIN_TRACE_DIR"); dir && *dir) return dir;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/quorlin";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/quorlin";
    return {};
}

bool MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

long MaxBytes() {
    if (const char* text = std::getenv("QUORLIN_TRACE_MAX_BYTES"); text && *text) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0) return value;
    }
    return kDefaultMaxBytes;
}

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// systemd sets JOURNAL_STREAM to "device:inode" of the journal stream it gives a service; children
// inherit the variable with their standard error elsewhere, so the stream itself must match.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

bool ToJournal() {
    const char* mode = std::getenv("QUORLIN_TRACE");
    return (mode && std::string_view(mode) == "journal") || StderrIsJournal();
}

// The journal stamps lines itself; one write() keeps concurrent messages on lines of their own.
void WriteJournalLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// Under g_lock.
void RotateIfFull(size_t incoming) {
    struct stat info {};
    if (::stat(g_path.c_str(), &info) == 0 &&
        info.st_size + static_cast<long>(incoming) > MaxBytes())
        ::rename(g_path.c_str(), (g_path + ".1").c_str());
}

}  // namespace

extern "C" int set_trace_file_name_new(const char* fileName) {
    std::lock_guard guard(g_lock);
    g_path.clear();
    if (!fileName || !*fileName) return -1;
    if (fileName[0] == '/') {
        g_path = fileName;
        return 0;
    }
    const std::string dir = TraceDirectory();
    if (dir.empty() || !MakeDirectories(dir)) return -1;  // tracing stays off
    g_path = dir + "/" + fileName;
    return 0;
}

extern "C" int save_trace_msg(const char* message, int length) {
    if (!message || length < 0) return -1;
    const std::string stamp = TimeStamp() + ' ';
    std::string line = stamp;
    for (int i = 0; i < length && i < kMaxMessageBytes && message[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        line += c < 0x20 ? ' ' : static_cast<char>(c);  // one message, one line
    }
    if (ToJournal()) WriteJournalLine(std::string_view(line).substr(stamp.size()));
    line += '\n';
    std::lock_guard guard(g_lock);
    if (g_path.empty()) return -1;
    RotateIfFull(line.size());
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    return written == static_cast<ssize_t>(line.size()) ? 0 : -1;
}
