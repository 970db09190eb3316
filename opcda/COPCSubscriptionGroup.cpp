// COPCSubscriptionGroup: items, state, the update task, pending changes and the data callbacks.
#include "opcda/COPCSubscriptionGroup.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/IServerModule.h"
#include "host/TaskScheduler.h"
#include "opcda/DataCallbackArrays.h"
#include "opcda/call_counters.h"
#include "platform/com/ComObject.h"
#include "platform/win32/clock.h"

namespace {

// Below this rate a run without result simply waits for the next period.
constexpr DWORD kRetryMs = 100;

FILETIME FromNowMs(ULONGLONG ms) {
    // FILETIME counts units of 100 ns, so 1000 ms add 10,000,000 to the current time. The 64-bit
    // sum is then split into its low and high halves, in the order of the FILETIME members.
    ULONGLONG t = CurrentClock().SystemTime() + ms * kFileTimeUnitsPerMs;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

}  // namespace

// What a scheduled update task carries: the group, kept alive through its owner, and which
// scheduling it belongs to, so that a run of a task cancelled while running does nothing.
class COPCSubscriptionGroup::UpdateTicket : public ComObject<UpdateTicket, IUnknown> {
  public:
    UpdateTicket(COPCSubscriptionGroup* group, IUnknown* owner, DWORD generation)
        : m_group(group), m_owner(owner), m_generation(generation) {}
    // The number is compared under the group's state lock in RunUpdate and not here, where it
    // could go stale before the lock is taken.
    void Run() { m_group->RunUpdate(m_generation); }

  private:
    COPCSubscriptionGroup* const m_group;
    const ComPtr<IUnknown> m_owner;
    const DWORD m_generation;
};

COPCSubscriptionGroup::COPCSubscriptionGroup(IConnectionPointContainer* container)
    : m_callbacks(container) {}

COPCSubscriptionGroup::~COPCSubscriptionGroup() {
    // Covers a group that is destroyed without having been shut down, so its task is cancelled and
    // its items leave their tags.
    Shutdown();
}

HRESULT COPCSubscriptionGroup::Attach(IServerModule* module, COPCScanner* scanner,
                                      const GroupSettings& settings, IUnknown* groupObject) {
    // Everything that can fail happens before the lock and the assignments, so a failed Attach
    // leaves the group's members untouched.
    if (!module || !scanner || !groupObject) return E_INVALIDARG;
    TaskScheduler* scheduler = nullptr;
    HRESULT hr = module->GetScheduler(kDataAccessPool, &scheduler);
    if (FAILED(hr)) return hr;
    if (!scheduler) return E_FAIL;
    CWriteLock lock(m_stateLock);
    m_module = module;
    m_scanner = scanner;
    m_scheduler = scheduler;
    m_settings = settings;
    m_groupObject = groupObject;
    // A rate set before Attach is kept; 0 means none has been set yet.
    if (m_rate.load() == 0) m_rate = settings.defaultUpdateRate;  // until the server sets one
    return S_OK;
}

// 0 asks for the default rate; any other request is raised to the minimum if it lies below. With a
// minimum of 50, a request of 20 gives 50 and one of 200 stays 200.
DWORD COPCSubscriptionGroup::ReviseRate(DWORD requested) const noexcept {
    if (requested == 0) return m_settings.defaultUpdateRate;
    return std::max(requested, m_settings.minUpdateRate);
}

// Takes the fields under one lock, so the settings the lock guards belong to the same moment. The
// rate and the deadband are atomics because other paths read or set them without this lock.
GroupState COPCSubscriptionGroup::GetState() {
    CReadLock lock(m_stateLock);
    return GroupState{m_rate.load(), m_active ? TRUE : FALSE, m_clientGroup,
                      m_timeBias,    m_deadband.load(),       m_lcid};
}

// Applies the revised rate to the tags and to the scheduled task, and returns it. An unchanged
// rate returns early, so the running period is not started afresh.
DWORD COPCSubscriptionGroup::SetUpdateRate(DWORD requested) {
    const DWORD revised = ReviseRate(requested);
    CWriteLock lock(m_stateLock);
    if (revised == m_rate.load()) return revised;
    DisarmPrompt();  // a prompt under way would give the task the old period
    m_rate = revised;
    if (m_shutDown) return revised;  // its items have left their tags
    for (auto& [handle, item] : m_items) item->GetTag()->SetItemRate(item.Get(), 0, revised);
    if (m_running && m_task) {
        // The next run comes one full new period from now. m_retrying is cleared with it, since
        // the task's period is the full rate again and no longer the short retry one.
        FILETIME due = FromNowMs(revised);
        m_retrying = false;
        // If the task cannot be moved, it is cancelled and replaced. ScheduleLocked raises the
        // generation, so a run of the old task that is waiting for m_stateLock finds itself
        // outdated and does nothing.
        if (!m_scheduler->Reschedule(m_task, &due, revised)) {
            // The task is running now: it keeps its own due time, so a new one replaces it.
            m_scheduler->Cancel(m_task, false);
            ScheduleLocked(&due);
        }
    }
    return revised;
}

void COPCSubscriptionGroup::SetActive(bool active) {
    CWriteLock lock(m_stateLock);
    // This and the other setters of a running condition just store their flag; UpdateRunningLocked
    // works out whether the task has to start or stop.
    m_active = active;
    UpdateRunningLocked();
}

void COPCSubscriptionGroup::SetAttached(bool attached) {
    CWriteLock lock(m_stateLock);
    m_attached = attached;
    UpdateRunningLocked();
}

void COPCSubscriptionGroup::SetClientGroup(OPCHANDLE client) {
    CWriteLock lock(m_stateLock);
    m_clientGroup = client;
}

void COPCSubscriptionGroup::SetTimeBias(LONG bias) {
    CWriteLock lock(m_stateLock);
    m_timeBias = bias;
}

void COPCSubscriptionGroup::SetPercentDeadband(FLOAT deadband) {
    // No state lock: the deadband is an atomic on its own and nothing else has to change together
    // with it.
    m_deadband.store(deadband, std::memory_order_relaxed);
}

void COPCSubscriptionGroup::SetLocaleID(DWORD lcid) {
    CWriteLock lock(m_stateLock);
    m_lcid = lcid;
}

void COPCSubscriptionGroup::Shutdown() {
    CWriteLock lock(m_stateLock);
    // Stays set for good: it keeps UpdateRunningLocked from starting again and makes AddItem
    // refuse. The update task is stopped before the items leave their tags. The items remain in
    // m_items, so lookups still find them.
    m_shutDown = true;
    m_active = false;
    m_attached = false;
    UpdateRunningLocked();
    // A stopped group never runs again: its items stop their tags' polling now.
    for (auto& [handle, item] : m_items) item->DetachFromTag();
}

OPCHANDLE COPCSubscriptionGroup::NextItemHandle() {
    CWriteLock lock(m_stateLock);
    // Counts on from the last handle given, so a removed item's handle is not reused at once.
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, and goes on with 1 if no item
    // holds it.
    do {
        ++m_lastItemHandle;
    } while (m_lastItemHandle == 0 || FindLocked(m_lastItemHandle) != m_items.end());
    return m_lastItemHandle;
}

HRESULT COPCSubscriptionGroup::AddItem(ComPtr<COPCItem> item) {
    CWriteLock lock(m_stateLock);
    if (m_shutDown) return E_FAIL;
    const OPCHANDLE handle = item->GetServerHandle();
    // m_items stays sorted by server handle, which the binary search in FindLocked depends on. The
    // item is entered before it attaches, so running out of memory here leaves no attached item
    // behind.
    auto at = std::upper_bound(m_items.begin(), m_items.end(), handle,
                               [](OPCHANDLE h, const auto& entry) { return h < entry.first; });
    at = m_items.emplace(at, handle, item);
    HRESULT hr = item->AttachToTag();
    if (FAILED(hr)) {
        // An item that cannot attach is taken out again, so the list holds no item without its
        // tag.
        m_items.erase(at);
        return hr;
    }
    UpdateRunningLocked();
    return S_OK;
}

// Hands the item to the caller through removed, which keeps it alive for the steps after it has
// left the list.
HRESULT COPCSubscriptionGroup::RemoveItem(OPCHANDLE server, ComPtr<COPCItem>& removed) {
    CWriteLock lock(m_stateLock);
    auto at = FindLocked(server);
    if (at == m_items.end()) return OPC_E_INVALIDHANDLE;
    removed = std::move(at->second);
    m_items.erase(at);
    removed->DetachFromTag();
    // Withdrawn after the detach, so a change queued up to that moment goes too and is not sent
    // for a removed item.
    WithdrawChange(removed.Get());
    // Removing the last item stops the update task; the next AddItem starts it again.
    UpdateRunningLocked();
    return S_OK;
}

ComPtr<COPCItem> COPCSubscriptionGroup::FindItem(OPCHANDLE server) {
    CReadLock lock(m_stateLock);
    auto at = FindLocked(server);
    return at == m_items.end() ? nullptr : at->second;
}

// Returns a copy that holds its own references, so callers can work through the items without the
// lock while others are added or removed.
std::vector<ComPtr<COPCItem>> COPCSubscriptionGroup::GetItems() {
    CReadLock lock(m_stateLock);
    std::vector<ComPtr<COPCItem>> items;
    items.reserve(m_items.size());
    for (auto& [handle, item] : m_items) items.push_back(item);
    return items;
}

std::vector<ComPtr<COPCItem>> COPCSubscriptionGroup::GetActiveItems() {
    CReadLock lock(m_stateLock);
    std::vector<ComPtr<COPCItem>> items;
    for (auto& [handle, item] : m_items) {
        if (item->IsActive()) items.push_back(item);
    }
    return items;
}

DWORD COPCSubscriptionGroup::GetItemCount() {
    CReadLock lock(m_stateLock);
    return static_cast<DWORD>(m_items.size());
}

bool COPCSubscriptionGroup::IsActive() {
    CReadLock lock(m_stateLock);
    return m_active;
}

// Binary search in the sorted list, giving end() when the handle is absent. The caller holds
// m_stateLock for as long as it uses the iterator, since an insertion or removal would invalidate
// it.
std::vector<std::pair<OPCHANDLE, ComPtr<COPCItem>>>::iterator COPCSubscriptionGroup::FindLocked(
    OPCHANDLE server) {
    auto at = std::lower_bound(m_items.begin(), m_items.end(), server,
                               [](const auto& entry, OPCHANDLE h) { return entry.first < h; });
    return at != m_items.end() && at->first == server ? at : m_items.end();
}

// --- device and cache access ---

void COPCSubscriptionGroup::ReadItems(OPCDATASOURCE source,
                                      const std::vector<ComPtr<COPCItem>>& items,
                                      std::vector<ItemValue>& values) {
    // A device read first has the scanner read the tags, then takes the values from the cache like
    // a cache read. An empty list skips the scanner.
    if (source == OPC_DS_DEVICE && !items.empty()) {
        std::vector<COPCTag*> tags;
        tags.reserve(items.size());
        for (const ComPtr<COPCItem>& item : items) tags.push_back(item->GetTag());
        const std::vector<DWORD> keys(items.size(), 0);
        m_scanner->ReadTags(static_cast<DWORD>(tags.size()), tags.data(), keys.data());
    }
    // Read once before the loop, so all items of the call are judged by the same group state.
    const bool groupActive = IsActive();
    values.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->ReadCache(values[i]);
        // A cache read reports out of service when the group or the item is inactive, because the
        // cached value is then not being kept up to date. A device read keeps the quality it got.
        if (source == OPC_DS_CACHE && !(groupActive && items[i]->IsActive()))
            values[i].quality = OPC_QUALITY_OUT_OF_SERVICE;
    }
}

// Prepares each value for its tag, then writes those that passed in one scanner call. The three
// vectors run in parallel, and positions leads back to the caller's index. If the second of three
// items is refused, positions is {0, 2}, so results[1] ends up in errors[2] while errors[1] keeps
// the refusal.
void COPCSubscriptionGroup::WriteItems(const std::vector<ComPtr<COPCItem>>& items,
                                       const VARIANT* values, std::vector<HRESULT>& errors) {
    errors.assign(items.size(), S_OK);
    std::vector<COPCTag*> tags;
    std::vector<CVariant> canonical;
    std::vector<size_t> positions;
    for (size_t i = 0; i < items.size(); ++i) {
        CVariant prepared;
        errors[i] = items[i]->PrepareWrite(values[i], &prepared);
        if (FAILED(errors[i])) continue;
        tags.push_back(items[i]->GetTag());
        canonical.push_back(std::move(prepared));
        positions.push_back(i);
    }
    if (tags.empty()) return;
    std::vector<HRESULT> results(tags.size(), S_OK);
    m_scanner->WriteTags(static_cast<DWORD>(tags.size()), tags.data(), canonical.data(),
                         results.data());
    for (size_t j = 0; j < positions.size(); ++j) errors[positions[j]] = results[j];
}

// --- running ---

void COPCSubscriptionGroup::UpdateRunningLocked() {
    // The one place that decides whether the task runs: the group must be active and attached, not
    // shut down, and have items and a scheduler. Call it with m_stateLock held after changing any
    // of these. When the answer matches m_running nothing happens, so repeated calls do not
    // restart the task.
    const bool runs = m_active && m_attached && !m_shutDown && !m_items.empty() && m_scheduler;
    if (runs && !m_running) {
        StartLocked();
    } else if (!runs && m_running) {
        StopLocked();
    }
}

void COPCSubscriptionGroup::StartLocked() {
    // Each start begins with an initial update again, so sinks get the current values and not just
    // what changes from then on.
    ResetInitialUpdateLocked();
    // Without a task m_running stays false, so the next call of UpdateRunningLocked tries again.
    if (!ScheduleLocked(nullptr)) return;
    m_running = true;
    CWriteLock pending(m_pendingLock);
    // Opened last: QueueChange drops changes until here, and the initial update brings the latest
    // values anyway. m_pendingLock is taken inside m_stateLock, and that order has to be kept.
    m_queueOpen = true;
}

void COPCSubscriptionGroup::StopLocked() {
    m_running = false;
    // A run that has already begun may be waiting for m_stateLock, which is held here; the new
    // number makes it return without doing anything.
    ++m_generation;
    // Before the cancel, so NoteChange cannot move a task that is going away.
    DisarmPrompt();
    if (m_task) m_scheduler->Cancel(m_task, false);
    m_task = 0;
    m_retrying = false;
    // Declared outside the inner block, so the item references are released after m_pendingLock.
    // An item's last release could run its destructor, which should not happen under that lock.
    std::vector<PendingChange> discarded;
    {
        CWriteLock pending(m_pendingLock);
        m_queueOpen = false;
        // The slots go back to 0 together with the entries; an old slot would make the next
        // QueueChange index into an empty list.
        for (PendingChange& change : m_pending) change.item->SetPendingSlot(0);
        discarded.swap(m_pending);
    }
}

bool COPCSubscriptionGroup::ScheduleLocked(const FILETIME* due) {
    ComPtr<UpdateTicket> ticket;
    // The ticket gets the number that m_generation takes below once scheduling has worked. Even if
    // the task runs at once, it has to wait for m_stateLock, which the caller holds, and by then
    // the numbers match.
    if (FAILED(CreateComObject(ticket, this, m_groupObject, m_generation + 1))) {
        NoteOutOfMemory();
        return false;
    }
    DWORD handle = 0;
    if (!m_scheduler->Schedule(&UpdateCallback, ticket.Get(), ticket->GetUnknown(), due,
                               m_rate.load(), kTaskModeFixedRate, &handle)) {
        NoteOutOfMemory();
        m_task = 0;
        return false;
    }
    // A prompt armed for the previous task must not survive into the new one.
    DisarmPrompt();
    ++m_generation;
    m_task = handle;
    m_retrying = false;
    return true;
}

void COPCSubscriptionGroup::SetRetryLocked(bool retry) {
    // Retrying makes sense only if it is quicker than the period: at a rate of 1000 the next run
    // comes after 100 ms, at a rate of 100 or less the task keeps its period.
    retry = retry && m_rate.load() > kRetryMs;
    // Avoids a call to the scheduler on every run that leaves the mode as it is.
    if (retry == m_retrying) return;
    m_retrying = retry;
    // Called from the task's own run: the scheduler keeps the due time it runs for and takes the
    // new period from its completion, so the next run comes kRetryMs (or a period) after this one.
    m_scheduler->Reschedule(m_task, nullptr, retry ? kRetryMs : m_rate.load());
}

// Armed by a run that had nothing to send: the next change may then bring the following run
// forward instead of waiting out the period.
void COPCSubscriptionGroup::ArmPrompt(DWORD task) {
    CWriteLock lock(m_promptLock);
    m_promptTask.store(task, std::memory_order_relaxed);
}

void COPCSubscriptionGroup::DisarmPrompt() {
    // Waits for a NoteChange in progress, which holds the lock across its Reschedule. After this
    // returns, no prompt can still move the task with an old rate.
    CWriteLock lock(m_promptLock);
    m_promptTask.store(0, std::memory_order_relaxed);
}

// Brings the next run forward once for an armed task. It takes m_promptLock but not m_stateLock,
// so a value change does not have to wait for a run that is collecting.
void COPCSubscriptionGroup::NoteChange() {
    // A cheap look without the lock for the common case that nothing is armed; the exchange below
    // decides, so among several changes at once one moves the task.
    if (m_promptTask.load(std::memory_order_relaxed) == 0) return;
    CWriteLock lock(m_promptLock);
    const DWORD task = m_promptTask.exchange(0, std::memory_order_relaxed);
    if (task == 0) return;
    const DWORD rate = m_rate.load();
    // Keeps at least one period between two updates. At a rate of 1000 with the last update at 0
    // ms, a change at 300 ms makes the task due at 1000 ms, while one at 5200 ms makes it due at
    // once.
    const ULONGLONG earliest =
        m_lastUpdateSend.load(std::memory_order_relaxed) + rate * kFileTimeUnitsPerMs;
    const FILETIME due = UInt64ToFileTime(std::max(CurrentClock().SystemTime(), earliest));
    m_scheduler->Reschedule(task, &due, rate);
}

void COPCSubscriptionGroup::ResetInitialUpdateLocked() {
    m_initialSent = false;
    const DWORD delay = m_settings.initialUpdateDelay;
    // 0 means no holding back. Otherwise this is the moment from which the initial update goes out
    // even if some items still lack a good value.
    m_holdBackUntil = delay == 0 ? 0 : CurrentClock().SystemTime() + delay * kFileTimeUnitsPerMs;
}

void COPCSubscriptionGroup::UpdateCallback(void* ticket) {
    static_cast<UpdateTicket*>(ticket)->Run();
}

// One run of the update task: collects values under m_stateLock and sends them after releasing it.
// Which values depends on the state: the initial update first, then either the queued changes or
// those found by asking each item.
void COPCSubscriptionGroup::RunUpdate(DWORD generation) {
    std::vector<ItemValue> values;
    HRESULT hr = GuardOutOfMemory([&] {
        CWriteLock lock(m_stateLock);
        // S_FALSE keeps the send below from happening for a task that was stopped or replaced.
        if (generation != m_generation) return S_FALSE;
        DisarmPrompt();
        const bool sending = m_running && HasSinks();
        bool retry = false;
        if (!sending) {
            retry = m_running;
            // With no sink to send to, the initial update is put off and its delay starts over on
            // each run, so a sink that joins later gets a full set of values. The short retry lets
            // it be noticed soon.
            ResetInitialUpdateLocked();
        } else if (!m_initialSent) {
            retry = !CollectInitialUpdateLocked(values);
        } else if (m_settings.updateMethod == 1) {
            TakePending(values);
        } else {
            CollectChangesLocked(values);
        }
        if (m_running) SetRetryLocked(retry);
        if (!values.empty()) {
            // Noted when the values are taken and not after the callbacks, so a slow client does
            // not push back the earliest time NoteChange works out.
            m_lastUpdateSend.store(CurrentClock().SystemTime(), std::memory_order_relaxed);
        } else if (sending && m_initialSent) {
            ArmPrompt(m_task);
        }
        return S_OK;
    });
    // Outside the lock, because SendDataChange takes m_stateLock again for the client handle and a
    // sink may call back into the group. If memory ran out above, hr is not S_OK and nothing is
    // sent.
    if (hr == S_OK && !values.empty()) SendDataChange(0, values);
}

// Returns false to have the run repeated soon, as long as the delay lasts and an active item has
// no good value yet. Once the delay is over, the active items are reported whatever their quality.
// Without active items the values stay empty, yet the initial update still counts as done.
bool COPCSubscriptionGroup::CollectInitialUpdateLocked(std::vector<ItemValue>& values) {
    const ULONGLONG until = m_holdBackUntil;
    if (until != 0 && CurrentClock().SystemTime() < until) {
        for (auto& [handle, item] : m_items) {
            if (item->IsActive() && !item->HasGoodValue()) return false;
        }
    }
    // The initial update carries every item's latest value; what was queued before it is older.
    DiscardPendingEntries();
    values.reserve(m_items.size());
    for (auto& [handle, item] : m_items) {
        if (!item->IsActive()) continue;
        values.emplace_back();
        item->GetValue(values.back(), true);
    }
    m_initialSent = true;
    return true;
}

void COPCSubscriptionGroup::CollectChangesLocked(std::vector<ItemValue>& values) {
    // Room for all items at once, so the emplace_back in the loop does not move the values already
    // collected.
    values.reserve(m_items.size());
    for (auto& [handle, item] : m_items) {
        // Each item writes straight into a new last entry, which is dropped again if the item has
        // no change to report.
        if (!item->TakeChange(values.emplace_back())) values.pop_back();
    }
}

// --- pending changes ---

void COPCSubscriptionGroup::QueueChange(COPCItem* item, ULONGLONG valueTime, WORD quality,
                                        HRESULT error, const VARIANT& value) {
    CWriteLock lock(m_pendingLock);
    if (!m_queueOpen) return;
    try {
        if (DWORD slot = item->GetPendingSlot(); slot != 0) {
            PendingChange& change = m_pending[slot - 1];
            change.valueTime = valueTime;
            change.quality = quality;
            change.error = error;
            change.value = CVariant(value);
            return;
        }
        m_pending.push_back(
            PendingChange{ComPtr<COPCItem>(item), valueTime, quality, error, CVariant(value)});
        // Set after the push, when the size equals index plus 1: the first entry gets slot 1. If
        // the push runs out of memory, the slot stays 0 and the change is dropped.
        item->SetPendingSlot(static_cast<DWORD>(m_pending.size()));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
    }
}

void COPCSubscriptionGroup::WithdrawChange(COPCItem* item) {
    CWriteLock lock(m_pendingLock);
    const DWORD slot = item->GetPendingSlot();
    if (slot == 0) return;
    item->SetPendingSlot(0);
    // The last entry fills the gap, so removal does not shift the others and their slots stay
    // right. With three entries, withdrawing slot 1 moves the third to index 0 and gives its item
    // slot 1. If the withdrawn entry is itself the last, it is just popped.
    if (slot != m_pending.size()) {
        m_pending[slot - 1] = std::move(m_pending.back());
        m_pending[slot - 1].item->SetPendingSlot(slot);
    }
    m_pending.pop_back();
}

void COPCSubscriptionGroup::TakePending(std::vector<ItemValue>& values) {
    // Swapped out under the lock and turned into values after it, so QueueChange is held up only
    // briefly. The client handle is read here, so a handle changed since queueing is the one
    // reported.
    std::vector<PendingChange> taken;
    {
        CWriteLock lock(m_pendingLock);
        for (PendingChange& change : m_pending) change.item->SetPendingSlot(0);
        taken.swap(m_pending);
    }
    values.reserve(taken.size());
    for (PendingChange& change : taken) {
        values.push_back(ItemValue{change.item->GetClientHandle(), change.valueTime, change.quality,
                                   change.error, std::move(change.value)});
    }
}

void COPCSubscriptionGroup::DiscardPendingEntries() {
    // Declared before the lock and so destroyed after it, which releases the item references
    // outside m_pendingLock.
    std::vector<PendingChange> discarded;
    CWriteLock lock(m_pendingLock);
    for (PendingChange& change : m_pending) change.item->SetPendingSlot(0);
    discarded.swap(m_pending);
}

// --- callbacks ---

void COPCSubscriptionGroup::Count(DWORD counter, DWORD amount) {
    // There is no module until Attach has succeeded; counts before that are dropped.
    if (m_module) m_module->AddToCounter(counter, amount);
}

OPCHANDLE COPCSubscriptionGroup::GetClientGroup() {
    CReadLock lock(m_stateLock);
    return m_clientGroup;
}

void COPCSubscriptionGroup::SendDataChange(DWORD transactionId, std::vector<ItemValue>& values) {
    GuardOutOfMemory([&] {
        // Built once and shared by all sinks, as is the group handle. The sinks' return codes are
        // ignored, so a failing client does not keep the others from getting the data.
        DataCallbackArrays arrays(values);
        const OPCHANDLE group = GetClientGroup();
        for (const ComPtr<IOPCDataCallback>& sink : m_callbacks.TypedSinks()) {
            Count(da_counter::GroupOnDataChange, 1);
            Count(da_counter::OnDataChangeItemCount, arrays.Count());
            sink->OnDataChange(transactionId, group, arrays.MasterQuality(), arrays.MasterError(),
                               arrays.Count(), arrays.Clients(), arrays.Values(),
                               arrays.Qualities(), arrays.Times(), arrays.Errors());
            // Noted after each sink has returned, unlike m_lastUpdateSend, which is set before
            // sending starts.
            m_lastDataChange.store(CurrentClock().SystemTime(), std::memory_order_relaxed);
        }
        return S_OK;
    });
}

void COPCSubscriptionGroup::SendReadComplete(DWORD transactionId, std::vector<ItemValue>& values) {
    GuardOutOfMemory([&] {
        DataCallbackArrays arrays(values);
        const OPCHANDLE group = GetClientGroup();
        for (const ComPtr<IOPCDataCallback>& sink : m_callbacks.TypedSinks()) {
            Count(da_counter::GroupOnReadComplete, 1);
            sink->OnReadComplete(transactionId, group, arrays.MasterQuality(), arrays.MasterError(),
                                 arrays.Count(), arrays.Clients(), arrays.Values(),
                                 arrays.Qualities(), arrays.Times(), arrays.Errors());
        }
        return S_OK;
    });
}

void COPCSubscriptionGroup::SendWriteComplete(DWORD transactionId, std::vector<OPCHANDLE>& clients,
                                              std::vector<HRESULT>& errors) {
    GuardOutOfMemory([&] {
        // The master result is S_OK only if every item has exactly S_OK; another success code on
        // one item also makes it S_FALSE. An empty list gives S_OK.
        const bool allOk =
            std::all_of(errors.begin(), errors.end(), [](HRESULT e) { return e == S_OK; });
        const OPCHANDLE group = GetClientGroup();
        for (const ComPtr<IOPCDataCallback>& sink : m_callbacks.TypedSinks()) {
            Count(da_counter::GroupOnWriteComplete, 1);
            sink->OnWriteComplete(transactionId, group, allOk ? S_OK : S_FALSE,
                                  static_cast<DWORD>(clients.size()), clients.data(),
                                  errors.data());
        }
        return S_OK;
    });
}
