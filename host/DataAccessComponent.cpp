// The data-access component.
#include "host/DataAccessComponent.h"

#include "host/ServerModule.h"
#include "host/product_registry.h"

HRESULT DataAccessComponent::Start() {
    // The module is asked before m_lock is taken: the lock order is module, then component.
    DWORD poll = 0, pollRate = 0, pollDelay = 0;
    Module()->GetBackgroundPoll(&poll);
    Module()->GetBackgroundPollRate(&pollRate);
    Module()->GetBackgroundPollDelay(&pollDelay);
    CWriteLock guard(m_lock);
    // A missing value leaves what the component had.
    host::ReadProductNumber(u"MinUpdateRate", &m_minUpdateRate);
    host::ReadProductNumber(u"DefaultUpdateRate", &m_defaultUpdateRate);
    m_backgroundPoll = poll;
    m_backgroundPollRate = pollRate;
    m_backgroundPollDelay = pollDelay;
    return ServerComponentBase::Start();
}

DWORD DataAccessComponent::MinUpdateRate() {
    CReadLock guard(m_lock);
    return m_minUpdateRate;
}

DWORD DataAccessComponent::DefaultUpdateRate() {
    CReadLock guard(m_lock);
    return m_defaultUpdateRate;
}

DWORD DataAccessComponent::BackgroundPoll() {
    CReadLock guard(m_lock);
    return m_backgroundPoll;
}

DWORD DataAccessComponent::BackgroundPollRate() {
    CReadLock guard(m_lock);
    return m_backgroundPollRate;
}

DWORD DataAccessComponent::BackgroundPollDelay() {
    CReadLock guard(m_lock);
    return m_backgroundPollDelay;
}
