// The process's view of the store file: the parsed tree, re-read when the file changes, and
// atomic read-modify-write cycles (single changes or whole transactions) under the store's lock
// file.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/registry/reg_tree.h"

namespace registry {

// Lock rules: mutex_ guards every member and is held for each whole Read, Write or Transact, so
// the threads of a process take turns; it is recursive so that the calls inside a transaction
// can take it again. An exclusive flock on "<store>.lock" orders the writers of all processes.
// Readers take no flock: a writer replaces the file by rename, so a reader sees the old or the
// new file whole.
class RegistryStore {
  public:
    static RegistryStore& Instance();

    // Calls `read` on the current tree. Fails (without calling it) when the file cannot be read
    // or parsed.
    DWORD Read(const std::function<DWORD(RegTree&)>& read);
    // Re-reads the file under the lock, applies `change` and, when it succeeded and set
    // `changed`, writes the new file (inside a transaction: changes the transaction's tree). A
    // file that cannot be parsed is left alone (ERROR_BADDB).
    DWORD Write(const std::function<DWORD(RegTree&, bool& changed)>& change);
    // Runs `body` with the store's lock held: the Reads and Writes it makes work on one tree that
    // no other writer changes meanwhile, and their changes are saved together when body returns
    // ERROR_SUCCESS, else dropped. A read-only store fails at once (ERROR_ACCESS_DENIED). Inside
    // a transaction a nested one simply joins it.
    DWORD Transact(const std::function<DWORD()>& body);

    std::string Path();

  private:
    RegistryStore() = default;
    void UsePath();
    DWORD Refresh();
    DWORD CheckWritable(const std::string& directory);
    DWORD Save();
    DWORD LockedTransact(const std::function<DWORD()>& body);
    void Forget();
    void Discard();
    DWORD Problem(DWORD error, const std::string& text);

    std::recursive_mutex mutex_;
    std::string path_;
    RegTree tree_;
    DWORD status_ = ERROR_SUCCESS;  // of the file as last read
    std::string statusText_;
    // The file the tree came from, held open so its inode cannot be reused unnoticed.
    int heldFd_ = -1;
    struct stat heldStat_ {};
    std::string reported_;  // the last parse problem printed on stderr
    bool inTransaction_ = false;
    bool transactionChanged_ = false;  // a Write inside the transaction changed the tree
};

// Records the problem text that StoreProblem() answers on this thread.
void SetStoreProblem(std::string text);

}  // namespace registry
