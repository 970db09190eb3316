// COPCInternalServerObject: the server object through which the server's own components open
// groups, as a client would (background polling, the alarm monitors).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/RefCounted.h"
#include "engine/tags/IInternalGroupHost.h"
#include "opcda/COPCInternalServer.h"

// One per server start, made by the data-access component when the start hands it the
// configuration database and released when the stop takes it back. Its groups are ordinary
// groups, with the rate rules and update machinery of a client's; the background poller reaches
// them through IInternalGroupHost, where a group is named by its server handle. The object holds
// its module, so it must be released at the stop (the component does).
//
// Locks: those of COPCInternalServer.
class COPCInternalServerObject : public RefCounted,
                                 public COPCInternalServer,
                                 public IInternalGroupHost {
  public:
    static HRESULT Create(IServerModule* module, DataAccessComponent* component,
                          ComPtr<COPCInternalServerObject>& out);

    // --- IInternalGroupHost ---
    // Active, the given rate, client handle 0, time bias 0, percent deadband 0.0, locale 0x0800;
    // the group's items count as background clients of their tags.
    HRESULT AddGroup(std::u16string_view name, DWORD rate, DWORD* group) override;
    HRESULT AddItems(DWORD group, const std::vector<std::u16string>& itemIds,
                     std::vector<HRESULT>& errors) override;
    void RemoveGroup(DWORD group) override;
    using COPCInternalServer::RemoveGroup;

  private:
    COPCInternalServerObject() = default;
    ~COPCInternalServerObject() override = default;
};
