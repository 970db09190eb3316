// ConditionState: one condition's state record as GetConditionState hands it out, freed with
// everything it points to when it goes.
#pragma once

#include <string>
#include <vector>

#include "platform/opc/opcae.h"

// The call's name for a failure line, with a hint when the condition is unknown.
std::string GetConditionStateCall(HRESULT hr);

class ConditionState {
  public:
    ConditionState() = default;
    ~ConditionState();
    ConditionState(const ConditionState&) = delete;
    ConditionState& operator=(const ConditionState&) = delete;

    // GetConditionState of (source, condition) with the attribute IDs in their order;
    // E_INVALIDARG when the source has no such condition.
    HRESULT Get(IOPCEventServer* server, const std::string& source, const std::string& condition,
                const std::vector<DWORD>& attributes);
    // Valid after a Get that succeeded.
    const OPCCONDITIONSTATE& Record() const { return *m_state; }

  private:
    OPCCONDITIONSTATE* m_state = nullptr;
};
