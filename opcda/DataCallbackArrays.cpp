// The arrays of a data callback.
#include "opcda/DataCallbackArrays.h"

// Splits a batch of item values into parallel arrays, where the same index in each one describes
// the same item, and folds the qualities and errors into the two master flags.
DataCallbackArrays::DataCallbackArrays(const std::vector<ItemValue>& values) {
    const size_t n = values.size();
    m_clients.reserve(n);
    m_values.reserve(n);
    m_qualities.reserve(n);
    m_times.reserve(n);
    m_errors.reserve(n);
    for (const ItemValue& v : values) {
        m_clients.push_back(v.client);
        m_values.push_back(static_cast<const VARIANT&>(v.value));
        m_qualities.push_back(v.quality);
        m_times.push_back(
            FILETIME{static_cast<DWORD>(v.valueTime), static_cast<DWORD>(v.valueTime >> 32)});
        m_errors.push_back(v.error);
        // Only the masked bits count, so a good value with extra status bits still passes.
        m_allGood = m_allGood && (v.quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
        m_allOk = m_allOk && v.error == S_OK;
    }
}
