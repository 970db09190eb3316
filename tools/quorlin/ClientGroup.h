// ClientGroup: one private group of the client on a DA server object, with the items the
// command added and, while advised, a data-callback sink; removed from the server when it goes.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/opc/opcda.h"

// One item as AddItems answered it.
struct GroupItem {
    std::string id;
    HRESULT error = S_OK;  // of AddItems; server, canonical and rights hold only when it succeeded
    OPCHANDLE server = 0;
    VARTYPE canonical = VT_EMPTY;
    OPCHANDLE client = 0;
    DWORD rights = 0;  // OPC_READABLE, OPC_WRITEABLE
};

// Used from the command's thread only; callbacks reach the sink, not this object.
class ClientGroup {
  public:
    struct Settings {
        bool active = false;
        DWORD rate = 0;  // 0: the server's default
        float deadband = 0.0f;
    };

    ClientGroup() = default;
    ~ClientGroup();
    ClientGroup(const ClientGroup&) = delete;
    ClientGroup& operator=(const ClientGroup&) = delete;

    // AddGroup with a name of the server's choosing. OPC_S_UNSUPPORTEDRATE tells that the rate
    // was revised (RevisedRate()).
    HRESULT Create(IOPCServer* server, const Settings& settings);
    // AddItems of every ID, in the group's active state, with the client handles given (one per
    // ID) or else each item's index in Items(). The call's result: S_FALSE when some item
    // failed, each with its error in Items().
    HRESULT AddItems(const std::vector<std::string>& ids,
                     const std::vector<OPCHANDLE>& clients = {});
    // Takes the items of these client handles out of Items(), and RemoveItems of those that
    // the server accepted.
    HRESULT RemoveItems(const std::vector<OPCHANDLE>& clients);
    // Advises sink to the group's IOPCDataCallback connection point (until this goes).
    HRESULT Advise(IUnknown* sink);

    const std::vector<GroupItem>& Items() const { return m_items; }
    // Indices of the items that AddItems accepted.
    std::vector<size_t> AddedItems() const;
    DWORD RevisedRate() const { return m_revisedRate; }

    // One of the group's interfaces.
    template <class I>
    HRESULT Get(ComPtr<I>& out) const {
        return m_itemMgt.As(out);
    }

  private:
    ComPtr<IOPCServer> m_server;
    ComPtr<IOPCItemMgt> m_itemMgt;
    OPCHANDLE m_serverHandle = 0;
    DWORD m_revisedRate = 0;
    bool m_active = false;
    std::vector<GroupItem> m_items;
    ComPtr<IConnectionPoint> m_connectionPoint;
    DWORD m_cookie = 0;
};
