// ServerCounters: the diagnostic counters as the "__Counters" leaves read them: the call counters
// of the server module's store and the counters computed when read (IDs 161 to 232).
#pragma once

#include "common/locks.h"
#include "engine/RefCounted.h"
#include "platform/win32/types.h"

// clang-format off
constexpr DWORD COUNTER_FIRST_COMPUTED     = 161;
constexpr DWORD COUNTER_LAST_COMPUTED      = 232;
constexpr DWORD COUNTER_CLEAR_COUNTERS     = 233;  // "_ClearCounters"
constexpr DWORD COUNTER_CLEARED_DATE_TIME  = 234;  // "_CountersClearedDateTime"
constexpr DWORD COUNTER_LAST_ID            = 234;
// clang-format on

// The call-counter store of the server module (1000 counters and the clearing time); the scanner
// adapts the module's counter methods to it.
class ICallCounterStore {
  public:
    virtual HRESULT GetStoredCounter(DWORD id, DWORD* value) = 0;
    virtual HRESULT ClearAllCounters() = 0;
    virtual HRESULT ClearCounters(DWORD first, DWORD count) = 0;
    virtual HRESULT GetCountersClearedTime(DATE* date) = 0;

  protected:
    ~ICallCounterStore() = default;
};

// The counter leaves hold this object, and may outlive the server start whose store it reads: a
// start attaches the store, its stop detaches it. Without a store the call counters read 0 and
// clearing fails with E_FAIL. The computed counters come from ComputedCounters.
//
// Lock: m_lock guards the store pointer and is held while the store is asked, so Detach waits
// for a read under way.
class ServerCounters : public RefCounted {
  public:
    ServerCounters() = default;
    static HRESULT Create(ComPtr<ServerCounters>& out);

    void Attach(ICallCounterStore* store);
    void Detach();

    // IDs 161 to 232 computed, any other ID up to 234 from the store; E_INVALIDARG above 234.
    HRESULT GetCounter(DWORD id, DWORD* value);
    HRESULT ClearAllCounters();
    HRESULT ClearCounters(DWORD first, DWORD count);
    HRESULT GetCountersClearedTime(DATE* date);

  protected:
    ~ServerCounters() override = default;

  private:
    CriticalSection m_lock;
    ICallCounterStore* m_store = nullptr;
};
