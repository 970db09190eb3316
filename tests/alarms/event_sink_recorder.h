// EventSinkRecorder: an IOPCEventSink for tests that keeps a copy of every OnEvent call, can
// answer with a chosen result, and can hold calls until the test lets them go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcae.h"

// One ONEVENTSTRUCT, copied out of the call (the sink owns nothing of it).
struct RecordedEvent {
    WORD changeMask = 0;
    WORD newState = 0;
    std::u16string source;
    FILETIME time{};
    std::u16string message;
    DWORD eventType = 0;
    DWORD category = 0;
    DWORD severity = 0;
    std::u16string conditionName;
    std::u16string subConditionName;
    WORD quality = 0;
    BOOL ackRequired = FALSE;
    FILETIME activeTime{};
    DWORD cookie = 0;
    std::vector<CVariant> attributes;
    std::u16string actorId;
};

struct RecordedCall {
    OPCHANDLE clientSubscription = 0;
    BOOL refresh = FALSE;
    BOOL lastRefresh = FALSE;
    std::vector<RecordedEvent> events;
};

class EventSinkRecorder : public ComObject<EventSinkRecorder, IOPCEventSink> {
  public:
    // Recorded on entry, before a hold, so a test sees a held call as made.
    HRESULT OnEvent(OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount,
                    ONEVENTSTRUCT* pEvents) override;

    std::vector<RecordedCall> Calls() const;
    size_t CallCount() const;
    // All events of all calls, in the order they came.
    std::vector<RecordedEvent> Events() const;
    // Waits, bounded in real time, until at least count calls have come.
    bool WaitForCalls(size_t count) const;
    // The same for the number of events over all calls.
    bool WaitForEvents(size_t count) const;

    // OnEvent answers this from now on (S_OK at first).
    void SetResult(HRESULT result);
    // While held, OnEvent waits (at most 10 s) until Let.
    void Hold();
    void Let();

  private:
    size_t EventCountLocked() const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<RecordedCall> m_calls;
    HRESULT m_result = S_OK;
    bool m_held = false;
};
