// DigitalSourceAlarm: the evaluator of a source with a digital definition (DIGITAL_EXCEPTION).
#pragma once

#include "alarms/SourceAlarm.h"
#include "config/AlarmDefinitions.h"

// States 0 normal, 1 alarm. Lock: the base's.
class DigitalSourceAlarm final : public SourceAlarm {
  public:
    enum State : int { kNormal = 0, kAlarm = 1 };

    explicit DigitalSourceAlarm(ComPtr<DigitalAlarmDefinition> definition);

  private:
    HRESULT InitializeCondition(EventCondition& condition) override;
    void Evaluate(EventCondition& condition, const VARIANT& value, const FILETIME& time) override;
    HRESULT Transition(EventCondition& condition, State state, bool value, const FILETIME& time);

    const ComPtr<DigitalAlarmDefinition> m_definition;
    State m_state = kNormal;
};
