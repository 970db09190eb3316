// ModuleCounterStore: the server module's call counters as the counter leaves read them.
#pragma once

#include "engine/counters/ServerCounters.h"
#include "host/IServerModule.h"

// Holds the module without a reference: the scanner that owns this store lives inside the
// module's run and detaches the store at its Shutdown.
class ModuleCounterStore final : public ICallCounterStore {
  public:
    explicit ModuleCounterStore(IServerModule* module) : m_module(module) {}
    ~ModuleCounterStore() = default;

    HRESULT GetStoredCounter(DWORD id, DWORD* value) override {
        return m_module->GetCounter(id, value);
    }
    HRESULT ClearAllCounters() override { return m_module->ClearAllCounters(); }
    HRESULT ClearCounters(DWORD first, DWORD count) override {
        return m_module->ClearCounters(first, count);
    }
    HRESULT GetCountersClearedTime(DATE* date) override {
        return m_module->GetCountersClearedTime(date);
    }

  private:
    IServerModule* const m_module;
};
