// COPCChannel: the polling channel of one device and rate: a set of (tag, key) pairs that a
// periodic cycle on the DA pool hands to its reader.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/tags/IChannelReader.h"
#include "platform/com/ComObject.h"

class COPCScanner;
class COPCTag;
class TaskScheduler;

// Changes of the pair set are queued (AddTag, RemoveTag) and applied once at the start of the next
// cycle, so many changes cost one list rebuild. A channel whose set becomes empty closes for good:
// its timer is cancelled, its reader detached and it leaves the scanner's channel map; AddTag on a
// closed channel fails so that the tag asks the scanner for another one.
//
// Locks: the channel lock is held for a whole cycle, reader calls included, so one channel never
// runs two cycles at once. The set lock guards the applied set; the pending lock guards the
// pending additions and removals and the flags, which are also atomics so that the scanner can
// look at many channels cheaply. Order: channel lock -> scanner lock -> pending lock -> set lock.
class COPCChannel : public ComObject<COPCChannel, IUnknown>, private CountedInstance<COPCChannel> {
  public:
    static constexpr DWORD kMinimumRate = 2;

    // The scanner outlives the cycles of its channels (its Shutdown closes them); the reader is
    // the one the scanner's reader factory made for the key.
    COPCChannel(std::u16string key, COPCScanner* scanner, std::unique_ptr<IChannelReader> reader);

    const std::u16string& GetKey() const noexcept { return m_key; }
    // Values below 2 ms become 2.
    void SetRate(DWORD rate);
    DWORD GetRate() const;

    // Schedules the cycle on the pool (first run at once, period = rate). S_FALSE when already
    // started or closed; E_OUTOFMEMORY when the task cannot be scheduled (the timer is then not
    // running).
    HRESULT Start(TaskScheduler* pool);
    bool IsStarted() const;
    bool IsTimerRunning() const;
    bool IsClosed() const;

    // Queue one pair for the next cycle. AddTag fails (false) on a closed channel.
    bool AddTag(COPCTag* tag, DWORD key);
    void RemoveTag(COPCTag* tag, DWORD key);
    // The next cycle sends the full list to the reader again.
    void Refresh();
    // Pairs a cycle has applied (pending additions do not count).
    ULONG GetAppliedCount() const;

    // One cycle: wait for the scanner's run gate, apply the pending changes, send the list when
    // it changed, scan. Run by the pool; tests may call it directly.
    void RunCycle();
    // Closes the channel (timer, reader, scanner map). With wait, waits for a running cycle
    // (never when called from the channel's own cycle).
    void Close(bool wait);

  protected:
    ~COPCChannel() override;

  private:
    // One (tag, key) pair; the reference keeps the tag alive while the channel holds the pair.
    struct Entry {
        ComPtr<COPCTag> tag;
        DWORD key;
        bool Is(const COPCTag* otherTag, DWORD otherKey) const noexcept {
            return tag.Get() == otherTag && key == otherKey;
        }
        bool operator<(const Entry& other) const noexcept {
            if (tag.Get() != other.tag.Get()) return std::less<>()(tag.Get(), other.tag.Get());
            return key < other.key;
        }
    };

    static void CycleCallback(void* context);
    // Under the channel lock. Returns false when the cycle ends (closed or nothing to poll).
    bool ApplyPending(bool& changed);
    HRESULT SendTagList();
    // Under the channel lock: marks the channel closed when nothing is pending (asked of the
    // scanner, which removes it from its map under the scanner lock).
    bool CloseIfIdle();
    void Shut(bool wait);

    const std::u16string m_key;
    COPCScanner* const m_scanner;
    TaskScheduler* m_pool = nullptr;
    std::unique_ptr<IChannelReader> m_reader;

    mutable CriticalSection m_lock;  // the cycle
    mutable CriticalSection m_setLock;
    std::vector<Entry> m_set;  // sorted, no duplicates
    std::atomic<ULONG> m_applied{0};
    std::atomic<bool> m_refresh{true};  // the refresh event; the first cycle sends its list

    mutable CriticalSection m_pendingLock;
    std::vector<Entry> m_pendingAdd;
    std::vector<Entry> m_pendingRemove;
    bool m_touched = false;  // AddTag or RemoveTag since the last cycle
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_timerRunning{false};
    DWORD m_timer = 0;
    std::atomic<DWORD> m_rate{kMinimumRate};
};
