// Test doubles for the group tests.
#include "tests/opcda/group_support.h"

#include <gtest/gtest.h>

#include "engine/values/COPCConversion.h"
#include "plc/DeviceSettings.h"
#include "tests/support/wait_until.h"

// Backs the group tests with in-process doubles: a module that hands out settings, counters, one
// pool and a scanner, a sink that stores the callbacks it gets, and a fixture that wires them to
// an address space with one device. A test adds leaves, makes a group through the lazily created
// server object, adds items and advises a sink, then feeds tags with Push and moves time with
// RunFor. The counters are atomic and the sink's list is behind a mutex, because pool threads can
// touch them while the test thread reads.
HRESULT FakeServerModule::AddToCounter(DWORD id, DWORD delta) {
    if (id >= counters.size()) return E_INVALIDARG;
    counters[id] += delta;
    return S_OK;
}

HRESULT FakeServerModule::GetCounter(DWORD id, DWORD* value) {
    if (id >= counters.size() || !value) return E_INVALIDARG;
    *value = counters[id];
    return S_OK;
}

HRESULT FakeServerModule::ClearAllCounters() {
    for (auto& counter : counters) counter = 0;
    return S_OK;
}

// Knows a single pool: kDataAccessPool yields daPool, any other id a null pointer and E_FAIL. The
// fixture owns the pool, so the pointer carries no ownership.
HRESULT FakeServerModule::GetScheduler(DWORD pool, TaskScheduler** scheduler) {
    if (!scheduler) return E_POINTER;
    *scheduler = pool == kDataAccessPool ? daPool : nullptr;
    return *scheduler ? S_OK : E_FAIL;
}

HRESULT FakeServerModule::GetScanner(IServerScanner** out) {
    if (!out) return E_POINTER;
    ComPtr<IServerScanner> held(scanner.Get());
    return held.CopyTo(out);
}

size_t RecordingSink::Count() {
    std::lock_guard lock(m_mutex);
    return m_calls.size();
}

// Returns a copy, which stays usable while Record grows the vector. An index past the end gives an
// empty Call: with nothing recorded, Last() asks for 0 - 1, which wraps to the largest size_t and
// ends up here too.
RecordingSink::Call RecordingSink::At(size_t index) {
    std::lock_guard lock(m_mutex);
    return index < m_calls.size() ? m_calls[index] : Call{};
}

bool RecordingSink::WaitFor(size_t n) {
    return WaitUntil([&] { return Count() >= n; });
}

// Copies everything out of the caller's arrays, which need not outlive the callback. Values,
// qualities and times may be null and then become an empty variant, 0 and 0; clients and errors
// must hold count entries.
HRESULT RecordingSink::Record(Kind kind, DWORD transid, OPCHANDLE group, HRESULT quality,
                              HRESULT error, DWORD count, OPCHANDLE* clients, VARIANT* values,
                              WORD* qualities, FILETIME* times, HRESULT* errors) {
    Call call{kind, transid, group, quality, error, {}};
    for (DWORD i = 0; i < count; ++i) {
        call.items.push_back(Item{clients[i], values ? CVariant(values[i]) : CVariant(),
                                  qualities ? qualities[i] : WORD(0),
                                  times ? FileTimeToUInt64(times[i]) : 0, errors[i]});
    }
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    // A failing answer still leaves the call on record, so refused deliveries can be counted.
    return answer;
}

HRESULT RecordingSink::OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                    HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                    VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                    HRESULT* pErrors) {
    return Record(Kind::DataChange, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount,
                  phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
}

HRESULT RecordingSink::OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                      HRESULT hrMastererror, DWORD dwCount,
                                      OPCHANDLE* phClientItems, VARIANT* pvValues,
                                      WORD* pwQualities, FILETIME* pftTimeStamps,
                                      HRESULT* pErrors) {
    return Record(Kind::ReadComplete, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount,
                  phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
}

HRESULT RecordingSink::OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                                       DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) {
    return Record(Kind::WriteComplete, dwTransid, hGroup, S_OK, hrMastererr, dwCount,
                  pClienthandles, nullptr, nullptr, nullptr, pErrors);
}

GroupFixture::GroupFixture() {
    EXPECT_TRUE(general.Start(1));
    EXPECT_TRUE(da.Start(2));
    EXPECT_EQ(COPCAddressSpace::Create(space), S_OK);
    EXPECT_EQ(COPCMemoryBranch::Create(u"Dev1", device), S_OK);
    deviceSettings = std::make_shared<DeviceSettings>();
    deviceSettings->Name = u"Dev1";
    device->SetDeviceSettings(deviceSettings);
    EXPECT_EQ(space->GetRoot()->AddBranch(device.Get()), S_OK);
    EXPECT_EQ(CreateComObject(scanner), S_OK);
    ScannerContext context{space, &general, &channels, &layer};
    EXPECT_EQ(scanner->Initialize(ServerSettings{}, context), S_OK);
    EXPECT_EQ(CreateComObject(module), S_OK);
    module->daPool = &da;
    module->scanner = scanner;
    EXPECT_EQ(CreateComObject(component, nullptr), S_OK);
}

// Takes things down from the user to the used: the server object goes while pools and scanner
// still exist, the data-access pool stops before the scanner its groups depend on, and the general
// pool, which the scanner was given, stops last.
GroupFixture::~GroupFixture() {
    m_server.reset();
    da.Stop();
    scanner->Shutdown();
    general.Stop();
}

void GroupFixture::AddWord(std::u16string_view name, DWORD rights) {
    ComPtr<COPCMemoryLeaf> leaf;
    ASSERT_EQ(COPCMemoryLeaf::Create(name, leaf), S_OK);
    leaf->SetDataTypes(VT_I2, VT_I2);
    leaf->SetAccessRights(rights);
    ASSERT_EQ(device->AddLeaf(leaf.Get()), S_OK);
}

void GroupFixture::AddAnalog(std::u16string_view name, double euLow, double euHigh) {
    ComPtr<COPCConversion> conversion;
    ASSERT_EQ(COPCConversion::Create(conversion), S_OK);
    ASSERT_EQ(conversion->SetKind(CONVERSION_LINEAR), S_OK);
    // The second pair is the raw range: with an EU range of 0 to 100, raw 819 becomes 20.0 and raw
    // 4095 becomes 100.0.
    ASSERT_EQ(conversion->SetRanges(euLow, euHigh, 0.0, 4095.0), S_OK);
    ComPtr<COPCMemoryLeaf> leaf;
    ASSERT_EQ(COPCMemoryLeaf::Create(name, leaf), S_OK);
    leaf->SetDataTypes(VT_R8, VT_I2);
    leaf->SetAccessRights(OPC_READABLE | OPC_WRITEABLE);
    leaf->SetUseConversion(true);
    leaf->SetConversion(conversion.Get());
    ASSERT_EQ(device->AddLeaf(leaf.Get()), S_OK);
}

TestServer& GroupFixture::Server() {
    if (!m_server) m_server = std::make_unique<TestServer>(module.Get(), component.Get());
    return *m_server;
}

ComPtr<COPCGroup> GroupFixture::MakeGroup(DWORD rate, BOOL active, std::u16string_view name) {
    ComPtr<COPCGroup> group;
    DWORD revised = 0;
    HRESULT hr = Server().CreateGroup(name, active, rate, 77, 0, 0.0f, 0x0800, group, &revised);
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    return group;
}

OPCHANDLE GroupFixture::AddItem(COPCGroup* group, std::u16string_view itemId, OPCHANDLE client,
                                VARTYPE vt) {
    // OPCITEMDEF needs a writable, null-terminated string; a string_view promises neither.
    std::u16string id(itemId);
    OPCITEMDEF definition{nullptr, id.data(), TRUE, client, 0, nullptr, vt, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    HRESULT hr = group->AddItems(1, &definition, &results, &errors);
    // AddItems answers S_FALSE when an item is refused, so only S_OK vouches for the handle, which
    // must be read before the array is freed. Both pointers start out null, which CoTaskMemFree
    // accepts.
    OPCHANDLE server = hr == S_OK ? results[0].hServer : 0;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return server;
}

ComPtr<RecordingSink> GroupFixture::Advise(COPCGroup* group, HRESULT answer) {
    ComPtr<RecordingSink> sink;
    EXPECT_EQ(CreateComObject(sink), S_OK);
    // Set before Advise, since a callback may arrive on a pool thread as soon as the connection
    // exists.
    sink->answer = answer;
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(group->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
    return sink;
}

void GroupFixture::Push(std::u16string_view itemId, const VARIANT& value, WORD quality,
                        HRESULT result) {
    ComPtr<COPCTag> tag;
    // A leaf without a tag gives S_FALSE and fails here, so add the item to a group before pushing
    // to it.
    ASSERT_EQ(scanner->FindTag(u"", itemId, tag), S_OK);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    tag->UpdateCache(0, now, now, quality, &value, result);
}

void GroupFixture::RunFor(DWORD ms) {
    // Read before Wake: a task that finished quickly would otherwise already be in the starting
    // count, and the wait would run out.
    const LONG before = da.CompletedCount();
    clock.Advance(ms);
    da.Wake();
    EXPECT_TRUE(WaitUntil([&] { return da.CompletedCount() > before; }));
}

CVariant Word(SHORT v) {
    return CVariant(v);
}

CVariant Real(double v) {
    return CVariant(v);
}
