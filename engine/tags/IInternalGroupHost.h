// IInternalGroupHost: how the tag engine opens groups inside the server, as a client would,
// through the data-access component (background polling).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

// Implemented by the OPC DA side over its own IOPCServer::AddGroup and IOPCItemMgt::AddItems.
// From there on the groups are ordinary groups: their items request their tags and register with
// them at the group's rate.
class IInternalGroupHost {
  public:
    // Registers a group with the component under name and creates it on the server: active, the
    // given requested update rate, client handle 0, time bias 0, percent deadband 0.0, locale
    // 0x0800. group identifies it in the calls below.
    virtual HRESULT AddGroup(std::u16string_view name, DWORD rate, DWORD* group) = 0;
    // Adds the items in one call: empty access path, the item ID, active, requested data type
    // VT_EMPTY. errors gets one result per item; the call's result is AddItems'.
    virtual HRESULT AddItems(DWORD group, const std::vector<std::u16string>& itemIds,
                             std::vector<HRESULT>& errors) = 0;
    // Drops a group made by AddGroup (its items release their tags).
    virtual void RemoveGroup(DWORD group) = 0;

  protected:
    ~IInternalGroupHost() = default;
};
