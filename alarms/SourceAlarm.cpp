// The common part of the alarm evaluators: set-up, texts and the quality step.
#include "alarms/SourceAlarm.h"

#include "alarms/alarm_message.h"
#include "engine/address_space/COPCMemoryLeaf.h"
#include "platform/oleaut/CVariant.h"

// Holds what the limit and digital evaluators share: the source's texts, the lock, and the filter
// in front of Evaluate. SetSource must come before Initialize, because the messages composed there
// contain the description. OnValue then passes quality changes to the condition and gives good
// values to the derived class, whose Evaluate runs with m_lock already held.
void SourceAlarm::SetSource(const COPCMemoryLeaf& leaf, std::u16string_view itemId) {
    std::u16string name = leaf.GetName();
    std::u16string itemText = leaf.GetItemText();
    CWriteLock guard(m_lock);
    m_itemId = itemId;
    m_description = itemText.empty() ? name : std::move(itemText);
    m_loopDescription = std::move(name);
}

HRESULT SourceAlarm::Initialize(EventCondition* condition, std::u16string_view messageFormat) {
    if (!condition) return E_INVALIDARG;
    CWriteLock guard(m_lock);
    m_condition = condition;
    // Stored before InitializeCondition runs, since Compose reads it there. The bracket below is
    // declared after the lock guard and so closes while the lock is still held.
    m_messageFormat = messageFormat;
    ConditionUpdate update(*condition);
    return InitializeCondition(*condition);
}

void SourceAlarm::OnValue(const VARIANT& value, WORD quality, const FILETIME& time, HRESULT error) {
    CWriteLock guard(m_lock);
    // Values that arrive before Initialize has bound a condition are dropped.
    if (!m_condition || FAILED(error)) return;
    {
        ConditionUpdate update(*m_condition);
        // The whole word is compared, so a change from 0xC0 to 0xD8 is reported although both are
        // good. The inner scope ends this bracket before Evaluate may open its own.
        if (m_quality != quality) {
            m_quality = quality;
            m_condition->SetQuality(quality, time);
            m_condition->SetEventTime(time);
        }
    }
    if ((quality & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) return;
    Evaluate(*m_condition, value, time);
}

std::u16string SourceAlarm::GetItemID() {
    CReadLock guard(m_lock);
    return m_itemId;
}

std::u16string SourceAlarm::GetDescription() {
    CReadLock guard(m_lock);
    return m_description;
}

std::u16string SourceAlarm::GetMessageFormat() {
    CReadLock guard(m_lock);
    return m_messageFormat;
}

OPCHANDLE SourceAlarm::GetServerHandle() {
    CReadLock guard(m_lock);
    return m_serverHandle;
}

void SourceAlarm::SetServerHandle(OPCHANDLE handle) {
    CWriteLock guard(m_lock);
    m_serverHandle = handle;
}

// Takes no lock itself: it is called from InitializeCondition, where Initialize already holds
// m_lock.
std::u16string SourceAlarm::Compose(std::u16string_view text) const {
    return FormatAlarmMessage(m_messageFormat, m_description, text);
}

HRESULT SourceAlarm::SetLoopDescription(EventCondition& condition) const {
    return condition.SetAttribute(kAttrLoopDesc, CVariant(std::u16string_view(m_loopDescription)));
}
