// COPCChannel: pending pair changes, the periodic cycle and closing.
#include "engine/tags/COPCChannel.h"

#include <algorithm>
#include <utility>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/TaskScheduler.h"

// Polls a changing set of tag and key pairs on a timer. Callers queue additions and removals under
// the pending lock; the next cycle swaps both queues out, merges them into the sorted set, hands a
// changed list to the reader and scans. A cycle that finds the set empty after a change has the
// scanner drop the channel and shuts it down from inside itself. Close and CloseIfIdle both end in
// Shut, which cancels the timer before it takes the channel lock. A closed channel is not
// reopened.
COPCChannel::COPCChannel(std::u16string key, COPCScanner* scanner,
                         std::unique_ptr<IChannelReader> reader)
    : m_key(std::move(key)), m_scanner(scanner), m_reader(std::move(reader)) {}

COPCChannel::~COPCChannel() = default;

// The timer takes the rate once, in Start, so a later call does not change a running period.
void COPCChannel::SetRate(DWORD rate) {
    m_rate = std::max(rate, kMinimumRate);
}

DWORD COPCChannel::GetRate() const {
    return m_rate;
}

HRESULT COPCChannel::Start(TaskScheduler* pool) {
    if (!pool) return E_INVALIDARG;
    {
        CWriteLock pending(m_pendingLock);
        if (m_started || m_closed) return S_FALSE;
        m_pool = pool;
        // Stays set when scheduling fails: another Start then returns S_FALSE, and the scanner
        // passes over a started channel that has no timer.
        m_started = true;
    }
    DWORD handle = 0;
    if (!pool->Schedule(&CycleCallback, this, GetUnknown(), nullptr, GetRate(), kTaskModeFixedRate,
                        &handle)) {
        NoteOutOfMemory();
        return E_OUTOFMEMORY;
    }
    CWriteLock pending(m_pendingLock);
    m_timer = handle;
    m_timerRunning = true;
    return S_OK;
}

bool COPCChannel::IsStarted() const {
    return m_started;
}

bool COPCChannel::IsTimerRunning() const {
    return m_timerRunning;
}

bool COPCChannel::IsClosed() const {
    return m_closed;
}

bool COPCChannel::AddTag(COPCTag* tag, DWORD key) {
    CWriteLock lock(m_pendingLock);
    if (m_closed) return false;
    auto same = [&](const Entry& e) { return e.Is(tag, key); };
    m_touched = true;
    auto removal = std::find_if(m_pendingRemove.begin(), m_pendingRemove.end(), same);
    if (removal != m_pendingRemove.end()) {
        m_pendingRemove.erase(removal);  // the pair never left the set
        return true;
    }
    // A pair queued twice keeps one entry. A pair already in the applied set can be queued as
    // well; ApplyPending removes the duplicate.
    if (std::none_of(m_pendingAdd.begin(), m_pendingAdd.end(), same)) {
        try {
            m_pendingAdd.push_back(Entry{ComPtr<COPCTag>(tag), key});
        } catch (const std::bad_alloc&) {
            NoteOutOfMemory();
            return false;
        }
    }
    return true;
}

void COPCChannel::RemoveTag(COPCTag* tag, DWORD key) {
    CWriteLock lock(m_pendingLock);
    if (m_closed) return;
    auto same = [&](const Entry& e) { return e.Is(tag, key); };
    m_touched = true;
    auto addition = std::find_if(m_pendingAdd.begin(), m_pendingAdd.end(), same);
    if (addition != m_pendingAdd.end()) {
        m_pendingAdd.erase(addition);  // the pair never joined the set
        return;
    }
    if (std::none_of(m_pendingRemove.begin(), m_pendingRemove.end(), same)) {
        try {
            m_pendingRemove.push_back(Entry{ComPtr<COPCTag>(tag), key});
        } catch (const std::bad_alloc&) {
            NoteOutOfMemory();  // the pair stays polled until its tag leaves again
        }
    }
}

void COPCChannel::Refresh() {
    m_refresh.store(true);
}

ULONG COPCChannel::GetAppliedCount() const {
    return m_applied;
}

void COPCChannel::CycleCallback(void* context) {
    static_cast<COPCChannel*>(context)->RunCycle();
}

void COPCChannel::RunCycle() {
    // The gate comes before the channel lock, so a cycle held up by a paused scanner does not keep
    // that lock from others.
    if (!m_scanner || !m_scanner->WaitRunGate()) return;
    CWriteLock lock(m_lock);
    // Shut may have run while this cycle waited for the gate or the lock, and the reader is then
    // gone.
    if (IsClosed() || !m_reader) return;
    bool changed = false;
    if (!ApplyPending(changed)) return;
    // Cleared before the list is sent, so a Refresh arriving during the send is kept for the next
    // cycle.
    const bool refresh = m_refresh.exchange(false);
    if (changed || refresh) {
        if (FAILED(SendTagList())) return;
    }
    m_reader->Scan();
}

bool COPCChannel::ApplyPending(bool& changed) {
    decltype(m_pendingAdd) additions, removals;
    bool touched = false;
    {
        CWriteLock pending(m_pendingLock);
        // Swapping keeps the pending lock short: new changes queue up for the next cycle while the
        // set is rebuilt.
        additions.swap(m_pendingAdd);
        removals.swap(m_pendingRemove);
        touched = m_touched;
        m_touched = false;
    }
    bool empty = false;
    {
        CWriteLock set(m_setLock);
        if (!removals.empty()) {
            std::sort(removals.begin(), removals.end());
            const size_t before = m_set.size();
            std::erase_if(m_set, [&](const Entry& e) {
                return std::binary_search(removals.begin(), removals.end(), e);
            });
            changed |= m_set.size() != before;
        }
        if (!additions.empty()) {
            try {
                const size_t before = m_set.size();
                // The one allocation comes before the moves, so if it throws, m_set is still as it
                // was.
                m_set.reserve(before + additions.size());
                for (auto& a : additions) m_set.push_back(std::move(a));
                std::sort(m_set.begin(), m_set.end());
                // Sorting put equal pairs side by side. Adding {B, C} to {A, B} gives four
                // entries, then three, which differs from the two before and counts as a change;
                // adding {B} alone ends at two and does not.
                m_set.erase(std::unique(m_set.begin(), m_set.end(),
                                        [](const Entry& a, const Entry& b) {
                                            return a.Is(b.tag.Get(), b.key);
                                        }),
                            m_set.end());
                changed |= m_set.size() != before;
            } catch (const std::bad_alloc&) {
                NoteOutOfMemory();  // these pairs are lost for the channel; the list is resent
                m_refresh.store(true);
            }
        }
        m_applied = static_cast<ULONG>(m_set.size());
        empty = m_set.empty();
    }
    if (!empty) return true;
    // A new channel without pairs is neither changed nor touched and stays open for its first
    // AddTag. A pair queued and withdrawn between two cycles leaves both queues empty but touched
    // set, so the channel closes. The set lock is released by now because closing takes locks that
    // come earlier in the order.
    if (changed || touched) CloseIfIdle();
    return false;
}

HRESULT COPCChannel::SendTagList() {
    std::vector<COPCTag*> tags;
    std::vector<DWORD> keys;
    try {
        CReadLock set(m_setLock);
        tags.reserve(m_set.size());
        keys.reserve(m_set.size());
        for (const Entry& e : m_set) {
            tags.push_back(e.tag.Get());
            keys.push_back(e.key);
        }
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        m_refresh.store(true);  // sent again at the next cycle
        return E_OUTOFMEMORY;
    }
    // The raw pointers stay valid without the set lock: m_set changes under the channel lock,
    // which this cycle holds, and its entries keep the tags alive.
    HRESULT hr = m_reader->SetTagList(static_cast<ULONG>(tags.size()), tags.data(), keys.data());
    if (FAILED(hr)) m_refresh.store(true);  // sent again at the next cycle
    return hr;
}

bool COPCChannel::CloseIfIdle() {
    // The check and the closed flag share one hold of the pending lock. An AddTag that came first
    // keeps the channel open, and one that comes later sees it closed and fails.
    const bool removed = m_scanner->RemoveChannelIf(this, [this] {
        CWriteLock pending(m_pendingLock);
        if (!m_pendingAdd.empty()) return false;
        m_closed = true;
        return true;
    });
    // Called without wait, since this runs inside the channel's own cycle, which would otherwise
    // wait for itself.
    if (removed) Shut(false);
    return removed;
}

void COPCChannel::Close(bool wait) {
    {
        CWriteLock pending(m_pendingLock);
        m_closed = true;
    }
    Shut(wait);
}

void COPCChannel::Shut(bool wait) {
    DWORD timer = 0;
    {
        CWriteLock pending(m_pendingLock);
        // A second Shut finds the flag cleared and leaves the timer alone.
        if (m_timerRunning) timer = m_timer;
        m_timerRunning = false;
        m_pendingAdd.clear();
        m_pendingRemove.clear();
    }
    // Keeps this channel alive past the task's own reference.
    ComPtr<COPCChannel> self(this);
    // No channel or pending lock of this call is held here, because a cycle being waited for takes
    // both itself.
    if (timer != 0 && m_pool) m_pool->Cancel(timer, wait);
    // When the channel closes from its own cycle this thread holds the lock already, so the lock
    // has to allow re-entry. From another thread it waits for a cycle in progress, even without
    // wait.
    CWriteLock lock(m_lock);
    // The reader is detached before the set gives up its references to the tags.
    if (m_reader) m_reader->Detach();
    m_reader.reset();
    CWriteLock set(m_setLock);
    m_set.clear();
    m_applied = 0;
}
