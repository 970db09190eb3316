// COPCClassBranch: a branch built by the server itself (the counters branch), with a visibility
// value it is handed.
#pragma once

#include "engine/address_space/COPCMemoryBranch.h"

// The same branch interface as COPCMemoryBranch; counts its own instances. Browsing asks
// IsVisible (the counters branches are handed the ShowCounters setting).
class COPCClassBranch : public COPCMemoryBranch, private CountedInstance<COPCClassBranch> {
  public:
    explicit COPCClassBranch(std::u16string_view name, bool visible = true);
    static HRESULT Create(std::u16string_view name, bool visible, ComPtr<COPCClassBranch>& out);

    void SetVisible(bool visible);
    bool IsVisible() const;

  protected:
    ~COPCClassBranch() override = default;

  private:
    bool m_visible;
};
