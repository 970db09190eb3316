// COPCEventSubscription: state, filter, returned attributes, buffered delivery and refresh.
#include "alarms/COPCEventSubscription.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "alarms/AlarmEventComponent.h"
#include "alarms/EventCategories.h"
#include "alarms/call_counters.h"
#include "host/ServerModule.h"
#include "host/TaskScheduler.h"
#include "platform/win32/clock.h"

namespace {

// Carries events from a producer to one client's sinks in batches. Deliver filters an event and
// appends it to m_fill; when that array is full and m_out is free, the two swap and the send task
// is made due at once. Flush, run by the task or by a state change, takes batches through TakeOut
// and sends them with SendOut. A refresh runs as a separate task, building its own batches from
// the component's conditions. Create must have applied a first state before events are accepted,
// and destruction leaves the component's list before it stops the tasks.
DWORD ReviseBufferTime(DWORD requested) {
    return std::max(requested, COPCEventSubscription::kMinBufferTime);
}

// The result is from 1 to kMaxSize, so an array has room for at least one event and RunRefresh
// gets a batch size above zero. A request of 0 gives 10000, 500 stays 500, and 20000 is cut to
// 10000.
DWORD ReviseMaxSize(DWORD requested) {
    return requested == 0 ? COPCEventSubscription::kMaxSize
                          : std::min(requested, COPCEventSubscription::kMaxSize);
}

FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// A FILETIME counts 100 ns units in two 32-bit halves, so the 64-bit sum is split into its low and
// high words. For 50 ms the due time lies 500,000 units ahead.
FILETIME FromNowMs(DWORD ms) {
    const ULONGLONG due = CurrentClock().SystemTime() + ms * kFileTimeUnitsPerMs;
    return FILETIME{static_cast<DWORD>(due), static_cast<DWORD>(due >> 32)};
}

}  // namespace

// component must not be null, since its module is read here; Create checks that beforehand.
COPCEventSubscription::COPCEventSubscription(AlarmEventComponent* component, IUnknown* owner)
    : m_component(component), m_module(component->Module()), m_owner(owner), m_sinks(this) {}

// Without a module or a scheduler the creation fails, so the other methods use both pointers
// without a check.
HRESULT COPCEventSubscription::FinalConstruct() {
    if (!m_module) return E_FAIL;
    HRESULT hr = m_module->GetScheduler(kAlarmEventPool, &m_scheduler);
    if (FAILED(hr)) return hr;
    return m_scheduler ? S_OK : E_FAIL;
}

COPCEventSubscription::~COPCEventSubscription() {
    // Leaving the list comes first, so that the component has no entry for an object whose members
    // are about to go.
    m_component->RemoveSubscription(this);
    DWORD sendTask = 0;
    DWORD refreshTask = 0;
    {
        CWriteLock lock(m_stateLock);
        // The handles are taken under the lock but cancelled after it is released: a running task
        // needs m_stateLock to finish, so waiting for it with the lock held would deadlock. A
        // handle of 0 means there is nothing to cancel.
        sendTask = std::exchange(m_sendTask, 0);
        refreshTask = std::exchange(m_refreshTask, 0);
    }
    // Waiting: a running task still reads the members.
    if (sendTask) m_scheduler->Cancel(sendTask, true);
    if (refreshTask) m_scheduler->Cancel(refreshTask, true);
}

HRESULT COPCEventSubscription::Create(AlarmEventComponent* component, IUnknown* owner, BOOL active,
                                      DWORD bufferTime, DWORD maxSize, OPCHANDLE clientSubscription,
                                      ComPtr<COPCEventSubscription>& out, DWORD* revisedBufferTime,
                                      DWORD* revisedMaxSize) {
    out.Reset();
    if (!component || !revisedBufferTime || !revisedMaxSize) return E_INVALIDARG;
    ComPtr<COPCEventSubscription> made;
    HRESULT hr = CreateComObject(made, component, owner);
    if (FAILED(hr)) return hr;
    // The subscription is still inactive here, so Deliver ignores events until ApplyState has
    // given the buffer its room. If ApplyState fails, releasing made runs the destructor, which
    // takes it off the list again, and out stays null.
    component->AddSubscription(made.Get());
    hr = made->ApplyState(&active, &bufferTime, &maxSize, clientSubscription, revisedBufferTime,
                          revisedMaxSize);
    // Success codes for revised values pass through to the caller along with the new subscription.
    if (FAILED(hr)) return hr;
    out = std::move(made);
    return hr;
}

void COPCEventSubscription::Count(DWORD counter) {
    m_module->IncrementCounter(counter);
}

// --- state ---

HRESULT COPCEventSubscription::SetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                                        OPCHANDLE hClientSubscription, DWORD* pdwRevisedBufferTime,
                                        DWORD* pdwRevisedMaxSize) {
    Count(ae_counter::SubscriptionSetState);
    return ApplyState(pbActive, pdwBufferTime, pdwMaxSize, hClientSubscription,
                      pdwRevisedBufferTime, pdwRevisedMaxSize);
}

// A null active, bufferTime or maxSize leaves that setting as it is, while the client handle is
// replaced on each call that gets past the resize. Create passes all three, which gives the
// settings their first values.
HRESULT COPCEventSubscription::ApplyState(const BOOL* active, const DWORD* bufferTime,
                                          const DWORD* maxSize, OPCHANDLE clientSubscription,
                                          DWORD* revisedBufferTime, DWORD* revisedMaxSize) {
    if (!revisedBufferTime || !revisedMaxSize) return E_INVALIDARG;
    if (maxSize) {
        // Before the send task can start, so that it never sees a buffer without room.
        HRESULT hr = ResizeBuffer(ReviseMaxSize(*maxSize));
        // Nothing of the state has changed yet, so running out of memory leaves the active flag,
        // buffer time and client handle as they were.
        if (FAILED(hr)) return hr;
    }
    bool deactivated = false;
    {
        CWriteLock lock(m_stateLock);
        const bool wasActive = m_active;
        const DWORD oldBufferTime = m_bufferTime;
        m_clientHandle = clientSubscription;
        if (bufferTime) m_bufferTime = ReviseBufferTime(*bufferTime);
        if (active) m_active = *active != FALSE;
        deactivated = wasActive && !m_active;
        // A call that changes neither value leaves the task alone; rescheduling it would push the
        // next send back by a full buffer time.
        if (m_active != wasActive || m_bufferTime != oldBufferTime) UpdateSendTaskLocked();
        *revisedBufferTime = m_bufferTime;
    }
    {
        CReadLock lock(m_bufferLock);
        *revisedMaxSize = m_maxSize;
    }
    // Events taken before the deactivation go out now rather than wait for an activation.
    if (deactivated) Flush();
    // One code is returned even when both values were revised, and the size goes first: a request
    // of 10 ms and 20000 events yields 50 and 10000 with OPC_S_INVALIDMAXSIZE. The client learns
    // of the new buffer time from the revised value.
    if (maxSize && *maxSize != *revisedMaxSize) return OPC_S_INVALIDMAXSIZE;
    if (bufferTime && *bufferTime != *revisedBufferTime) return OPC_S_INVALIDBUFFERTIME;
    return S_OK;
}

void COPCEventSubscription::UpdateSendTaskLocked() {
    if (!m_active) {
        // Cancelled without waiting, because a running send task needs m_stateLock, which the
        // caller holds.
        if (m_sendTask) m_scheduler->Cancel(m_sendTask, false);
        m_sendTask = 0;
        return;
    }
    FILETIME due = FromNowMs(m_bufferTime);
    if (m_sendTask) {
        // A running task keeps its due time and takes the period from its completion on.
        m_scheduler->Reschedule(m_sendTask, &due, m_bufferTime);
        return;
    }
    DWORD handle = 0;
    if (m_scheduler->Schedule(&SendTaskCallback, this, nullptr, &due, m_bufferTime,
                              kTaskModeFixedRate, &handle))
        m_sendTask = handle;
}

HRESULT COPCEventSubscription::ResizeBuffer(DWORD maxSize) {
    CWriteLock send(m_sendLock);  // no send reads m_out while it may move
    {
        CWriteLock lock(m_bufferLock);
        try {
            m_fill.reserve(maxSize);
            m_out.reserve(maxSize);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Set only once both arrays have the room, so a failed reserve keeps the old limit, for
        // which the room is still there.
        m_maxSize = maxSize;
        if (m_fill.size() <= maxSize) return S_OK;
    }
    // Called after m_bufferLock is released, since sinks are called from here. m_sendLock is still
    // held and is entered again by the same thread.
    Flush();
    return S_OK;
}

// --- filter and returned attributes ---

HRESULT COPCEventSubscription::SetFilter(DWORD dwEventType, DWORD dwNumCategories,
                                         DWORD* pdwEventCategories, DWORD dwLowSeverity,
                                         DWORD dwHighSeverity, DWORD dwNumAreas,
                                         LPWSTR* pszAreaList, DWORD dwNumSources,
                                         LPWSTR* pszSourceList) {
    Count(ae_counter::SubscriptionSetFilter);
    const EventFilterRequest request{dwEventType,   dwNumCategories, pdwEventCategories,
                                     dwLowSeverity, dwHighSeverity,  dwNumAreas,
                                     pszAreaList,   dwNumSources,    pszSourceList};
    HRESULT hr = EventFilter::CheckArguments(request);
    if (FAILED(hr)) return hr;
    {
        CReadLock lock(m_stateLock);
        // An early answer that saves building a filter. It is asked again before the filter is
        // stored, because a refresh can start while the lock is free.
        if (m_refreshing) return OPC_E_BUSY;
    }
    DWORD caseSensitive = 0;
    m_module->GetNamesCaseSensitive(&caseSensitive);
    try {
        EventFilter filter;
        // The component's names are read without the state lock (Deliver takes the state lock
        // under the component's subscription lock).
        hr = EventFilter::Build(request, *m_component, caseSensitive != 0, filter);
        if (FAILED(hr)) return hr;
        CWriteLock lock(m_stateLock);
        if (m_refreshing) return OPC_E_BUSY;
        // The filter is built aside and moved in whole, so a failed build leaves the old one in
        // force and Deliver sees either the old or the new.
        m_filter = std::move(filter);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCEventSubscription::SelectReturnedAttributes(DWORD dwEventCategory, DWORD dwCount,
                                                        DWORD* dwAttributeIDs) {
    Count(ae_counter::SubscriptionSelectReturnedAttributes);
    const EventCategory* category = FindEventCategory(dwEventCategory);
    if (!category) return E_INVALIDARG;
    if (dwCount != 0 && !dwAttributeIDs) return E_INVALIDARG;
    const auto belongs = [category](DWORD id) {
        return std::any_of(category->attributes.begin(), category->attributes.end(),
                           [id](const EventAttributeInfo& a) { return a.id == id; });
    };
    // One id foreign to the category refuses the whole call and keeps the earlier selection. With
    // a count of 0 the range is empty and passes.
    if (!std::all_of(dwAttributeIDs, dwAttributeIDs + dwCount, belongs)) return E_INVALIDARG;
    try {
        AttributeSelection selection;
        if (dwCount != 0)
            selection = std::make_shared<const std::vector<DWORD>>(dwAttributeIDs,
                                                                   dwAttributeIDs + dwCount);
        CWriteLock lock(m_stateLock);
        // A count of 0 stores a null selection, which Select hands on just as it does for a
        // category that was never selected. A new list replaces the old one rather than changing
        // it, so records already buffered keep the selection they were given.
        m_returned[dwEventCategory] = std::move(selection);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// --- delivery ---

bool COPCEventSubscription::Select(const EventPtr& event, EventRecord& record) {
    // The caller must hold m_stateLock, which guards both the filter and m_returned.
    if (!m_filter.Passes(*event)) return false;
    record.event = event;
    const auto selected = m_returned.find(event->category);
    record.attributes = selected == m_returned.end() ? nullptr : selected->second;
    return true;
}

void COPCEventSubscription::Deliver(const EventPtr& event) {
    if (!event) return;
    EventRecord record;
    DWORD sendTask = 0;
    DWORD bufferTime = 0;
    {
        CReadLock lock(m_stateLock);
        // Filter and attributes are applied on arrival, so a later SetFilter or
        // SelectReturnedAttributes does not touch events already buffered.
        if (!m_active || !Select(event, record)) return;
        sendTask = m_sendTask;
        bufferTime = m_bufferTime;
    }
    // Runs after m_stateLock is released, with the task handle and period copied while it was
    // held. A false result covers both an event that simply fitted and one that was dropped;
    // neither needs an early send.
    if (Buffer(std::move(record)) && sendTask) {
        // The send task runs at once for the array set aside; a running one sends it before it
        // ends.
        FILETIME now = Now();
        m_scheduler->Reschedule(sendTask, &now, bufferTime);
    }
}

bool COPCEventSubscription::Buffer(EventRecord&& record) {
    CWriteLock lock(m_bufferLock);
    bool setAside = false;
    // With a maximum of 3, the fourth event finds m_fill full, swaps it with the empty m_out and
    // becomes the first of the new array. If m_out is still unsent when the seventh arrives, that
    // one is dropped and the older six stay. The test is >= because m_fill may exceed a maximum
    // that was just lowered.
    if (m_fill.size() >= m_maxSize) {
        if (m_outBusy || !m_out.empty()) return false;  // dropped: nowhere to put it
        m_fill.swap(m_out);
        setAside = true;
    }
    // Within the reserved room: no allocation.
    m_fill.push_back(std::move(record));
    return setAside;
}

void COPCEventSubscription::SendTaskCallback(void* context) {
    // context is a plain pointer that holds no reference; the destructor's waiting cancel keeps
    // the object there while the task runs.
    static_cast<COPCEventSubscription*>(context)->Flush();
}

void COPCEventSubscription::Flush() {
    CWriteLock send(m_sendLock);
    // What is buffered is taken once; arrays set aside meanwhile follow in the same run.
    bool tookBuffered = false;
    // With 3 events set aside and 1 buffered, the first pass sends the 3 and the second the 1.
    // From then on only full arrays are taken; otherwise a steady trickle of events could keep the
    // loop going with tiny batches.
    for (;;) {
        const Taken taken = TakeOut(!tookBuffered);
        if (taken == Taken::kNothing) return;
        tookBuffered = tookBuffered || taken == Taken::kBuffered;
        SendOut();
    }
}

COPCEventSubscription::Taken COPCEventSubscription::TakeOut(bool buffered) {
    CWriteLock lock(m_bufferLock);
    // Busy only for this thread's own send further up: a sink that changed the state from
    // inside OnEvent. That send goes on; sending again here would repeat its batch.
    if (m_outBusy) return Taken::kNothing;
    Taken taken = Taken::kSetAside;
    if (m_out.empty()) {
        if (!buffered || m_fill.empty()) return Taken::kNothing;
        m_fill.swap(m_out);
        taken = Taken::kBuffered;
    }
    // While this is set Buffer does not swap the arrays, which lets SendOut read m_out without
    // m_bufferLock and producers go on filling m_fill.
    m_outBusy = true;
    return taken;
}

void COPCEventSubscription::SendOut() {
    OPCHANDLE client = 0;
    {
        CReadLock lock(m_stateLock);
        client = m_clientHandle;
    }
    try {
        m_batch.Build(m_out);
        for (const ComPtr<IOPCEventSink>& sink : m_sinks.TypedSinks())
            CallSink(sink.Get(), client, false, false, m_batch);
    } catch (const std::bad_alloc&) {
        // The batch is lost; the next ones go on.
    }
    // Released outside the buffer lock: the last references free the events.
    m_out.clear();
    CWriteLock lock(m_bufferLock);
    // Reset only after the clear; a Buffer call that saw the mark gone earlier could swap in an
    // array still being emptied.
    m_outBusy = false;
}

void COPCEventSubscription::CallSink(IOPCEventSink* sink, OPCHANDLE client, bool refresh, bool last,
                                     EventBatch& batch) {
    Count(ae_counter::SubscriptionOnEvent);
    // A sink that fails is not retried; the others still get the batch.
    sink->OnEvent(client, refresh ? TRUE : FALSE, last ? TRUE : FALSE, batch.Count(),
                  batch.Events());
    // Noted after each call to a sink, whatever the sink answered.
    m_component->NoteUpdate(Now());
}

// --- refresh ---

HRESULT COPCEventSubscription::Refresh(DWORD dwConnection) {
    Count(ae_counter::SubscriptionRefresh);
    // Held across the scheduling, so that a task starting at once cannot read the connection
    // before it is stored. If scheduling fails the mark stays clear and the client can ask again.
    CWriteLock lock(m_stateLock);
    if (m_refreshing) return OPC_E_BUSY;
    if (!m_sinks.Sink(dwConnection)) return E_INVALIDARG;
    DWORD handle = 0;
    if (!m_scheduler->Schedule(&RefreshTaskCallback, this, nullptr, nullptr, 0, kTaskModeFixedRate,
                               &handle))
        return E_OUTOFMEMORY;
    // The task waits for this lock before it reads the mark.
    m_refreshing = true;
    m_refreshConnection = dwConnection;
    m_refreshTask = handle;
    return S_OK;
}

void COPCEventSubscription::RefreshTaskCallback(void* context) {
    static_cast<COPCEventSubscription*>(context)->RunRefresh();
}

void COPCEventSubscription::RunRefresh() {
    DWORD connection = 0;
    {
        CReadLock lock(m_stateLock);
        connection = m_refreshConnection;
    }
    DWORD batchSize = 0;
    {
        CReadLock lock(m_bufferLock);
        batchSize = m_maxSize;
    }
    try {
        // Looked up anew, as the client may have disconnected since Refresh checked the cookie. A
        // null sink makes SendRefreshBatch do nothing.
        const ComPtr<IOPCEventSink> sink = m_sinks.TypedSink(connection);
        std::vector<ComPtr<EventCondition>> conditions = m_component->GetEventConditions();
        std::vector<EventRecord> records;
        records.reserve(std::min<size_t>(batchSize, conditions.size()));
        // A batch of its own, because the refresh does not take m_sendLock and may overlap a
        // periodic send that uses m_batch.
        EventBatch batch;
        for (const ComPtr<EventCondition>& condition : conditions) {
            if (!condition->IsActiveOrUnacknowledged()) continue;
            EventRecord record;
            {
                // Made before m_stateLock is taken, so the condition's own work does not run under
                // it.
                const EventPtr event = condition->MakeRefreshEvent();
                CReadLock lock(m_stateLock);
                if (!Select(event, record)) continue;
            }
            records.push_back(std::move(record));
            if (records.size() < batchSize) continue;
            SendRefreshBatch(sink.Get(), records, false, batch);
            records.clear();
        }
        // Sent even when records is empty, since this call carries the last mark that tells the
        // client the refresh is over. With a batch size of 2, five matching conditions go out as
        // 2, 2 and 1, and four as 2, 2 and an empty last batch.
        SendRefreshBatch(sink.Get(), records, true, batch);
    } catch (const std::bad_alloc&) {
        // The refresh ends unfinished; the client may ask again.
    }
    CWriteLock lock(m_stateLock);
    // Placed after the catch so that it also runs when memory ran out; a mark left set would make
    // each later Refresh and SetFilter answer OPC_E_BUSY.
    m_refreshing = false;
    m_refreshTask = 0;
}

void COPCEventSubscription::SendRefreshBatch(IOPCEventSink* sink,
                                             std::span<const EventRecord> records, bool last,
                                             EventBatch& batch) {
    if (!sink) return;  // the connection was unadvised meanwhile
    OPCHANDLE client = 0;
    {
        CReadLock lock(m_stateLock);
        // Read for each batch, so a handle changed by SetState during the refresh applies from the
        // next batch on.
        client = m_clientHandle;
    }
    batch.Build(records);
    CallSink(sink, client, true, last, batch);
}

// --- not implemented ---

HRESULT COPCEventSubscription::GetFilter(DWORD*, DWORD*, DWORD**, DWORD*, DWORD*, DWORD*, LPWSTR**,
                                         DWORD*, LPWSTR**) {
    Count(ae_counter::SubscriptionGetFilter);
    return E_NOTIMPL;
}

HRESULT COPCEventSubscription::GetReturnedAttributes(DWORD, DWORD*, DWORD**) {
    Count(ae_counter::SubscriptionGetReturnedAttributes);
    return E_NOTIMPL;
}

HRESULT COPCEventSubscription::CancelRefresh(DWORD) {
    Count(ae_counter::SubscriptionCancelRefresh);
    return E_NOTIMPL;
}

HRESULT COPCEventSubscription::GetState(BOOL*, DWORD*, DWORD*, OPCHANDLE*) {
    Count(ae_counter::SubscriptionGetState);
    return E_NOTIMPL;
}

// --- IConnectionPointContainer ---

HRESULT COPCEventSubscription::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // m_sinks is the one connection point on offer, here and in FindConnectionPoint.
    return com::EnumConnectionPointsOf({&m_sinks}, ppEnum);
}

HRESULT COPCEventSubscription::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return com::FindConnectionPointIn({&m_sinks}, riid, ppCP);
}
