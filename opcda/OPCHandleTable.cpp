// Process-wide handle tables.
#include "opcda/OPCHandleTable.h"

#include <new>

// Hands out process-wide numbers from a counter and a set of those in use; groups and requests
// have separate tables, so one number can be live in both.
OPCHandleTable& OPCHandleTable::Groups() {
    static OPCHandleTable table;
    return table;
}

OPCHandleTable& OPCHandleTable::Requests() {
    static OPCHandleTable table;
    return table;
}

DWORD OPCHandleTable::Register() noexcept {
    std::lock_guard guard(m_lock);
    // With every nonzero handle taken, the search below would never end.
    if (m_handles.size() >= 0xFFFFFFFFu) return 0;
    DWORD handle = m_last;
    do {
        ++handle;
    } while (handle == 0 || m_handles.contains(handle));
    try {
        m_handles.insert(handle);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Moved on only after the insert, so a failed one uses up no number.
    m_last = handle;
    return handle;
}

void OPCHandleTable::Unregister(DWORD handle) noexcept {
    std::lock_guard guard(m_lock);
    m_handles.erase(handle);
}

bool OPCHandleTable::IsRegistered(DWORD handle) const {
    std::lock_guard guard(m_lock);
    return m_handles.contains(handle);
}
