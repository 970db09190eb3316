// The status record of a GetStatus call (OPCSERVERSTATUS, OPCEVENTSERVERSTATUS): allocated with
// the task allocator for the client to free, zeroed, then filled.
#pragma once

#include <cstring>

#include "platform/com/task_allocator.h"

namespace opc {

// fill(Status&) fills the record; when it fails, the vendor text it may have set and the record
// are freed and *out stays null. E_INVALIDARG for a null out.
template <class Status, class Fill>
HRESULT NewStatusRecord(Status** out, Fill fill) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto* status = static_cast<Status*>(CoTaskMemAlloc(sizeof(Status)));
    if (!status) return E_OUTOFMEMORY;
    std::memset(status, 0, sizeof *status);
    const HRESULT hr = fill(*status);
    if (FAILED(hr)) {
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return hr;
    }
    *out = status;
    return S_OK;
}

}  // namespace opc
