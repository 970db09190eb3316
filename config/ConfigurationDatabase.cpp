// ConfigurationDatabase: one server start's configuration: the definition tables and the tree.
#include "config/ConfigurationDatabase.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "platform/com/task_allocator.h"

namespace {

// Holds the definition tables and the address space of one configuration and guards its own state
// with m_lock. CreateAndLoad makes the object, sets the counters and the sink, and calls Load,
// which fills the definitions and then the tree through OpenFromPath. Load reports a failed file
// as S_FALSE and keeps the real error for GetLoadResult, so callers must not rely on FAILED alone.
// The getters take the lock and hand out copies or references that stay usable after it is
// released.
template <class Map, class Out>
HRESULT LookUpDefinition(const Map& map, LONG id, Out& out) {
    const auto found = map.find(id);
    if (found == map.end()) return E_FAIL;
    out = found->second;
    return S_OK;
}

}  // namespace

ConfigurationDatabase::ConfigurationDatabase() = default;

// The space is made here once, because OpenFromPath dereferences m_space without a check.
HRESULT ConfigurationDatabase::FinalConstruct() {
    return COPCAddressSpace::Create(m_space);
}

HRESULT ConfigurationDatabase::Create(ComPtr<ConfigurationDatabase>& out) {
    return NoteIfOutOfMemory(CreateComObject(out));
}

// The marker interface identifies the class. The cast is valid only as long as no other class
// answers to that interface.
ComPtr<ConfigurationDatabase> ConfigurationDatabase::From(IUnknown* unknown) {
    ComPtr<IConfigurationDatabaseObject> marker;
    if (!unknown ||
        FAILED(unknown->QueryInterface(IID_PPV_ARGS(marker.ReleaseAndGetAddressOf())))) {
        return nullptr;
    }
    return static_cast<ConfigurationDatabase*>(marker.Get());
}

HRESULT CreateConfigurationDatabase(IConfigurationDatabase** database) {
    if (!database) return E_POINTER;
    *database = nullptr;
    ComPtr<ConfigurationDatabase> made;
    const HRESULT hr = ConfigurationDatabase::Create(made);
    // On failure the caller's pointer stays null; on success Detach passes the reference to the
    // caller, who must release it.
    if (FAILED(hr)) return hr;
    *database = made.Detach();
    return S_OK;
}

HRESULT ConfigurationDatabase::CreateAndLoad(std::u16string_view path, bool createCounters,
                                             bool showCounters, ComPtr<ConfigurationDatabase>& out,
                                             IConfigurationMessageSink* sink) {
    ComPtr<ConfigurationDatabase> database;
    HRESULT hr = Create(database);
    if (FAILED(hr)) return hr;
    database->SetCounterSettings(createCounters ? 1 : 0, showCounters ? 1 : 0);
    database->SetMessageSink(sink);
    hr = GuardOutOfMemory([&] {
        // A string_view need not end in a null character, but Load takes a C string. The copy can
        // throw, so it is made inside the guard.
        const std::u16string text(path);
        return database->Load(text.c_str(), 0);
    });
    // Done before the result is checked, so the database does not keep the caller's sink on either
    // path.
    database->SetMessageSink(nullptr);
    if (FAILED(hr)) return hr;
    out = std::move(database);
    // Returns hr and not S_OK: when the file failed to load, Load gave S_FALSE, and the caller
    // receives that together with the database.
    return hr;
}

HRESULT ConfigurationDatabase::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = CLSID_ConfigurationDatabase;
    return S_OK;
}

HRESULT ConfigurationDatabase::IsDirty() {
    // In COM, S_FALSE here means unchanged since the last save.
    return S_FALSE;
}

HRESULT ConfigurationDatabase::Load(LPCOLESTR fileName, DWORD mode) {
    CWriteLock lock(m_lock);
    HRESULT result = S_OK;
    // The lambda always returns S_OK, so guarded fails only when a std::bad_alloc was caught;
    // ordinary load errors travel in result.
    const HRESULT guarded = GuardOutOfMemory([&] {
        m_path = fileName ? fileName : u"";
        LoadReporter reporter(m_sink);
        result = OpenFromPath(m_path, reporter);
        return S_OK;
    });
    // With a missing parent, guarded is S_OK and result is E_INVALIDARG, so E_INVALIDARG is stored
    // and Load returns S_FALSE.
    m_loadResult = FAILED(guarded) ? guarded : result;
    m_mode = mode;
    // Set after a failed load as well, so GetCurFile still returns the path that was tried.
    m_openState = 1;
    return FAILED(m_loadResult) ? S_FALSE : S_OK;
}

// Definitions first, so that the tree's items and devices find what they refer to. Every table
// comes from the same file, scanned once for all of them.
HRESULT ConfigurationDatabase::OpenFromPath(const std::u16string& path, LoadReporter& reporter) {
    SectionIndex sections;
    HRESULT hr = LoadDefinitionTables(m_definitions, path, sections, reporter);
    if (FAILED(hr)) return hr;
    return m_loader.Load(*m_space, path, sections, m_definitions, reporter);
}

HRESULT ConfigurationDatabase::Save(LPCOLESTR, BOOL) {
    return E_NOTIMPL;
}

HRESULT ConfigurationDatabase::SaveCompleted(LPCOLESTR) {
    return E_NOTIMPL;
}

HRESULT ConfigurationDatabase::GetCurFile(LPOLESTR* fileName) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    CReadLock lock(m_lock);
    if (m_openState == 0) return E_FAIL;
    // One extra character for the terminator: a path of 10 two-byte characters takes 22 bytes. The
    // caller frees the block with CoTaskMemFree.
    const size_t bytes = (m_path.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    std::copy(m_path.begin(), m_path.end(), copy);
    copy[m_path.size()] = 0;
    *fileName = copy;
    return S_OK;
}

void ConfigurationDatabase::SetMessageSink(IConfigurationMessageSink* sink) {
    CWriteLock lock(m_lock);
    m_sink = sink;
}

HRESULT ConfigurationDatabase::SetCounterSettings(DWORD createCounters, DWORD showCounters) {
    CWriteLock lock(m_lock);
    m_createCounters = createCounters != 0;
    m_showCounters = showCounters != 0;
    return S_OK;
}

bool ConfigurationDatabase::GetCreateCounters() const {
    CReadLock lock(m_lock);
    return m_createCounters;
}

bool ConfigurationDatabase::GetShowCounters() const {
    CReadLock lock(m_lock);
    return m_showCounters;
}

DWORD ConfigurationDatabase::GetOpenState() const {
    CReadLock lock(m_lock);
    return m_openState;
}

HRESULT ConfigurationDatabase::GetLoadResult() const {
    CReadLock lock(m_lock);
    return m_loadResult;
}

DWORD ConfigurationDatabase::GetMode() const {
    CReadLock lock(m_lock);
    return m_mode;
}

// An unknown identifier gives E_FAIL and leaves out unchanged, as in the four lookups that follow.
HRESULT ConfigurationDatabase::GetConversion(LONG id, ComPtr<COPCConversion>& out) const {
    CReadLock lock(m_lock);
    return LookUpDefinition(m_definitions.conversions, id, out);
}

HRESULT ConfigurationDatabase::GetSimulationSignal(LONG id, ComPtr<COPCSignalHolder>& out) const {
    CReadLock lock(m_lock);
    return LookUpDefinition(m_definitions.signals, id, out);
}

HRESULT ConfigurationDatabase::GetDigitalAlarmDefinition(
    LONG id, ComPtr<DigitalAlarmDefinition>& out) const {
    CReadLock lock(m_lock);
    return LookUpDefinition(m_definitions.digitalAlarms, id, out);
}

HRESULT ConfigurationDatabase::GetLimitAlarmDefinition(LONG id,
                                                       ComPtr<LimitAlarmDefinition>& out) const {
    CReadLock lock(m_lock);
    return LookUpDefinition(m_definitions.limitAlarms, id, out);
}

HRESULT ConfigurationDatabase::GetDeviceParameterSet(
    LONG id, std::shared_ptr<const DeviceParameterSet>& out) const {
    CReadLock lock(m_lock);
    return LookUpDefinition(m_definitions.parameterSets, id, out);
}

// Returns the tables by value, so the caller can go through them without holding the lock.
DefinitionTables ConfigurationDatabase::GetDefinitions() const {
    CReadLock lock(m_lock);
    return m_definitions;
}

ComPtr<COPCAddressSpace> ConfigurationDatabase::GetAddressSpace() const {
    CReadLock lock(m_lock);
    return m_space;
}

std::vector<std::pair<LONG, ComPtr<COPCMemoryNode>>> ConfigurationDatabase::GetTreeNodes(
    TreeTable table) const {
    CReadLock lock(m_lock);
    std::vector<std::pair<LONG, ComPtr<COPCMemoryNode>>> nodes;
    m_loader.ForEach(
        table, [&](LONG id, const ComPtr<COPCMemoryNode>& node) { nodes.emplace_back(id, node); });
    // The map has no fixed order; sorting by its unique identifiers gives the same sequence on
    // each call.
    std::sort(nodes.begin(), nodes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return nodes;
}
