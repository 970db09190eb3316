// EventBatch: buffered records turned into the arguments of one OnEvent call.
#include "alarms/EventBatch.h"

namespace {

// The sink reads the strings and never writes them: OnEvent's in-parameters are non-const only
// by the interface's declaration.
LPWSTR Text(const std::u16string& text) {
    return const_cast<LPWSTR>(text.c_str());
}

VARIANT ValueOf(const Event& event, DWORD id) {
    VARIANT value;
    VariantInit(&value);
    if (const VARIANT* found = event.FindAttribute(id)) value = *found;
    return value;
}

}  // namespace

void EventBatch::Build(std::span<const EventRecord> records) {
    size_t valueCount = 0;
    for (const EventRecord& record : records)
        if (record.attributes) valueCount += record.attributes->size();
    // Sized before any pointer into it is taken.
    m_values.resize(valueCount);
    m_events.resize(records.size());

    VARIANT* values = m_values.data();
    for (size_t i = 0; i < records.size(); ++i) {
        const Event& e = *records[i].event;
        ONEVENTSTRUCT& out = m_events[i];
        out = ONEVENTSTRUCT{};
        out.wChangeMask = e.changeMask;
        out.wNewState = e.newState;
        out.szSource = Text(e.source);
        out.ftTime = e.time;
        out.szMessage = Text(e.message);
        out.dwEventType = e.eventType;
        out.dwEventCategory = e.category;
        out.dwSeverity = e.severity;
        out.szConditionName = Text(e.conditionName);
        out.szSubconditionName = Text(e.subConditionName);
        out.wQuality = e.quality;
        out.bAckRequired = e.ackRequired ? TRUE : FALSE;
        out.ftActiveTime = e.activeTime;
        out.dwCookie = e.cookie;
        out.szActorID = Text(e.actorId);
        if (const AttributeSelection& ids = records[i].attributes; ids && !ids->empty()) {
            out.dwNumEventAttrs = static_cast<DWORD>(ids->size());
            out.pEventAttributes = values;
            for (DWORD id : *ids) *values++ = ValueOf(e, id);
        }
    }
}
