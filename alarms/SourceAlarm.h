// SourceAlarm: the evaluator of one alarm source (a data item with one of its alarm
// definitions): it turns the item's values into the state of the source's event condition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alarms/EventCondition.h"
#include "common/locks.h"
#include "engine/RefCounted.h"
#include "platform/opc/opcda.h"

class COPCMemoryLeaf;

// Set up by its monitor in the order SetSource, Initialize; then fed by OnValue. The limit and
// digital kinds (LimitSourceAlarm, DigitalSourceAlarm) add the state machine of their definition.
//
// Lock: m_lock guards everything and is held by every operation, also while the condition is
// changed: one value is one writer of the condition at a time.
class SourceAlarm : public RefCounted {
  public:
    // Takes the source's item ID and texts: the description is the item's ItemText, or its name
    // when ItemText is empty; the loop description is its name. May throw std::bad_alloc.
    void SetSource(const COPCMemoryLeaf& leaf, std::u16string_view itemId);
    // Binds the condition and gives it what the definition says before any value: category,
    // defaults and the sub-conditions' severities and messages (composed with messageFormat),
    // all in one update bracket.
    HRESULT Initialize(EventCondition* condition, std::u16string_view messageFormat);
    // One value of the source as its group delivers it. A failed item changes nothing; a changed
    // quality reaches the condition; only a good value is evaluated.
    void OnValue(const VARIANT& value, WORD quality, const FILETIME& time, HRESULT error);

    std::u16string GetItemID();
    std::u16string GetDescription();
    std::u16string GetMessageFormat();
    OPCHANDLE GetServerHandle();
    void SetServerHandle(OPCHANDLE handle);

  protected:
    // Opens an update bracket of the condition for its scope.
    class ConditionUpdate {
      public:
        explicit ConditionUpdate(EventCondition& condition) : m_condition(condition) {
            m_condition.BeginUpdate();
        }
        ~ConditionUpdate() { m_condition.EndUpdate(); }
        ConditionUpdate(const ConditionUpdate&) = delete;
        ConditionUpdate& operator=(const ConditionUpdate&) = delete;

      private:
        EventCondition& m_condition;
    };

    SourceAlarm() = default;

    // Under m_lock, inside Initialize's bracket: the kind's part of the set-up.
    virtual HRESULT InitializeCondition(EventCondition& condition) = 0;
    // Under m_lock: a good value of a good item.
    virtual void Evaluate(EventCondition& condition, const VARIANT& value,
                          const FILETIME& time) = 0;

    // A message text of the definition through the message format.
    std::u16string Compose(std::u16string_view text) const;
    // The LOOP DESC attribute, the last step of every transition.
    HRESULT SetLoopDescription(EventCondition& condition) const;

    // A transition stores its state and this flag first, whatever happens next.
    bool m_evaluated = false;

  private:
    CriticalSection m_lock;
    ComPtr<EventCondition> m_condition;
    std::u16string m_itemId;
    std::u16string m_description;
    std::u16string m_loopDescription;
    std::u16string m_messageFormat;
    // What the condition was last given; none before the first value, so that value's quality
    // always goes through.
    std::optional<WORD> m_quality;
    OPCHANDLE m_serverHandle = 0;
};
