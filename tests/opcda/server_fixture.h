// A server instance over the sample configuration, on the manual clock, with the subsystems
// plugged into the host as the program plugs them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tags/COPCScanner.h"
#include "host/TaskScheduler.h"
#include "host/server_extensions.h"
#include "opcda/COPCDataAccessComponent.h"
#include "opcda/COPCServer.h"
#include "platform/com/task_allocator.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"
#include "tests/support/registry_sandbox.h"

class DaServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterServerSubsystems();
        registry.SetText(u"FileName", Utf8ToUtf16(QUORLIN_SOURCE_DIR "/examples/quorlin.txt"),
                         REG_SZ, u"Configuration");
    }
    void TearDown() override {
        SetConfigurationDatabaseFactory({});
        SetServerScannerFactory({});
        SetComputedCounterProvider({});
        SetServerObjectCreator(kDataAccessComponent, {});
        SetServerComponentFactory(kDataAccessComponent, {});
    }

    // A client's server object; the first one starts the instance.
    static ComPtr<COPCServer> NewServer() {
        ComPtr<COPCServer> server;
        EXPECT_EQ(CreateComObject(server), S_OK);
        return server;
    }
    static ComPtr<IServerModule> ModuleOf(COPCServer* server) {
        ComPtr<IServerModule> module;
        EXPECT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        return module;
    }
    static DWORD Counter(COPCServer* server, DWORD id) {
        DWORD value = 0;
        EXPECT_EQ(ModuleOf(server)->GetCounter(id, &value), S_OK);
        return value;
    }
    static COPCDataAccessComponent* ComponentOf(COPCServer* server) {
        ComPtr<IServerComponent> component;
        EXPECT_EQ(server->GetServerComponent(component.ReleaseAndGetAddressOf()), S_OK);
        return COPCDataAccessComponent::From(component.Get());
    }
    static COPCScanner* ScannerOf(COPCServer* server) {
        ComPtr<IServerScanner> scanner;
        EXPECT_EQ(ModuleOf(server)->GetScanner(scanner.ReleaseAndGetAddressOf()), S_OK);
        return COPCScanner::FromServerScanner(scanner.Get());
    }

    // Moves the manual clock and has the instance's pools look at it at once (a pool about to
    // wait would otherwise count its wait from the moved time).
    void Advance(COPCServer* server, ULONGLONG ms) {
        clock.Advance(ms);
        for (DWORD pool : {kGeneralPool, kDataAccessPool, kAlarmEventPool}) {
            TaskScheduler* scheduler = nullptr;
            if (SUCCEEDED(ModuleOf(server)->GetScheduler(pool, &scheduler))) scheduler->Wake();
        }
    }

    RegistrySandbox registry;
    ManualClock clock;
    ScopedClock scopedClock{clock};
};
