// ConfigurationDatabase: one server start's configuration: the definition tables and the tree.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "config/AddressSpaceLoader.h"
#include "config/ConfigurationMessage.h"
#include "config/DefinitionTables.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "host/IConfigurationDatabase.h"
#include "platform/com/ComObject.h"
#include "platform/com/IPersistFile.h"

inline constexpr CLSID CLSID_ConfigurationDatabase =
    com::GuidOf("6C1E2B40-93A7-4F0C-9D3E-51A0C7E2B420");
inline constexpr IID IID_IConfigurationDatabaseObject =
    com::GuidOf("6C1E2B40-93A7-4F0C-9D3E-51A0C7E2B421");

// Marker: the IConfigurationDatabase the host holds is this class (ConfigurationDatabase::From).
struct IConfigurationDatabaseObject : IUnknown {
    static constexpr const IID& iid = IID_IConfigurationDatabaseObject;
    using Base = IUnknown;

  protected:
    ~IConfigurationDatabaseObject() = default;
};

// Load (IPersistFile::Load) reads the file named by the path (its extension replaced by ".txt"):
// first the five definition tables, then the thirteen tree tables into the address space this
// database owns. A failure stops the load where it is (what was loaded stays) and is reported
// as S_FALSE: the load itself never fails, and the server runs with what there is. Every
// message goes to the message sink, when one is set.
//
// Locking: m_lock (a critical section) is held by every operation; it guards the path, the
// open state, the counter settings, the definition tables and the loader's maps. The tree has
// its own lock (COPCMemoryNode::TreeLock), taken inside it.
class ConfigurationDatabase final : public ComObject<ConfigurationDatabase, IConfigurationDatabase,
                                                     IPersistFile, IConfigurationDatabaseObject>,
                                    private CountedInstance<ConfigurationDatabase> {
  public:
    ConfigurationDatabase();
    // A database with an empty address space.
    static HRESULT Create(ComPtr<ConfigurationDatabase>& out);
    // What the server start does: a new database with the two counter settings, loaded from
    // path. S_OK when everything loaded, S_FALSE when the load stopped early (or found no file);
    // E_OUTOFMEMORY when the database cannot be made.
    static HRESULT CreateAndLoad(std::u16string_view path, bool createCounters, bool showCounters,
                                 ComPtr<ConfigurationDatabase>& out,
                                 IConfigurationMessageSink* sink = nullptr);
    HRESULT FinalConstruct();
    // The database behind a reference the host holds; null for another object.
    static ComPtr<ConfigurationDatabase> From(IUnknown* unknown);

    // IConfigurationDatabase: the "CreateCounters" and "ShowCounters" settings (non-zero is
    // set), given before loading.
    HRESULT SetCounterSettings(DWORD createCounters, DWORD showCounters) override;

    // IPersistFile. IsDirty answers S_FALSE; Save and SaveCompleted E_NOTIMPL (the file is only
    // read); GetCurFile the path of the last Load (E_FAIL before one).
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCOLESTR fileName, DWORD mode) override;
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override;
    HRESULT SaveCompleted(LPCOLESTR fileName) override;
    HRESULT GetCurFile(LPOLESTR* fileName) override;

    // The sink stays the caller's and must outlive the loads it is set for (null: none).
    void SetMessageSink(IConfigurationMessageSink* sink);
    bool GetCreateCounters() const;
    bool GetShowCounters() const;

    // 0 not opened, 1 opened from a file path (whatever the outcome of the load).
    DWORD GetOpenState() const;
    // What stopped the last load: S_OK when it loaded everything, else the first error.
    HRESULT GetLoadResult() const;
    DWORD GetMode() const;

    // Lookups: S_OK and the object, or E_FAIL when no row of that identifier was loaded.
    HRESULT GetConversion(LONG id, ComPtr<COPCConversion>& out) const;
    HRESULT GetSimulationSignal(LONG id, ComPtr<COPCSignalHolder>& out) const;
    HRESULT GetDigitalAlarmDefinition(LONG id, ComPtr<DigitalAlarmDefinition>& out) const;
    HRESULT GetLimitAlarmDefinition(LONG id, ComPtr<LimitAlarmDefinition>& out) const;
    HRESULT GetDeviceParameterSet(LONG id, std::shared_ptr<const DeviceParameterSet>& out) const;
    // A copy of all five maps (the alarm side makes a monitor per definition; tools print them).
    DefinitionTables GetDefinitions() const;

    // The tree of this start.
    ComPtr<COPCAddressSpace> GetAddressSpace() const;
    // The nodes built for the rows of one tree table, by identifier.
    std::vector<std::pair<LONG, ComPtr<COPCMemoryNode>>> GetTreeNodes(TreeTable table) const;

  private:
    HRESULT OpenFromPath(const std::u16string& path, LoadReporter& reporter);

    mutable CriticalSection m_lock;
    std::u16string m_path;
    DWORD m_mode = 0;
    DWORD m_openState = 0;
    HRESULT m_loadResult = S_OK;
    bool m_createCounters = false;
    bool m_showCounters = false;
    IConfigurationMessageSink* m_sink = nullptr;
    DefinitionTables m_definitions;
    AddressSpaceLoader m_loader;
    ComPtr<COPCAddressSpace> m_space;
};

// The factory the server start uses (host: SetConfigurationDatabaseFactory): a new, empty
// database, which the start gives its counter settings and then loads with Load(path, 0).
HRESULT CreateConfigurationDatabase(IConfigurationDatabase** database);
