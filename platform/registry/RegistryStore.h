// The process's view of the store file: the parsed tree, re-read when the file changes, and
// atomic read-modify-write cycles under the store's lock file.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/registry/reg_tree.h"

namespace registry {

// Lock rules: mutex_ guards every member and is held for each whole Read or Write, so the
// threads of a process take turns; an exclusive flock on "<store>.lock" orders the writers of
// all processes. Readers take no flock: a writer replaces the file by rename, so a reader sees
// the old or the new file whole.
class RegistryStore {
  public:
    static RegistryStore& Instance();

    // Calls `read` on the current tree. Fails (without calling it) when the file cannot be read
    // or parsed.
    DWORD Read(const std::function<DWORD(RegTree&)>& read);
    // Re-reads the file under the lock, applies `change` and, when it succeeded and set
    // `changed`, writes the new file. A file that cannot be parsed is left alone (ERROR_BADDB).
    DWORD Write(const std::function<DWORD(RegTree&, bool& changed)>& change);

    std::string Path();

  private:
    RegistryStore() = default;
    void UsePath();
    DWORD Refresh();
    DWORD CheckWritable(const std::string& directory);
    DWORD Save();
    void Forget();
    DWORD Problem(DWORD error, const std::string& text);

    std::mutex mutex_;
    std::string path_;
    RegTree tree_;
    DWORD status_ = ERROR_SUCCESS;  // of the file as last read
    std::string statusText_;
    // The file the tree came from, held open so its inode cannot be reused unnoticed.
    int heldFd_ = -1;
    struct stat heldStat_ {};
    std::string reported_;  // the last parse problem printed on stderr
};

// Records the problem text that StoreProblem() answers on this thread.
void SetStoreProblem(std::string text);

}  // namespace registry
