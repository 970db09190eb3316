// OPCHandleTable: process-wide handles for objects that clients name by number (group server
// handles, cancel IDs of asynchronous requests).
#pragma once

#include <mutex>
#include <set>

#include "platform/win32/types.h"

// Handles are never 0 and are not reused while their object lives; after the counter wraps,
// handles still in use are stepped over. An object takes its handle when it is made and gives it
// back before it goes.
//
// Lock: m_lock guards the handle set and the counter.
class OPCHandleTable {
  public:
    // The table of group server handles and the table of asynchronous requests' cancel IDs.
    static OPCHandleTable& Groups();
    static OPCHandleTable& Requests();

    // 0 when no handle can be had (out of memory, or every handle in use).
    DWORD Register() noexcept;
    void Unregister(DWORD handle) noexcept;
    bool IsRegistered(DWORD handle) const;

  private:
    mutable std::mutex m_lock;
    std::set<DWORD> m_handles;
    DWORD m_last = 0;
};
