// Scoped guards over a critical section. Both are exclusive: the names say what the holder does.
#pragma once

#include "common/instance_counter.h"
#include "platform/win32/sync.h"

// Each guard enters the section in its constructor and leaves it in its destructor, so early
// returns and exceptions release it too. A guard stores only a reference, so the section must
// outlive it. CriticalSection owns such a section for its whole lifetime and can be handed to
// either guard.
class CReadLock : private CountedInstance<CReadLock> {
public:
    explicit CReadLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~CReadLock() { LeaveCriticalSection(&m_section); }
    CReadLock(const CReadLock&) = delete;
    CReadLock& operator=(const CReadLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

class CWriteLock : private CountedInstance<CWriteLock> {
public:
    explicit CWriteLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~CWriteLock() { LeaveCriticalSection(&m_section); }
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

// A critical section that initialises and deletes itself.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    // The implicit conversion lets a CriticalSection member be passed straight to a guard's
    // constructor, as in CReadLock lock(m_lock).
    operator CRITICAL_SECTION&() { return m_section; }
    bool IsHeldByCurrentThread() const { return IsCriticalSectionHeldByCurrentThread(&m_section); }

private:
    CRITICAL_SECTION m_section;
};
