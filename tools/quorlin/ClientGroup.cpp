// A client group.
#include "tools/quorlin/ClientGroup.h"

#include <unordered_set>

#include "platform/com/task_allocator.h"
#include "platform/oleaut/locale_info.h"
#include "platform/win32/codepage.h"

// Keeps one group on a server from Create to destruction, and uses it to add items and connect a
// callback sink. Create must succeed before AddItems, Advise or Get, which go through the item
// management interface it stores. The destructor undoes the steps in reverse: first the sink, then
// the interfaces, then the group itself.
ClientGroup::~ClientGroup() {
    if (m_connectionPoint) m_connectionPoint->Unadvise(m_cookie);
    m_connectionPoint.Reset();
    m_itemMgt.Reset();
    // Our references are gone, so a plain removal suffices.
    if (m_server) m_server->RemoveGroup(m_serverHandle, FALSE);
}

HRESULT ClientGroup::Create(IOPCServer* server, const Settings& settings) {
    LONG timeBias = 0;
    FLOAT deadband = settings.deadband;
    ComPtr<IUnknown> group;
    const HRESULT hr = server->AddGroup(
        u"", settings.active, settings.rate, 0, &timeBias, &deadband, LOCALE_USER_DEFAULT,
        &m_serverHandle, &m_revisedRate, IID_IOPCItemMgt, group.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!group) return E_NOINTERFACE;
    // Set only once the group exists, so after a failed Create the destructor has nothing to
    // remove.
    m_server = server;
    m_active = settings.active;
    // The group was requested as IID_IOPCItemMgt, so the pointer already has this type and its
    // reference is handed over without another query.
    m_itemMgt.Attach(static_cast<IOPCItemMgt*>(group.Detach()));
    return hr;
}

HRESULT ClientGroup::AddItems(const std::vector<std::string>& ids,
                              const std::vector<OPCHANDLE>& clients) {
    std::vector<std::u16string> wideIds;
    for (const std::string& id : ids) wideIds.push_back(Utf8ToUtf16(id));
    std::u16string accessPath;
    std::vector<OPCITEMDEF> definitions;
    for (size_t i = 0; i < ids.size(); ++i) {
        OPCITEMDEF definition{};
        definition.szAccessPath = accessPath.data();
        definition.szItemID = wideIds[i].data();
        definition.bActive = m_active;
        definition.hClient =
            clients.empty() ? static_cast<OPCHANDLE>(m_items.size() + i) : clients.at(i);
        definition.vtRequestedDataType = VT_EMPTY;
        definitions.push_back(definition);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = m_itemMgt->AddItems(static_cast<DWORD>(definitions.size()),
                                           definitions.data(), &results, &errors);
    for (size_t i = 0; i < ids.size(); ++i) {
        GroupItem item{ids[i], FAILED(hr) ? hr : E_FAIL, 0, VT_EMPTY, definitions[i].hClient};
        if (SUCCEEDED(hr) && results && errors) {
            item.error = errors[i];
            item.server = results[i].hServer;
            item.canonical = results[i].vtCanonicalDataType;
            item.rights = results[i].dwAccessRights;
            CoTaskMemFree(results[i].pBlob);
        }
        m_items.push_back(item);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr;
}

HRESULT ClientGroup::RemoveItems(const std::vector<OPCHANDLE>& clients) {
    const std::unordered_set<OPCHANDLE> removed(clients.begin(), clients.end());
    std::vector<OPCHANDLE> handles;
    std::erase_if(m_items, [&](const GroupItem& item) {
        const bool named = removed.contains(item.client);
        if (named && SUCCEEDED(item.error)) handles.push_back(item.server);
        return named;
    });
    if (handles.empty()) return S_OK;
    HRESULT* errors = nullptr;
    const HRESULT hr =
        m_itemMgt->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors);
    CoTaskMemFree(errors);
    return hr;
}

HRESULT ClientGroup::Advise(IUnknown* sink) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = m_itemMgt.As(container);
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = point->Advise(sink, &m_cookie);
    // Kept only after a successful Advise, so the destructor calls Unadvise only with a cookie the
    // server gave out.
    if (SUCCEEDED(hr)) m_connectionPoint = point;
    return hr;
}

std::vector<size_t> ClientGroup::AddedItems() const {
    std::vector<size_t> added;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (SUCCEEDED(m_items[i].error)) added.push_back(i);
    }
    return added;
}
