// DataCallbackArrays: the per-item arrays of one IOPCDataCallback call, laid out over a batch of
// item values.
#pragma once

#include <vector>

#include "opcda/COPCItem.h"

// The values array is a view: its VARIANTs are bitwise copies of the batch's values, which keep
// ownership, so the batch must outlive the calls (callees never free their in-arguments).
// Building throws std::bad_alloc.
class DataCallbackArrays {
  public:
    explicit DataCallbackArrays(const std::vector<ItemValue>& values);

    DWORD Count() const noexcept { return static_cast<DWORD>(m_clients.size()); }
    OPCHANDLE* Clients() noexcept { return m_clients.data(); }
    VARIANT* Values() noexcept { return m_values.data(); }
    WORD* Qualities() noexcept { return m_qualities.data(); }
    FILETIME* Times() noexcept { return m_times.data(); }
    HRESULT* Errors() noexcept { return m_errors.data(); }
    // S_OK when every quality is good, else S_FALSE.
    HRESULT MasterQuality() const noexcept { return m_allGood ? S_OK : S_FALSE; }
    // S_OK when every error is S_OK, else S_FALSE.
    HRESULT MasterError() const noexcept { return m_allOk ? S_OK : S_FALSE; }

  private:
    std::vector<OPCHANDLE> m_clients;
    std::vector<VARIANT> m_values;
    std::vector<WORD> m_qualities;
    std::vector<FILETIME> m_times;
    std::vector<HRESULT> m_errors;
    bool m_allGood = true;
    bool m_allOk = true;
};
