// BackgroundPoller: keeps chosen items polled with no client asking, by opening internal groups
// on them, one per rate.
#pragma once

#include <string>
#include <vector>

#include "common/locks.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "engine/tags/IInternalGroupHost.h"

class TaskScheduler;

// Item properties that choose the items.
constexpr DWORD BACKGROUND_POLL_PROPERTY = 5006;       // not 0 (as a 16-bit integer): poll
constexpr DWORD BACKGROUND_POLL_RATE_PROPERTY = 5007;  // the rate in ms; absent or 0: default

// Held by the data-access component: Start when the component starts (with BackgroundPoll set it
// schedules one one-shot task BackgroundPollDelay ms later on the given pool), Stop when it
// stops (a task that has not run is cancelled; the groups are dropped).
//
// The walk descends only into branches whose node flags carry 0x04 (so a tree without that mark
// is never walked); of each such branch it visits the child leaves, then the child branches,
// depth first. A leaf takes part when its property 5006 is not 0; its rate is property 5007 when
// present and not 0, else BackgroundPollRate. Each rate gets one group named
// "$BackgroundPoll_%010d". If any step fails, the groups made so far are dropped and the run
// ends with that error; it is not retried.
//
// Lock: m_lock guards the scheduled task and the groups made.
class BackgroundPoller {
  public:
    struct GroupPlan {
        std::u16string name;
        DWORD rate = 0;
        std::vector<std::u16string> itemIds;
    };

    BackgroundPoller(IInternalGroupHost* host, ComPtr<COPCAddressSpace> space);
    ~BackgroundPoller();
    BackgroundPoller(const BackgroundPoller&) = delete;
    BackgroundPoller& operator=(const BackgroundPoller&) = delete;

    // backgroundPoll 0: nothing is scheduled (S_FALSE). E_OUTOFMEMORY when the task cannot be.
    HRESULT Start(TaskScheduler* pool, DWORD backgroundPoll, DWORD rate, DWORD delayMs);
    void Stop();

    // The task's work: plan, then make the groups and add their items.
    HRESULT Run();
    // The result of the run; S_FALSE before it.
    HRESULT GetResult() const;

    static std::u16string GroupName(DWORD rate);
    // The walk alone: the groups and items it would make.
    static HRESULT Plan(COPCAddressSpace& space, DWORD defaultRate, std::vector<GroupPlan>& out);

  private:
    static void TaskCallback(void* context);
    void DropGroupsLocked();

    IInternalGroupHost* const m_host;
    const ComPtr<COPCAddressSpace> m_space;
    mutable CriticalSection m_lock;
    TaskScheduler* m_pool = nullptr;
    DWORD m_task = 0;
    DWORD m_rate = 500;
    std::vector<DWORD> m_groups;
    HRESULT m_result = S_FALSE;
};
