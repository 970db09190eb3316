// The fixture of the tests that use the server through a private bus: a registry store that
// chooses the sample configuration with the counters published, the bus, and the client side's
// creation of the server's classes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/server_guids.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/task_allocator.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/create_instance.h"
#include "platform/opc/opcda.h"
#include "tests/dbus/PrivateBus.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"
#include "tests/tools/quorlin/child_process.h"

// A simulated item (VT_R4, moving) and the counter of live groups in the server.
inline constexpr const char16_t* kRampItem = u"Line2.Station.Demo.Ramp";
inline constexpr const char16_t* kGroupCounter = u"__Counters.CPP_object_counters.COPCGroup";

class BusServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(m_sandbox.Path())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\n"
               "\"CreateCounters\"=dword:00000001\n\"ShowCounters\"=dword:00000001\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\Configuration]\n"
               "\"FileName\"=\"" QUORLIN_SOURCE_DIR "/examples/quorlin.txt\"\n";
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->Started());
    }

    template <class I>
    ComPtr<I> Create(REFCLSID clsid) {
        ComPtr<I> object;
        std::string problem;
        const HRESULT hr = dbus::CoCreateInstanceEx(
            clsid, CLSCTX_LOCAL_SERVER, bus->Address(), IidOf<I>(),
            reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()), &problem);
        EXPECT_EQ(hr, S_OK) << problem;
        return object;
    }

    // quorlin on the private bus, as another process.
    std::unique_ptr<e2e::ChildProcess> Quorlin(std::vector<std::string> args) {
        args.insert(args.begin(), {QUORLIN_CLIENT_PATH, "--bus", bus->Address()});
        return std::make_unique<e2e::ChildProcess>(args);
    }

    RegistrySandbox m_sandbox;
    std::unique_ptr<PrivateBus> bus;
};

// A group with items, made through IOPCServer and IOPCItemMgt.
struct TestGroup {
    ComPtr<IOPCItemMgt> items;
    OPCHANDLE serverGroup = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<VARTYPE> canonical;
};

inline TestGroup AddGroup(IOPCServer* server, DWORD rate, bool active,
                          const std::vector<std::pair<const char16_t*, VARTYPE>>& items) {
    TestGroup group;
    DWORD revised = 0;
    EXPECT_EQ(server->AddGroup(u"test", active, rate, 7, nullptr, nullptr, 0, &group.serverGroup,
                               &revised, IID_IOPCItemMgt,
                               reinterpret_cast<LPUNKNOWN*>(group.items.ReleaseAndGetAddressOf())),
              S_OK);
    if (!group.items) return group;
    std::vector<OPCITEMDEF> defs;
    for (size_t i = 0; i < items.size(); ++i) {
        OPCITEMDEF def{};
        def.szAccessPath = const_cast<LPWSTR>(u"");
        def.szItemID = const_cast<LPWSTR>(items[i].first);
        def.bActive = TRUE;
        def.hClient = static_cast<OPCHANDLE>(i);
        def.vtRequestedDataType = items[i].second;
        defs.push_back(def);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(
        group.items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors),
        S_OK);
    for (size_t i = 0; results && i < defs.size(); ++i) {
        group.handles.push_back(results[i].hServer);
        group.canonical.push_back(results[i].vtCanonicalDataType);
        CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return group;
}

// Reads one item of the group from the cache; VT_EMPTY when the read failed.
inline VARIANT ReadItem(IOPCItemMgt* items, OPCHANDLE handle) {
    VARIANT value;
    VariantInit(&value);
    ComPtr<IOPCSyncIO> io;
    items->QueryInterface(IID_PPV_ARGS(io.ReleaseAndGetAddressOf()));
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    if (io && SUCCEEDED(io->Read(OPC_DS_CACHE, 1, &handle, &states, &errors)) &&
        errors[0] == S_OK) {
        value = states[0].vDataValue;
    } else if (states) {
        VariantClear(&states[0].vDataValue);
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return value;
}

// A data callback sink in this process that counts OnDataChange calls and keeps the types.
class CountingSink : public ComObject<CountingSink, DataCallbackDefaults> {
  public:
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                         OPCHANDLE* phClientItems, VARIANT* pvValues, WORD*, FILETIME*,
                         HRESULT*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (DWORD i = 0; i < dwCount; ++i) m_types[phClientItems[i]] = pvValues[i].vt;
        ++changes;
        return S_OK;
    }

    // The type of each item's last value, by client handle.
    std::map<OPCHANDLE, VARTYPE> Types() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_types;
    }

    std::atomic<int> changes{0};

  private:
    std::mutex m_lock;
    std::map<OPCHANDLE, VARTYPE> m_types;
};

// Advises sink on the group's data callback connection point; the cookie, 0 on failure.
inline DWORD Advise(IOPCItemMgt* group, IUnknown* sink) {
    ComPtr<IConnectionPointContainer> container;
    group->QueryInterface(IID_PPV_ARGS(container.ReleaseAndGetAddressOf()));
    ComPtr<IConnectionPoint> point;
    if (container)
        container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf());
    DWORD cookie = 0;
    if (point) {
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    }
    return cookie;
}
