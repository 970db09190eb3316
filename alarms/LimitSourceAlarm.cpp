// Limit evaluation: the state of a value against the four limits and the transitions between.
#include "alarms/LimitSourceAlarm.h"

#include <array>
#include <string_view>
#include <utility>

#include "alarms/EventCategories.h"
#include "platform/oleaut/CVariant.h"

namespace {

// Turns a numeric value into one of five limit states and changes the condition's active state and
// attributes only when that state changes. InitializeCondition first gives the condition its texts
// and severities; each later value goes through Evaluate, which converts it, gets its state from
// StateOf and calls Transition on a change. The name table, the definition's records and the
// helpers below share the index order kLimitLoLo to kLimitHiHi, so a reordering of one must be
// made in all.
constexpr std::array<std::u16string_view, 4> kSubConditionNames = {u"LO_LO", u"LO", u"HI",
                                                                   u"HI_HI"};
constexpr std::u16string_view kDefinitionText = u"Default Definition Text";
constexpr int kNoIndex = -1;

// The sub-condition record of a state; none for normal.
constexpr int IndexOf(LimitSourceAlarm::State state) {
    // A cast would not do: normal takes number 2 among the states but has no record, so kHi is
    // state 3 and record 2.
    switch (state) {
        case LimitSourceAlarm::kLoLo:
            return kLimitLoLo;
        case LimitSourceAlarm::kLo:
            return kLimitLo;
        case LimitSourceAlarm::kHi:
            return kLimitHi;
        case LimitSourceAlarm::kHiHi:
            return kLimitHiHi;
        default:
            return kNoIndex;
    }
}

// The neighbours on the same side: the next more severe limit and the next less severe one.
constexpr int NextMoreSevere(int index) {
    // LO gives LO_LO and HI gives HI_HI; the two outermost limits have nothing beyond them and
    // give kNoIndex.
    return index == kLimitLo ? kLimitLoLo : index == kLimitHi ? kLimitHiHi : kNoIndex;
}
constexpr int NextLessSevere(int index) {
    return index == kLimitLoLo ? kLimitLo : index == kLimitHiHi ? kLimitHi : kNoIndex;
}

}  // namespace

LimitSourceAlarm::LimitSourceAlarm(ComPtr<LimitAlarmDefinition> definition)
    : m_definition(std::move(definition)) {}

// The outer limit of each side is tested before the inner one, because a value beyond LO_LO also
// satisfies LO. With limits 10, 20, 80 and 90, a value of 10 is LO_LO, 15 is LO and 95 is HI_HI;
// with HI_HI disabled, 95 falls through to HI. A NaN fails every comparison and counts as normal.
LimitSourceAlarm::State LimitSourceAlarm::StateOf(const LimitAlarmDefinition& definition,
                                                  double value) {
    const auto& limits = definition.SubConditions;
    auto at = [&](int index) -> const LimitSubCondition& { return limits[index]; };
    if (at(kLimitLoLo).Enabled && value <= at(kLimitLoLo).Limit) return kLoLo;
    if (at(kLimitLo).Enabled && value <= at(kLimitLo).Limit) return kLo;
    if (at(kLimitHiHi).Enabled && value >= at(kLimitHiHi).Limit) return kHiHi;
    if (at(kLimitHi).Enabled && value >= at(kLimitHi).Limit) return kHi;
    return kNormal;
}

HRESULT LimitSourceAlarm::InitializeCondition(EventCondition& condition) {
    const LimitAlarmDefinition& definition = *m_definition;
    condition.SetDefaults(0, definition.NormalMessageEnabled, Compose(definition.NormalMessage));
    condition.SetCategory(kCategoryLimit);
    // Disabled sub-conditions are set up too; Enabled matters only in StateOf and EnabledLimit.
    for (int index = kLimitLoLo; index <= kLimitHiHi; ++index) {
        const LimitSubCondition& sub = definition.SubConditions[index];
        const std::u16string_view name = kSubConditionNames[index];
        // The braced list runs all three calls before the loop looks at the first result, so a
        // failed severity does not keep the other two from being set. The first failure in list
        // order is returned and ends the set-up.
        for (HRESULT hr :
             {condition.SetSubConditionSeverity(name, static_cast<DWORD>(sub.Severity)),
              condition.SetSubConditionDefinition(name, kDefinitionText),
              condition.SetSubConditionMessage(name, Compose(sub.Message))}) {
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

void LimitSourceAlarm::Evaluate(EventCondition& condition, const VARIANT& value,
                                const FILETIME& time) {
    CVariant number;
    // Converted before the bracket opens, so a value that has no VT_R8 form leaves condition and
    // state untouched.
    if (FAILED(number.ChangeType(VT_R8, &value))) return;
    ConditionUpdate update(condition);
    const State state = StateOf(*m_definition, number.dblVal);
    // m_state starts as kNormal, so without m_evaluated a first normal value would look like no
    // change and its attributes would never be set. While the state stays the same nothing is
    // written: with HI at 80, 81 followed by 85 leaves kAttrCV at 81.
    if (!m_evaluated || state != m_state) Transition(condition, state, number.dblVal, time);
}

HRESULT LimitSourceAlarm::Transition(EventCondition& condition, State state, double value,
                                     const FILETIME& time) {
    m_state = state;
    m_evaluated = true;
    const int index = IndexOf(state);
    // StateOf picks enabled limits only, so a limit state is always one that reports.
    const LimitSubCondition* sub =
        index == kNoIndex ? nullptr : &m_definition->SubConditions[index];
    condition.SetAckRequired(sub && sub->AckRequired);
    // These stay VT_EMPTY for normal, and the attribute loop then overwrites the limits left by
    // the previous state.
    CVariant exceeded, next, previous;
    if (!sub) {
        condition.SetInactive(time);
    } else {
        // With HI 80 and HI_HI 90 enabled, entering HI gives exceeded 80, next 90 and previous
        // empty; entering HI_HI gives exceeded 90, next empty and previous 80.
        exceeded = CVariant(sub->Limit);
        next = EnabledLimit(NextMoreSevere(index));
        previous = EnabledLimit(NextLessSevere(index));
        if (HRESULT hr = condition.SetActive(kSubConditionNames[index], time); FAILED(hr))
            return hr;
    }
    condition.SetEventTime(time);
    const CVariant current(value);
    const CVariant deadband(m_definition->PercentDeadband);
    const std::pair<DWORD, const CVariant*> attributes[] = {{kAttrCV, &current},
                                                            {kAttrDeadband, &deadband},
                                                            {kAttrLimitValueExceeded, &exceeded},
                                                            {kAttrNextLimit, &next},
                                                            {kAttrPrevLimit, &previous}};
    for (const auto& [id, attribute] : attributes) {
        if (HRESULT hr = condition.SetAttribute(id, *attribute); FAILED(hr)) return hr;
    }
    return SetLoopDescription(condition);
}

CVariant LimitSourceAlarm::EnabledLimit(int index) const {
    // kNoIndex is tested first, as it would otherwise index the records with -1.
    if (index == kNoIndex || !m_definition->SubConditions[index].Enabled) return CVariant();
    return CVariant(m_definition->SubConditions[index].Limit);
}
