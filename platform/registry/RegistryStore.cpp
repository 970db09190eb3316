// The store file on disk: locating, reading, parsing and atomically replacing it.
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/registry/reg_text.h"
#include "platform/win32/error_text.h"
#include "platform/win32/last_error.h"

namespace registry {
namespace {

// A store larger than this is refused rather than read into memory.
constexpr off_t kMaxStoreSize = off_t{64} * 1024 * 1024;

thread_local std::string t_problem;

std::string ResolvePath() {
    if (const char* explicitPath = std::getenv("QUORLIN_REGISTRY"); explicitPath && *explicitPath) {
        return explicitPath;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/quorlin/registry.reg";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/quorlin/registry.reg";
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

ULONGLONG FileTimeOf(const struct stat& st) {
    constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;
    return kUnixEpochAsFileTime + static_cast<ULONGLONG>(st.st_mtim.tv_sec) * 10000000ull +
           static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
}

// mkdir -p for the store's directory.
int MakeDirectories(const std::string& directory) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = directory.find('/', pos + 1);
        partial = directory.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds an exclusive flock on the store's lock file for one write.
class StoreLock {
  public:
    explicit StoreLock(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the flock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

void SetStoreProblem(std::string text) {
    t_problem = std::move(text);
}

std::string StoreProblem() {
    return t_problem;
}

std::string StorePath() {
    return RegistryStore::Instance().Path();
}

RegistryStore& RegistryStore::Instance() {
    static RegistryStore store;
    return store;
}

std::string RegistryStore::Path() {
    std::lock_guard lock(mutex_);
    return ResolvePath();
}

DWORD RegistryStore::Problem(DWORD error, const std::string& text) {
    SetStoreProblem(path_ + ": " + text);
    return error;
}

void RegistryStore::Forget() {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = -1;
    tree_ = RegTree();
    status_ = ERROR_SUCCESS;
    statusText_.clear();
}

// Follows QUORLIN_REGISTRY: a different store starts from nothing.
void RegistryStore::UsePath() {
    std::string path = ResolvePath();
    if (path != path_) {
        Forget();
        path_ = std::move(path);
    }
}

// Brings tree_ up to the file now at path_; cheap when the file has not changed.
DWORD RegistryStore::Refresh() {
    UsePath();
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        Forget();
        if (error == ENOENT) return ERROR_SUCCESS;  // a missing store is an empty registry
        status_ = Win32ErrorFromErrno(error);
        statusText_ = path_ + ": cannot read the registry store: " + DescribeErrno(error);
        SetStoreProblem(statusText_);
        return status_;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || (heldFd_ >= 0 && SameFile(st, heldStat_))) {
        close(fd);
        if (status_ != ERROR_SUCCESS) SetStoreProblem(statusText_);
        return status_;
    }
    Forget();
    heldFd_ = fd;
    heldStat_ = st;
    if (st.st_size > kMaxStoreSize) {
        status_ = ERROR_BADDB;
        statusText_ = path_ + ": the registry store is larger than 64 MiB";
        SetStoreProblem(statusText_);
        return status_;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    tree_.lastWriteTime = FileTimeOf(st);
    RegParseError parseError;
    if (!ParseRegText(text, tree_, parseError)) {
        tree_ = RegTree();
        status_ = ERROR_BADDB;
        statusText_ = path_ + ":" + std::to_string(parseError.line) + ": " + parseError.message +
                      " (the store is not changed until this is corrected)";
        // Shown once; the same problem stays available through StoreProblem().
        if (statusText_ != reported_) {
            std::fprintf(stderr, "registry: %s\n", statusText_.c_str());
            reported_ = statusText_;
        }
        SetStoreProblem(statusText_);
        return status_;
    }
    return ERROR_SUCCESS;
}

DWORD RegistryStore::Read(const std::function<DWORD(RegTree&)>& read) {
    std::lock_guard lock(mutex_);
    SetStoreProblem({});
    // Inside a transaction tree_ holds changes not saved yet, and no writer can change the file.
    if (!inTransaction_) {
        if (DWORD error = Refresh(); error != ERROR_SUCCESS) return error;
    }
    return read(tree_);
}

// Refuses a store that is marked read-only: permission bits count even for root, who could
// otherwise replace a chmod a-w file by rename.
DWORD RegistryStore::CheckWritable(const std::string& directory) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
            return Problem(ERROR_ACCESS_DENIED, "the registry store file is read-only");
        }
    }
    if (stat(directory.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0 ||
            faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
            return Problem(ERROR_ACCESS_DENIED,
                           "the registry store's directory " + directory + " is read-only");
        }
    }
    return ERROR_SUCCESS;
}

DWORD RegistryStore::Write(const std::function<DWORD(RegTree&, bool& changed)>& change) {
    std::lock_guard lock(mutex_);
    if (!inTransaction_) return LockedTransact([&] { return Write(change); });
    bool changed = false;
    const DWORD error = change(tree_, changed);
    transactionChanged_ = transactionChanged_ || changed;
    return error;
}

DWORD RegistryStore::Transact(const std::function<DWORD()>& body) {
    std::lock_guard lock(mutex_);
    if (inTransaction_) return body();
    return LockedTransact(body);
}

// Takes the store lock, brings tree_ up to the file, runs body and saves what it changed.
DWORD RegistryStore::LockedTransact(const std::function<DWORD()>& body) {
    SetStoreProblem({});
    UsePath();
    const std::string directory = DirectoryOf(path_);
    if (int error = MakeDirectories(directory); error != 0) {
        return Problem(Win32ErrorFromErrno(error),
                       "cannot create the directory " + directory + ": " + DescribeErrno(error));
    }
    if (DWORD error = CheckWritable(directory); error != ERROR_SUCCESS) return error;
    StoreLock storeLock(path_ + ".lock");
    if (storeLock.error() != 0) {
        return Problem(
            Win32ErrorFromErrno(storeLock.error()),
            "cannot take the store lock " + path_ + ".lock: " + DescribeErrno(storeLock.error()));
    }
    if (DWORD error = Refresh(); error != ERROR_SUCCESS) return error;
    inTransaction_ = true;
    transactionChanged_ = false;
    DWORD error = ERROR_SUCCESS;
    try {
        error = body();
    } catch (...) {
        inTransaction_ = false;
        Discard();
        throw;
    }
    inTransaction_ = false;
    if (error == ERROR_SUCCESS && transactionChanged_) error = Save();
    if (error != ERROR_SUCCESS) Discard();
    return error;
}

// The tree may now differ from the file: the next call reads the file again.
void RegistryStore::Discard() {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = -1;
}

// Writes tree_ to a temporary file beside the store, makes it durable, and renames it over the
// store, keeping the store's permission bits.
DWORD RegistryStore::Save() {
    if (DWORD error = CheckWritable(DirectoryOf(path_)); error != ERROR_SUCCESS) return error;
    mode_t mode = 0644;
    if (struct stat st{}; stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const std::string temporary = path_ + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        int error = errno;
        return Problem(Win32ErrorFromErrno(error), "cannot write the registry store: " + temporary +
                                                       ": " + DescribeErrno(error));
    }
    const std::string text = FormatRegText(tree_);
    bool ok = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return Problem(Win32ErrorFromErrno(error),
                       "cannot write the registry store: " + DescribeErrno(error));
    }
    // The rename itself is durable once the directory is synced.
    if (int dir = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    // tree_ is what the new file holds: remember that file, no need to parse it again.
    Discard();
    heldFd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (heldFd_ >= 0 && fstat(heldFd_, &heldStat_) == 0) {
        tree_.lastWriteTime = FileTimeOf(heldStat_);
    } else if (heldFd_ >= 0) {
        close(heldFd_);
        heldFd_ = -1;
    }
    return ERROR_SUCCESS;
}

}  // namespace registry
