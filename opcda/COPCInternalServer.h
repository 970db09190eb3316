// COPCInternalServer: what every server object that owns groups shares: the groups by name, the
// names generated for groups created without one, group creation, renaming and removal.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>

#include "common/locks.h"
#include "engine/address_space/GroupNameGenerator.h"
#include "host/IServerModule.h"
#include "platform/com/ComPtr.h"
#include "platform/opc/opcda.h"

class COPCGroup;
class COPCScanner;
class DataAccessComponent;

// The base of COPCServer (a client's server object) and of the internal server object through
// which the server's own components open groups. Groups keep a plain pointer back to their
// server; the server detaches every group it still holds when it goes away, so a group that a
// client keeps after releasing its server answers as a removed group.
//
// Lock: m_groupLock guards the group map and the name generator; it is not held while a group
// is set up or stopped, nor while a group's own lock is taken (a group's SetName holds its lock
// while it calls RenameGroup). A name being set up is reserved in the map, so that two
// creations never take the same name.
class COPCInternalServer {
  public:
    COPCInternalServer(const COPCInternalServer&) = delete;
    COPCInternalServer& operator=(const COPCInternalServer&) = delete;

    // What the groups use; valid while the server object lives.
    IServerModule* GetModule() const noexcept { return m_module.Get(); }
    DataAccessComponent* GetDataAccessComponent() const noexcept { return m_component; }
    COPCScanner* GetScanner() const noexcept { return m_scanner; }

    // Checks, in order: a percent deadband outside 0.0 ... 100.0 (E_INVALIDARG); an empty name
    // is replaced by a generated one, a given one must not be taken (OPC_E_DUPLICATENAME). Then
    // makes the group and sets it up in order (server, name, update rate, client handle, time
    // bias, percent deadband, locale, active state, attached flag); a failing step clears the
    // active and attached flags, marks the group removed and is the result. The group enters the
    // map; OPC_S_UNSUPPORTEDRATE instead of S_OK when the revised rate differs from the
    // requested one.
    HRESULT CreateGroup(std::u16string_view name, BOOL active, DWORD requestedRate,
                        OPCHANDLE clientGroup, LONG timeBias, FLOAT percentDeadband, DWORD lcid,
                        ComPtr<COPCGroup>& group, DWORD* revisedRate);
    // IOPCGroupStateMgt::SetName: OPC_E_DUPLICATENAME when another group has the name,
    // E_INVALIDARG for an empty one or a group this server does not hold.
    HRESULT RenameGroup(COPCGroup* group, std::u16string_view name);
    // IOPCServer::RemoveGroup: E_FAIL for a handle of no live group, E_INVALIDARG for a group of
    // another server object; else the group is stopped, marked removed and leaves the map;
    // OPC_S_INUSE with force FALSE when clients still hold it.
    HRESULT RemoveGroup(OPCHANDLE serverGroup, BOOL force);
    // S_FALSE and no group when none has the name.
    HRESULT FindGroup(std::u16string_view name, ComPtr<COPCGroup>& group);
    DWORD GetGroupCount();

    // When a group of this server last sent its client a data change (removed groups
    // included): the last update time of the status. Zero until then.
    FILETIME GetLastUpdateTime();

  protected:
    COPCInternalServer();
    // Detaches and releases every group still in the map.
    ~COPCInternalServer();
    // Takes the module and the data-access component the object uses (once, at set-up), and
    // the scanner of the module.
    HRESULT AttachToComponent(IServerModule* module, DataAccessComponent* component);
    // S_FALSE and no group when this server holds none with the handle.
    HRESULT FindGroupByHandle(OPCHANDLE serverGroup, ComPtr<COPCGroup>& group);

  private:
    // A name that is being set up maps to no group: it is taken, but not found.
    using GroupMap = std::map<std::u16string, ComPtr<COPCGroup>, std::less<>>;

    // Under the group lock: generates or checks the name and reserves it.
    HRESULT ReserveName(std::u16string_view requested, std::u16string& name);
    void ReleaseName(const std::u16string& name);
    HRESULT SetUpGroup(COPCGroup& group, const std::u16string& name, BOOL active,
                       DWORD requestedRate, OPCHANDLE clientGroup, LONG timeBias,
                       FLOAT percentDeadband, DWORD lcid, DWORD* revisedRate);
    GroupMap::iterator FindLocked(OPCHANDLE serverGroup);

    ComPtr<IServerModule> m_module;
    DataAccessComponent* m_component = nullptr;  // the module owns it
    COPCScanner* m_scanner = nullptr;            // the module owns it

    CriticalSection m_groupLock;
    GroupMap m_groups;
    GroupNameGenerator m_names;
    ULONGLONG m_removedGroupsUpdate = 0;  // the latest data change of the groups removed
};
