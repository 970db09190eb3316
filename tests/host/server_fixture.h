// Runs the server's entry point on a thread, on the manual clock, with a private registry store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/ExeModule.h"
#include "host/IServerManager.h"
#include "host/IServerObject.h"
#include "host/ServerModule.h"
#include "host/server_guids.h"
#include "host/server_main.h"
#include "platform/com/class_objects.h"
#include "platform/win32/clock.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"

class ServerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ExeModule::Instance();  // COM for the process joins from the test's main thread
        ASSERT_EQ(ExeModule::Instance().LockCount(), 0);
        ExeModule::Instance().SetTimeouts(ExeModule::kDefaultShutdownTimeoutMs,
                                          ExeModule::kDefaultPauseAfterLoopMs);
        server = std::thread([this] {
            exitCode = QuorlinRunMain(u"");
            exitTick = clock.TickCount();
            finished = true;
        });
        ASSERT_TRUE(WaitUntil([] { return ClassObjectState(CLSID_QuorvexManager) == S_OK; }));
    }
    void TearDown() override {
        // Every test releases what it made; the idle rule then ends the server.
        for (int i = 0; i < 2000 && !finished; ++i) AdvanceStep();
        server.join();
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(ExeModule::Instance().LockCount(), 0);
    }

    // S_OK while creations are accepted, CO_E_SERVER_STOPPING while suspended,
    // REGDB_E_CLASSNOTREG once revoked.
    static HRESULT ClassObjectState(REFCLSID clsid) {
        IClassFactory* factory = nullptr;
        const HRESULT hr = CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory));
        if (factory) factory->Release();
        return hr;
    }
    template <class I>
    static HRESULT Create(REFCLSID clsid, ComPtr<I>& out) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IidOf<I>(),
                                reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    }
    static ComPtr<IServerModule> ModuleOf(const ComPtr<IServerObject>& object) {
        ComPtr<IServerModule> module;
        EXPECT_EQ(object->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        return module;
    }
    static DWORD StateOf(const ComPtr<IServerModule>& module) {
        DWORD state = 0;
        EXPECT_EQ(module->GetServerState(&state), S_OK);
        return state;
    }
    // Moves the clock by one small step and gives the monitor a moment to act on it.
    void AdvanceStep(DWORD ms = 50) {
        clock.Advance(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Advances in steps until the class objects are no longer available; how far the test
    // moved the clock (the pause after the loop moves it further by itself).
    ULONGLONG AdvanceUntilSuspended(ULONGLONG limitMs) {
        ULONGLONG advanced = 0;
        while (ClassObjectState(CLSID_QuorvexDA) == S_OK && advanced < limitMs) {
            AdvanceStep();
            advanced += 50;
        }
        return advanced;
    }
    bool StaysAlive(ULONGLONG ms) {
        for (ULONGLONG done = 0; done < ms; done += 50) AdvanceStep();
        return !finished && ClassObjectState(CLSID_QuorvexDA) == S_OK;
    }

    RegistrySandbox sandbox;
    ManualClock clock;
    ScopedClock scopedClock{clock};
    std::thread server;
    std::atomic<int> exitCode{-12345};
    std::atomic<ULONGLONG> exitTick{0};
    std::atomic<bool> finished{false};
};
