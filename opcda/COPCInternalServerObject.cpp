// COPCInternalServerObject: group creation for the server's own components.
#include "opcda/COPCInternalServerObject.h"

#include <new>

#include "common/out_of_memory.h"
#include "opcda/COPCGroup.h"
#include "platform/com/task_allocator.h"

namespace {

// Lets the server's own components open groups and add items by server handle, using the same
// creation path as client groups. AddGroup returns the handle that AddItems and RemoveGroup later
// take, while the base class's map keeps the group alive between calls. AddItems turns item names
// into OPC definitions and hands back one error code per item.
constexpr DWORD kInternalGroupLocale = 0x0800;  // the system default locale

void FreeResults(OPCITEMRESULT* results, HRESULT* errors, DWORD count) {
    if (results) {
        // The blobs go first because their pointers live in the results array; CoTaskMemFree
        // accepts null.
        for (DWORD i = 0; i < count; ++i) CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

}  // namespace

HRESULT COPCInternalServerObject::Create(IServerModule* module, DataAccessComponent* component,
                                         ComPtr<COPCInternalServerObject>& out) {
    out.Reset();
    ComPtr<COPCInternalServerObject> made =
        ComPtr<COPCInternalServerObject>::Adopt(new (std::nothrow) COPCInternalServerObject);
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->AttachToComponent(module, component);
    // On failure the only reference is made, so returning destroys the half-built object.
    if (FAILED(hr)) return hr;
    out = std::move(made);
    return S_OK;
}

HRESULT COPCInternalServerObject::AddGroup(std::u16string_view name, DWORD rate, DWORD* group) {
    if (!group) return E_INVALIDARG;
    *group = 0;
    ComPtr<COPCGroup> made;
    DWORD revised = 0;
    const HRESULT hr =
        CreateGroup(name, TRUE, rate, 0, 0, 0.0f, kInternalGroupLocale, made, &revised);
    if (FAILED(hr)) return hr;
    // Items copy the background setting when they are made, so it must be set before the handle is
    // out and items can be added.
    made->SetBackground(true);
    *group = made->GetServerHandle();
    return hr;
}

HRESULT COPCInternalServerObject::AddItems(DWORD group, const std::vector<std::u16string>& itemIds,
                                           std::vector<HRESULT>& errors) {
    errors.clear();
    if (itemIds.empty()) return S_OK;
    ComPtr<COPCGroup> found;
    // Compared with S_OK because an unknown handle gives S_FALSE, which a FAILED test would let
    // through.
    if (FindGroupByHandle(group, found) != S_OK) return E_INVALIDARG;
    WCHAR noAccessPath[] = u"";
    // The elements start zeroed, so the fields not set below stay zero or null; the item names are
    // borrowed from itemIds for the length of the call.
    std::vector<OPCITEMDEF> definitions(itemIds.size());
    for (size_t i = 0; i < itemIds.size(); ++i) {
        OPCITEMDEF& definition = definitions[i];
        definition.szAccessPath = noAccessPath;
        definition.szItemID = const_cast<LPWSTR>(itemIds[i].c_str());  // AddItems only reads it
        definition.bActive = TRUE;
        definition.hClient = static_cast<OPCHANDLE>(i);
        definition.vtRequestedDataType = VT_EMPTY;
    }
    const auto count = static_cast<DWORD>(definitions.size());
    OPCITEMRESULT* results = nullptr;
    HRESULT* itemErrors = nullptr;
    HRESULT hr = found->AddItems(count, definitions.data(), &results, &itemErrors);
    // The exception is caught here so that the arrays returned by AddItems are still freed below.
    try {
        if (SUCCEEDED(hr) && itemErrors) errors.assign(itemErrors, itemErrors + count);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    FreeResults(results, itemErrors, count);
    return NoteIfOutOfMemory(hr);
}

void COPCInternalServerObject::RemoveGroup(DWORD group) {
    // Forced, so remaining references give no in-use result; the result is dropped, and an unknown
    // handle has no effect.
    COPCInternalServer::RemoveGroup(group, TRUE);
}
