// RateGroups: the feed's active groups, one per requested update rate, whose items carry the
// gateway's keys as client handles and report through one data callback sink.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tools/quorlin-ua-feed/FeedWriter.h"
#include "tools/quorlin/ClientGroup.h"

// One item to subscribe: the gateway's key and the item ID.
struct KeyedItem {
    OPCHANDLE key;
    std::string itemId;
};

// Used from the main thread only; the sink's callbacks go straight to the writer.
class RateGroups {
  public:
    // sink: the IOPCDataCallback every group is advised with.
    RateGroups(IOPCServer* server, IUnknown* sink, FeedWriter& writer);

    // Adds the items to the group of rate (made and advised on first use). The call's result,
    // the revised rate and each item's result; a key already subscribed is E_INVALIDARG.
    HRESULT Subscribe(DWORD rate, const std::vector<KeyedItem>& items, DWORD* revisedRate,
                      std::vector<HRESULT>* errors);
    // Removes the items of these keys (unknown keys are ignored) and the groups left empty; the
    // first failure of a RemoveItems call.
    HRESULT Unsubscribe(const std::vector<OPCHANDLE>& keys);

    // Where the item ID is subscribed: the sync IO of its group and its server handle.
    struct CachedItem {
        ComPtr<IOPCSyncIO> io;
        OPCHANDLE server;
    };
    std::optional<CachedItem> Find(const std::string& itemId) const;

  private:
    struct Subscribed {
        DWORD rate;
        std::string itemId;
        OPCHANDLE server;
    };

    HRESULT GroupOf(DWORD rate, ClientGroup** group);

    ComPtr<IOPCServer> m_server;
    ComPtr<IUnknown> m_sink;
    FeedWriter& m_writer;
    std::map<DWORD, std::unique_ptr<ClientGroup>> m_groups;  // by requested rate
    std::unordered_map<OPCHANDLE, Subscribed> m_keys;
    std::unordered_multimap<std::string, OPCHANDLE> m_keysOfItem;
};
