// The data callback sink.
#include "tools/quorlin/DataCallbackSink.h"

#include <new>

// Turns the server's data callbacks into calls of two handlers. Data changes and read completions
// bring the same parallel arrays and share DeliverData; write completions take a similar path of
// their own. The group handle and the master codes are dropped, so a handler sees just the
// transaction and each item's own result.
HRESULT DataCallbackSink::OnDataChange(DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                       OPCHANDLE* phClientItems, VARIANT* pvValues,
                                       WORD* pwQualities, FILETIME* pftTimeStamps,
                                       HRESULT* pErrors) {
    return DeliverData(dwTransid, dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps,
                       pErrors);
}

HRESULT DataCallbackSink::OnReadComplete(DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT,
                                         DWORD dwCount, OPCHANDLE* phClientItems, VARIANT* pvValues,
                                         WORD* pwQualities, FILETIME* pftTimeStamps,
                                         HRESULT* pErrors) {
    return DeliverData(dwTransid, dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps,
                       pErrors);
}

HRESULT DataCallbackSink::OnWriteComplete(DWORD dwTransid, OPCHANDLE, HRESULT, DWORD dwCount,
                                          OPCHANDLE* pClienthandles, HRESULT* pErrors) {
    // Null arrays are accepted with a count of 0; the handler then gets an empty list.
    if (dwCount && (!pClienthandles || !pErrors)) return E_INVALIDARG;
    if (!m_onWrite) return S_OK;
    try {
        std::vector<WriteResult> results;
        for (DWORD i = 0; i < dwCount; ++i) results.push_back({pClienthandles[i], pErrors[i]});
        m_onWrite(dwTransid, results);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // Exceptions of the handler end here too, as none may cross a COM call.
        return E_FAIL;
    }
    return S_OK;
}

// Neither handler hears of a cancellation.
HRESULT DataCallbackSink::OnCancelComplete(DWORD, OPCHANDLE) {
    return S_OK;
}

HRESULT DataCallbackSink::DeliverData(DWORD transaction, DWORD count, const OPCHANDLE* clients,
                                      const VARIANT* values, const WORD* qualities,
                                      const FILETIME* times, const HRESULT* errors) {
    if (count && (!clients || !values || !qualities || !times || !errors)) return E_INVALIDARG;
    if (!m_onData) return S_OK;
    // The arrays are the server's: everything is copied before the handler runs.
    try {
        std::vector<ItemUpdate> items;
        items.reserve(count);
        for (DWORD i = 0; i < count; ++i) {
            // Index i ties the five arrays together: with count 2, the second item takes element 1
            // of each. An item with a failed error is passed on as well, so the handler must look
            // at the error before it uses the value.
            items.push_back({clients[i], CVariant(values[i]), qualities[i], times[i], errors[i]});
        }
        m_onData(transaction, items);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}
