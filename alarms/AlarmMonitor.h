// AlarmMonitor: the internal data-access subscription of one alarm definition and the
// evaluators of the sources that use the definition.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "alarms/SourceAlarm.h"
#include "common/locks.h"
#include "config/AlarmDefinitions.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/opc/opcda.h"

class AlarmEventComponent;
class COPCGroup;
class COPCInternalServerObject;
class COPCMemoryLeaf;

// Start opens the internal group (active, the definition's rate and deadband) and advises this
// object as its data callback; CreateSourceAlarm makes an evaluator per source; AddSources adds
// their items to the group in one call; every delivered value goes to the evaluator of its
// client handle. Stop removes the group and releases the evaluators.
//
// Lock: m_lock guards everything and is held by every operation, OnDataChange included while it
// calls the evaluators. Start and Stop run under the server module's lock, so neither waits for
// anything but m_lock, which a data callback holds only while it evaluates. The group is not
// removed under m_lock (a callback may be running on a data-access thread); Stop first takes the
// evaluators out under it, so a callback that runs on after Stop finds none.
class AlarmMonitor final : public ComObject<AlarmMonitor, IOPCDataCallback> {
  public:
    // Makes the evaluator of the definition's kind for a new source.
    using SourceAlarmFactory = std::function<ComPtr<SourceAlarm>()>;

    AlarmMonitor(std::u16string_view conditionName, double updatePeriod, double percentDeadband,
                 SourceAlarmFactory makeSourceAlarm);

    // The condition the definition drives: "LIMIT_EXCEEDED" or "DIGITAL_EXCEPTION".
    std::u16string_view GetConditionName() const { return m_conditionName; }
    // The group's requested rate: the update period in whole milliseconds (truncated).
    DWORD GetRequestedRate() const;

    // Reads the message format and opens the internal group of the component's server start;
    // on failure the monitor stays unstarted and its sources are never evaluated.
    HRESULT Start(AlarmEventComponent& component);
    // Makes, sets up and keeps the evaluator of one source; its item joins the group at the
    // next AddSources. Works on an unstarted monitor too (its condition is still set up).
    HRESULT CreateSourceAlarm(const COPCMemoryLeaf& leaf, std::u16string_view itemId,
                              EventCondition* condition);
    // Adds the items of every source not yet in the group in one call. E_FAIL unstarted; S_FALSE
    // when an item was refused (its evaluator then never sees a value).
    HRESULT AddSources();
    // Removes the group (force FALSE), unadvises and releases the evaluators.
    void Stop();

    bool IsStarted();
    // The evaluator of a client handle; null when none. Client handles are 1, 2, ... in the
    // order of CreateSourceAlarm.
    ComPtr<SourceAlarm> FindSourceAlarm(OPCHANDLE client);

    // --- IOPCDataCallback: only data changes are taken ---
    HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                         HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                         HRESULT* pErrors) override;
    HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                           HRESULT* pErrors) override;
    HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                            OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
    HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override;

  private:
    HRESULT OpenGroup(AlarmEventComponent& component);

    const std::u16string m_conditionName;
    const double m_updatePeriod;
    const double m_percentDeadband;
    const SourceAlarmFactory m_makeSourceAlarm;

    CriticalSection m_lock;
    std::u16string m_messageFormat;
    ComPtr<COPCInternalServerObject> m_server;
    ComPtr<COPCGroup> m_group;
    ComPtr<IConnectionPoint> m_connection;
    DWORD m_cookie = 0;
    bool m_started = false;
    std::map<OPCHANDLE, ComPtr<SourceAlarm>> m_sources;  // by item client handle
    OPCHANDLE m_lastClientHandle = 0;
    OPCHANDLE m_firstNotAdded = 1;  // sources from this client handle on are not in the group
};

// A new, unstarted monitor bound to a definition. The definitions live in the configuration,
// which knows nothing of alarms, so these are free functions here.
HRESULT CreateMonitor(LimitAlarmDefinition* definition, ComPtr<AlarmMonitor>& out);
HRESULT CreateMonitor(DigitalAlarmDefinition* definition, ComPtr<AlarmMonitor>& out);
