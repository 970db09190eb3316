// LimitSourceAlarm: the evaluator of a source with a limit definition (LIMIT_EXCEEDED).
#pragma once

#include "alarms/SourceAlarm.h"
#include "config/AlarmDefinitions.h"

// States 0 LO_LO, 1 LO, 2 normal, 3 HI, 4 HI_HI; the sub-condition of a state is the
// definition's record 0, 1, none, 2, 3. Lock: the base's.
class LimitSourceAlarm final : public SourceAlarm {
  public:
    enum State : int { kLoLo = 0, kLo = 1, kNormal = 2, kHi = 3, kHiHi = 4 };

    explicit LimitSourceAlarm(ComPtr<LimitAlarmDefinition> definition);

    // The state of a value, first match wins: LO_LO, LO, HI_HI, HI (inclusive, enabled limits
    // only), else normal. No hysteresis: the deadband acts on the subscription alone.
    static State StateOf(const LimitAlarmDefinition& definition, double value);

  private:
    HRESULT InitializeCondition(EventCondition& condition) override;
    void Evaluate(EventCondition& condition, const VARIANT& value, const FILETIME& time) override;
    HRESULT Transition(EventCondition& condition, State state, double value, const FILETIME& time);
    // The enabled limit of a sub-condition as VT_R8; VT_EMPTY for none or a disabled one.
    CVariant EnabledLimit(int index) const;

    const ComPtr<LimitAlarmDefinition> m_definition;
    State m_state = kNormal;
};
