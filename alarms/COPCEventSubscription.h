// COPCEventSubscription: one client's event subscription: its state, filter and returned
// attributes, the buffer of events waiting for the client's sinks, and the refresh of the
// conditions that are active or unacknowledged.
#pragma once

#include <map>
#include <vector>

#include "alarms/Event.h"
#include "alarms/EventBatch.h"
#include "alarms/EventFilter.h"
#include "common/instance_counter.h"
#include "common/locks.h"
#include "platform/com/CConnectionPoint.h"
#include "platform/com/ComObject.h"
#include "platform/opc/opcae.h"

class AlarmEventComponent;
class ServerModule;
class TaskScheduler;

// Events reach the subscription through Deliver on the producer's thread and wait in the
// buffer. The sinks are called from tasks on the alarm-event pool (the periodic send task, which
// also runs at once when a full buffer was set aside, and the refresh task) and from SetState
// when a smaller size or a deactivation sends what is buffered; never on the producer's thread,
// which may hold the component's subscription list lock.
//
// The buffer is two arrays with room for the maximum size each: events fill one; a send takes
// the filled one out and the other takes its place, so no event allocates beyond its shared
// Event. When the filling array is full and the other is free, the full one is set aside for
// the send task; when the other is still waiting or being sent, a new event is dropped.
//
// Locks, in this order when more than one is held: m_sendLock is held through a send, so
// batches leave in the order they were taken out; m_stateLock guards the state (active flag,
// buffer time, client handle, filter, returned attributes, task handles, refresh mark);
// m_bufferLock guards the two arrays and the maximum size. No sink is called under m_stateLock
// or m_bufferLock, and no task is cancelled with a wait under any of them.
class COPCEventSubscription
    : public ComObject<COPCEventSubscription, IOPCEventSubscriptionMgt, IConnectionPointContainer>,
      private CountedInstance<COPCEventSubscription> {
  public:
    static constexpr DWORD kMinBufferTime = 50;
    static constexpr DWORD kMaxSize = 10000;

    // The state SetState's rules give (E_INVALIDARG when either revised pointer is null); the
    // result is SetState's. owner is the client's COPCEventServer: the subscription holds it for
    // its life, so the component stays in use (and its pools running) while a client holds only
    // the subscription. The subscription enters the component's list.
    static HRESULT Create(AlarmEventComponent* component, IUnknown* owner, BOOL active,
                          DWORD bufferTime, DWORD maxSize, OPCHANDLE clientSubscription,
                          ComPtr<COPCEventSubscription>& out, DWORD* revisedBufferTime,
                          DWORD* revisedMaxSize);

    // One event (any kind): ignored while inactive; else filtered, its category's selected
    // attributes picked, buffered (a full buffer set aside for the send task first). Called with
    // no lock of the caller's that a client callback could need.
    void Deliver(const EventPtr& event);

    // --- IOPCEventSubscriptionMgt ---
    HRESULT SetFilter(DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories,
                      DWORD dwLowSeverity, DWORD dwHighSeverity, DWORD dwNumAreas,
                      LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList) override;
    HRESULT GetFilter(DWORD* pdwEventType, DWORD* pdwNumCategories, DWORD** ppdwEventCategories,
                      DWORD* pdwLowSeverity, DWORD* pdwHighSeverity, DWORD* pdwNumAreas,
                      LPWSTR** ppszAreaList, DWORD* pdwNumSources,
                      LPWSTR** ppszSourceList) override;
    HRESULT SelectReturnedAttributes(DWORD dwEventCategory, DWORD dwCount,
                                     DWORD* dwAttributeIDs) override;
    HRESULT GetReturnedAttributes(DWORD dwEventCategory, DWORD* pdwCount,
                                  DWORD** ppdwAttributeIDs) override;
    // E_INVALIDARG for a connection cookie that no sink of this subscription has.
    HRESULT Refresh(DWORD dwConnection) override;
    HRESULT CancelRefresh(DWORD dwConnection) override;
    HRESULT GetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                     OPCHANDLE* phClientSubscription) override;
    HRESULT SetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                     OPCHANDLE hClientSubscription, DWORD* pdwRevisedBufferTime,
                     DWORD* pdwRevisedMaxSize) override;

    // --- IConnectionPointContainer ---
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    COPCEventSubscription(AlarmEventComponent* component, IUnknown* owner);
    HRESULT FinalConstruct();

  protected:
    ~COPCEventSubscription() override;

  private:
    static void SendTaskCallback(void* context);
    static void RefreshTaskCallback(void* context);

    void Count(DWORD counter);
    HRESULT ApplyState(const BOOL* active, const DWORD* bufferTime, const DWORD* maxSize,
                       OPCHANDLE clientSubscription, DWORD* revisedBufferTime,
                       DWORD* revisedMaxSize);
    // Under m_stateLock: starts or stops the send task, or gives it the new period.
    void UpdateSendTaskLocked();
    // Gives the buffer room for maxSize; a buffer holding more is sent first.
    HRESULT ResizeBuffer(DWORD maxSize);
    // The record of an event that passes the filter; false when it does not pass.
    bool Select(const EventPtr& event, EventRecord& record);
    // Appends under m_bufferLock; true when a full array was set aside for the send task.
    bool Buffer(EventRecord&& record);

    enum class Taken { kNothing, kSetAside, kBuffered };
    // The send task: the array set aside, then everything buffered, to every sink.
    void Flush();
    // Under m_sendLock: puts the next batch in m_out and marks it busy: the array a full buffer
    // set aside, else (when buffered) what the buffer holds.
    Taken TakeOut(bool buffered);
    // Under m_sendLock: sends m_out to every sink, then frees it.
    void SendOut();
    void RunRefresh();
    void SendRefreshBatch(IOPCEventSink* sink, std::span<const EventRecord> records, bool last,
                          EventBatch& batch);
    void CallSink(IOPCEventSink* sink, OPCHANDLE client, bool refresh, bool last,
                  EventBatch& batch);

    AlarmEventComponent* const m_component;
    ServerModule* const m_module;
    TaskScheduler* m_scheduler = nullptr;  // the alarm-event pool, valid while m_owner is held
    const ComPtr<IUnknown> m_owner;
    CConnectionPointFor<IOPCEventSink> m_sinks;

    CriticalSection m_sendLock;
    EventBatch m_batch;  // the periodic send's call arguments

    CriticalSection m_stateLock;
    bool m_active = false;
    DWORD m_bufferTime = 0;
    OPCHANDLE m_clientHandle = 0;
    EventFilter m_filter;
    std::map<DWORD, AttributeSelection> m_returned;  // by category
    DWORD m_sendTask = 0;
    bool m_refreshing = false;
    DWORD m_refreshConnection = 0;
    DWORD m_refreshTask = 0;

    CriticalSection m_bufferLock;
    DWORD m_maxSize = 0;
    std::vector<EventRecord> m_fill;  // taking events
    std::vector<EventRecord> m_out;   // set aside or being sent
    bool m_outBusy = false;           // a send is reading m_out
};
