// Digital evaluation: the alarm state follows the value's match with the configured state.
#include "alarms/DigitalSourceAlarm.h"

#include <utility>

#include "alarms/EventCategories.h"
#include "platform/oleaut/CVariant.h"

// Turns each value into a boolean, compares it with the definition's alarm state and reports to
// the condition only on the first evaluation or a change of state. InitializeCondition prepares
// the condition's messages, category and severity; Evaluate then decides the state, and Transition
// stores it and writes it to the condition.
DigitalSourceAlarm::DigitalSourceAlarm(ComPtr<DigitalAlarmDefinition> definition)
    : m_definition(std::move(definition)) {}

HRESULT DigitalSourceAlarm::InitializeCondition(EventCondition& condition) {
    const DigitalAlarmDefinition& definition = *m_definition;
    condition.SetDefaults(0, definition.NormalMessageEnabled, Compose(definition.NormalMessage));
    condition.SetCategory(kCategoryDigital);
    if (HRESULT hr = condition.SetSubConditionSeverity(kSubConditionDefault,
                                                       static_cast<DWORD>(definition.Severity));
        FAILED(hr)) {
        return hr;
    }
    return condition.SetSubConditionMessage(kSubConditionDefault, Compose(definition.Message));
}

void DigitalSourceAlarm::Evaluate(EventCondition& condition, const VARIANT& value,
                                  const FILETIME& time) {
    CVariant flag;
    // A value that cannot become a boolean leaves the last state standing.
    if (FAILED(flag.ChangeType(VT_BOOL, &value))) return;
    ConditionUpdate update(condition);
    const bool on = flag.boolVal != VARIANT_FALSE;
    // With AlarmState false, a value of 0 gives on = false, which matches and means alarm.
    const State state = on == m_definition->AlarmState ? kAlarm : kNormal;
    // m_state starts as kNormal, so without m_evaluated a first normal value would look unchanged
    // and go unreported.
    if (!m_evaluated || state != m_state) Transition(condition, state, on, time);
}

HRESULT DigitalSourceAlarm::Transition(EventCondition& condition, State state, bool value,
                                       const FILETIME& time) {
    m_state = state;
    m_evaluated = true;
    const bool alarm = state == kAlarm;
    // A disabled definition holds back the alarm only; the return to normal still reaches the
    // condition.
    if (alarm && !m_definition->Enabled) return S_FALSE;  // stored, but never reported

    condition.SetAckRequired(alarm && m_definition->AckRequired);
    if (!alarm) {
        condition.SetInactive(time);
    } else if (HRESULT hr = condition.SetActiveSingle(time); FAILED(hr)) {
        return hr;
    }
    // The current value goes out as the integer form of a VARIANT_BOOL (-1 or 0).
    const CVariant normalState(!m_definition->AlarmState);
    const CVariant current(static_cast<LONG>(value ? VARIANT_TRUE : VARIANT_FALSE));
    if (HRESULT hr = condition.SetAttribute(kAttrNormalState, normalState); FAILED(hr)) return hr;
    if (HRESULT hr = condition.SetAttribute(kAttrCV, current); FAILED(hr)) return hr;
    return SetLoopDescription(condition);
}
