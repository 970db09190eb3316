// Address-space browsing.
#include "tools/quorlin/AddressBrowser.h"

#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"

namespace {

// Lists and moves through a server's address space over its browse interface, which Open must have
// obtained before any other call. The position set by MoveTo, Down and Up is kept by the server,
// and List works from there: it collects all the names first, then asks for the item ID of each.
// Text is UTF-8 on the caller's side and UTF-16 towards the server.
constexpr ULONG kNamesPerCall = 64;

}  // namespace

HRESULT AddressBrowser::Open(IOPCServer* server) {
    ComPtr<IOPCServer> held(server);
    return held.As(m_browse);
}

HRESULT AddressBrowser::MoveTo(const std::string& position) {
    return m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, Utf8ToUtf16(position).c_str());
}

HRESULT AddressBrowser::Down(const std::string& branch) {
    return m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, Utf8ToUtf16(branch).c_str());
}

HRESULT AddressBrowser::Up() {
    return m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u"");
}

HRESULT AddressBrowser::List(OPCBROWSETYPE type, const std::string& filter,
                             const std::string& parentId, std::vector<BrowseEntry>* entries,
                             DWORD rights) {
    // Cleared first, so a failed call leaves the list empty rather than holding the previous
    // entries.
    entries->clear();
    ComPtr<IEnumString> names;
    HRESULT hr = m_browse->BrowseOPCItemIDs(type, Utf8ToUtf16(filter).c_str(), VT_EMPTY, rights,
                                            names.ReleaseAndGetAddressOf());
    // S_FALSE: nothing matches (a server may then hand out no enumerator at all).
    if (FAILED(hr) || !names) return hr;
    std::vector<std::u16string> found;
    hr = ReadNames(names.Get(), &found);
    if (FAILED(hr)) return hr;
    for (const std::u16string& name : found) {
        entries->push_back({Utf16ToUtf8(name), ItemIdOf(name, parentId), type == OPC_BRANCH});
    }
    return S_OK;
}

HRESULT AddressBrowser::ReadNames(IEnumString* names, std::vector<std::u16string>* out) {
    for (;;) {
        LPOLESTR batch[kNamesPerCall] = {};
        ULONG fetched = 0;
        const HRESULT hr = names->Next(kNamesPerCall, batch, &fetched);
        if (FAILED(hr)) return hr;
        for (ULONG i = 0; i < fetched && i < kNamesPerCall; ++i) {
            // The enumerator allocates each string and the caller frees it, so it is copied before
            // the free.
            out->emplace_back(batch[i] ? batch[i] : u"");
            CoTaskMemFree(batch[i]);
        }
        // A short batch comes with S_FALSE and ends the loop: 70 names arrive as 64 and then 6.
        // The test for zero stops a server that keeps answering S_OK with nothing.
        if (hr != S_OK || fetched == 0) return S_OK;
    }
}

std::string AddressBrowser::ItemIdOf(const std::u16string& name, const std::string& parentId) {
    std::u16string copy = name;
    LPWSTR itemId = nullptr;
    // When the server gives no ID, one is built from the parent: "Station" under "Line2" becomes
    // "Line2.Station", and at the root the name stands alone.
    if (SUCCEEDED(m_browse->GetItemID(copy.data(), &itemId)) && itemId) {
        std::string id = Utf16ToUtf8(itemId);
        CoTaskMemFree(itemId);
        return id;
    }
    const std::string own = Utf16ToUtf8(name);
    return parentId.empty() ? own : parentId + "." + own;
}
