// COPCEnumItem: the item attributes of a group, handed out with the COM task allocator.
#include "opcda/COPCEnumItem.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "host/IServerModule.h"
#include "opcda/TaskArray.h"
#include "opcda/call_counters.h"
#include "platform/oleaut/safearray.h"

namespace {

// Hands out the item attributes of a group in batches, from a snapshot. Create copies the
// attributes of each item into a list of entries that the enumerator and its clones share without
// changing it; each has its own position. Next turns entries into OPCITEMATTRIBUTES whose texts
// and EU ranges are separate allocations, while Skip and Reset just move the position. When an
// allocation fails, FillAttributes reports it and Next clears the batch built so far.
LPWSTR CopyText(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

// The EU range of an analog item: an array of two doubles, low then high.
HRESULT MakeEUInfo(double low, double high, VARIANT* out) {
    SAFEARRAY* range = SafeArrayCreateVector(VT_R8, 0, 2);
    if (!range) return E_OUTOFMEMORY;
    double* data = nullptr;
    SafeArrayAccessData(range, reinterpret_cast<void**>(&data));
    data[0] = low;
    data[1] = high;
    SafeArrayUnaccessData(range);
    // From here the VARIANT owns the array, so VariantClear in ClearAttributes destroys it too.
    out->vt = VT_ARRAY | VT_R8;
    out->parray = range;
    return S_OK;
}

void ClearAttributes(OPCITEMATTRIBUTES& attributes) {
    // CoTaskMemFree accepts null, so an entry with only one of its two texts copied can be cleared
    // as well.
    CoTaskMemFree(attributes.szAccessPath);
    CoTaskMemFree(attributes.szItemID);
    VariantClear(&attributes.vEUInfo);
    attributes = OPCITEMATTRIBUTES{};
}

HRESULT FillAttributes(const COPCEnumItem::Entry& entry, OPCITEMATTRIBUTES& out) {
    out.szAccessPath = CopyText(entry.accessPath);
    out.szItemID = CopyText(entry.itemId);
    // Returning here leaves vEUInfo as it came, so ClearAttributes relies on the entry having
    // started out zeroed.
    if (!out.szAccessPath || !out.szItemID) return E_OUTOFMEMORY;
    out.bActive = entry.active;
    out.hClient = entry.client;
    out.hServer = entry.server;
    out.dwAccessRights = entry.rights;
    out.vtRequestedDataType = entry.requested;
    out.vtCanonicalDataType = entry.canonical;
    out.dwEUType = entry.analog ? OPC_ANALOG : OPC_NOENUM;
    VariantInit(&out.vEUInfo);
    // For an item that is not analog, vEUInfo stays VT_EMPTY.
    return entry.analog ? MakeEUInfo(entry.euLow, entry.euHigh, &out.vEUInfo) : S_OK;
}

}  // namespace

HRESULT COPCEnumItem::Create(IServerModule* module, const std::vector<ComPtr<COPCItem>>& items,
                             REFIID riid, void** ppv) {
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (const ComPtr<COPCItem>& item : items) {
        Entry entry{item->GetAccessPath(),
                    item->GetItemID(),
                    item->IsActive() ? TRUE : FALSE,
                    item->GetClientHandle(),
                    item->GetServerHandle(),
                    item->GetAccessRights(),
                    item->GetRequestedType(),
                    item->GetCanonicalType(),
                    item->IsAnalog(),
                    0.0,
                    0.0};
        // The 0.0 given above stands for both limits unless GetEURange sets them.
        item->GetEURange(&entry.euLow, &entry.euHigh);
        entries.push_back(std::move(entry));
    }
    auto list = std::make_shared<const std::vector<Entry>>(std::move(entries));
    return NoteIfOutOfMemory(CreateComObject<COPCEnumItem>(riid, ppv, module, list, 0));
}

COPCEnumItem::COPCEnumItem(IServerModule* module, List items, size_t position)
    : m_module(module), m_items(std::move(items)), m_position(position) {}

void COPCEnumItem::Count(DWORD counter) {
    // The module may be null here; the call then simply goes uncounted.
    if (m_module) m_module->IncrementCounter(counter);
}

HRESULT COPCEnumItem::Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) {
    Count(da_counter::EnumItemNext);
    if (!ppItemArray || !pceltFetched) return E_INVALIDARG;
    *ppItemArray = nullptr;
    *pceltFetched = 0;
    std::lock_guard guard(m_lock);
    // The min keeps the unsigned subtraction from wrapping. With 5 items and position 3, left is
    // 2; a request for 4 then gets 2 entries and S_FALSE.
    const size_t left = m_items->size() - std::min(m_position, m_items->size());
    const ULONG n = static_cast<ULONG>(std::min<size_t>(celt, left));
    // Asking for zero entries succeeds even at the end of the list; asking for more there gives
    // S_FALSE. Either way the caller's array pointer stays null.
    if (n == 0) return celt == 0 ? S_OK : S_FALSE;
    TaskArray<OPCITEMATTRIBUTES> array(n);
    if (!array) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    for (ULONG i = 0; i < n; ++i) {
        HRESULT hr = FillAttributes((*m_items)[m_position + i], array[i]);
        if (FAILED(hr)) {
            // Entry i is included because it may be partly filled.
            for (ULONG j = 0; j <= i; ++j) ClearAttributes(array[j]);
            return NoteIfOutOfMemory(hr);
        }
    }
    // The position moves only once the whole batch is filled, so after a failure the next call
    // starts at the same entry.
    m_position += n;
    *ppItemArray = array.Detach();
    *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
}

HRESULT COPCEnumItem::Skip(ULONG celt) {
    Count(da_counter::EnumItemSkip);
    std::lock_guard guard(m_lock);
    const size_t left = m_items->size() - std::min(m_position, m_items->size());
    // Skipping too far stops at the end: at position 3 of 5, Skip(4) moves to 5 and returns
    // S_FALSE.
    m_position += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
}

HRESULT COPCEnumItem::Reset() {
    Count(da_counter::EnumItemReset);
    std::lock_guard guard(m_lock);
    m_position = 0;
    return S_OK;
}

HRESULT COPCEnumItem::Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) {
    Count(da_counter::EnumItemClone);
    if (!ppEnumItemAttributes) return E_INVALIDARG;
    *ppEnumItemAttributes = nullptr;
    size_t position;
    {
        // Only the position can change, so the lock is needed just to read it; the shared list is
        // constant. The clone starts where this enumerator stood.
        std::lock_guard guard(m_lock);
        position = m_position;
    }
    return NoteIfOutOfMemory(CreateComObject<COPCEnumItem>(
        IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(ppEnumItemAttributes), m_module.Get(),
        m_items, position));
}
