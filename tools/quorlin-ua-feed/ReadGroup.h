// ReadGroup: the feed's private inactive group for synchronous reads and writes. Items are added
// on first use and kept; an inactive group polls nothing.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "tools/quorlin-ua-feed/RateGroups.h"
#include "tools/quorlin-ua-feed/json_reader.h"
#include "tools/quorlin/ClientGroup.h"

struct ReadAnswer {
    CVariant value;
    WORD quality = 0;
    FILETIME time{};
    HRESULT error = S_OK;
};

struct WriteItem {
    std::string itemId;
    json::Value value;
    std::optional<std::string> type;  // the type name; none: the item's canonical type
};

// Used from the main thread only.
class ReadGroup {
  public:
    explicit ReadGroup(IOPCServer* server) : m_server(server) {}

    // A device read goes through this group. The cache of an item that nothing polls holds
    // nothing current, so a cache read takes the subscribed items from their groups' caches and
    // reads the others from the device.
    HRESULT Read(OPCDATASOURCE source, const std::vector<std::string>& ids,
                 const RateGroups& subscribed, std::vector<ReadAnswer>* answers);
    // Each value made as its type, then one IOPCSyncIO::Write; a value that cannot be made is
    // that item's error.
    HRESULT Write(const std::vector<WriteItem>& items, std::vector<HRESULT>* errors);

  private:
    struct Known {
        OPCHANDLE server;
        VARTYPE canonical;
    };

    // AddItems of the IDs not known yet; each failure by ID (failed items are not kept).
    HRESULT Ensure(const std::vector<std::string>& ids,
                   std::unordered_map<std::string, HRESULT>* failures);

    ComPtr<IOPCServer> m_server;
    ClientGroup m_group;
    bool m_created = false;
    OPCHANDLE m_nextClient = 0;
    std::unordered_map<std::string, Known> m_known;
};
