// The alarms-and-events component.
#include "host/AlarmEventComponent.h"

// Keeps a started flag and a database pointer behind one lock, exclusive for writers and shared
// for readers; Database builds its ComPtr under that lock, so a later AttachDatabase cannot
// release the object beneath the caller.
HRESULT AlarmEventComponent::Start() {
    CWriteLock guard(m_lock);
    m_started = true;
    return S_OK;
}

HRESULT AlarmEventComponent::Stop() {
    CWriteLock guard(m_lock);
    m_started = false;
    return S_OK;
}

HRESULT AlarmEventComponent::AttachDatabase(IConfigurationDatabase* database) {
    CWriteLock guard(m_lock);
    m_database = database;
    return S_OK;
}

bool AlarmEventComponent::IsStarted() {
    CReadLock guard(m_lock);
    return m_started;
}

ComPtr<IConfigurationDatabase> AlarmEventComponent::Database() {
    CReadLock guard(m_lock);
    return m_database;
}
