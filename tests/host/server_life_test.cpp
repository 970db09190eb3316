// Server life through the class-object table: instance start and stop, held flags, idle shutdown.
#include <gtest/gtest.h>

#include "host/ServerRegistry.h"
#include "tests/host/server_fixture.h"

namespace {

// Creates and releases server objects through COM while the server runs on its own thread, and
// watches when the instance starts, when it stops and when the process ends. The fixture starts
// the server before each test and afterwards moves the manual clock until it ends, so a test must
// give back its objects, locks and held flags. Starts are compared as differences, because the
// start count is static and carries over between tests. A module pointer that a test keeps lets it
// read the state after the instance has stopped, but does not keep the instance running.
TEST_F(ServerProcessTest, DaAndAeObjectsStartOneInstanceAndReleasingBothStopsIt) {
    const LONG startsBefore = ServerModule::StartCount();
    ComPtr<IServerObject> da, ae;
    ASSERT_EQ(Create(CLSID_QuorvexDA, da), S_OK);
    ASSERT_EQ(Create(CLSID_QuorvexAE, ae), S_OK);
    EXPECT_EQ(ServerModule::StartCount(), startsBefore + 1);
    ComPtr<IServerModule> module = ModuleOf(da);
    EXPECT_EQ(ModuleOf(ae).Get(), module.Get());
    EXPECT_EQ(StateOf(module), kServerStateRunning);

    da.Reset();
    EXPECT_EQ(StateOf(module), kServerStateRunning);
    ae.Reset();
    EXPECT_EQ(StateOf(module), kServerStateStopped);
    ServerModule* none = nullptr;
    EXPECT_EQ(ServerRegistry::Instance().GetModule(0, &none), E_FAIL);
}

TEST_F(ServerProcessTest, TheNextAcquisitionMakesAFreshInstanceThatReadsTheSettingsAgain) {
    // Written before the object is created, because the settings are read when an instance starts.
    RegistrySandbox::SetNumber(u"MaxTags", 10);
    ComPtr<IServerObject> first;
    ASSERT_EQ(Create(CLSID_QuorvexDA, first), S_OK);
    ComPtr<IServerModule> firstModule = ModuleOf(first);
    DWORD maxTags = 0;
    firstModule->GetMaxTags(&maxTags);
    EXPECT_EQ(maxTags, 10u);
    // Stops the first instance. firstModule still holds its memory, so the second instance cannot
    // get the same address and the pointers can be compared.
    first.Reset();

    RegistrySandbox::Delete(u"MaxTags");
    RegistrySandbox::SetNumber(u"ScanRate", 7);
    const LONG startsBefore = ServerModule::StartCount();
    ComPtr<IServerObject> second;
    ASSERT_EQ(Create(CLSID_QuorvexDA, second), S_OK);
    ComPtr<IServerModule> secondModule = ModuleOf(second);
    EXPECT_NE(secondModule.Get(), firstModule.Get());
    EXPECT_EQ(ServerModule::StartCount(), startsBefore + 1);
    DWORD scanRate = 0;
    secondModule->GetMaxTags(&maxTags);
    secondModule->GetScanRate(&scanRate);
    EXPECT_EQ(maxTags, 2147483647u);  // removed: back to the default
    EXPECT_EQ(scanRate, 7u);
}

TEST_F(ServerProcessTest, TheDataAccessHeldFlagKeepsTheInstanceAndTheProcessAlive) {
    const LONG startsBefore = ServerModule::StartCount();
    ComPtr<IServerManager> manager;
    ASSERT_EQ(Create(CLSID_QuorvexManager, manager), S_OK);
    ComPtr<IServerModule> none;
    // Asking for the server does not start one; with no instance running the call fails.
    EXPECT_EQ(manager->GetServer(none.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_EQ(manager->put_DataAccessHeld(FALSE), S_OK);  // already false: nothing happens
    EXPECT_EQ(ServerModule::StartCount(), startsBefore);
    EXPECT_EQ(manager->put_DataAccessHeld(TRUE), S_OK);
    EXPECT_EQ(manager->put_DataAccessHeld(TRUE), S_OK);  // already true: no second hold
    EXPECT_EQ(ServerModule::StartCount(), startsBefore + 1);
    ComPtr<IServerComponent> component;
    EXPECT_EQ(manager->GetDataAccess(component.ReleaseAndGetAddressOf()), S_OK);
    component.Reset();
    // From here on the flag alone keeps the instance, as neither the manager nor a component is
    // held any more.
    manager.Reset();

    EXPECT_TRUE(StaysAlive(3 * ExeModule::kDefaultShutdownTimeoutMs));
    ServerModule* held = nullptr;
    ASSERT_EQ(ServerRegistry::Instance().GetModule(0, &held), S_OK);
    // GetModule has already added a reference, and Adopt takes it over without adding another.
    ComPtr<IServerModule> module = ComPtr<IServerModule>::Adopt(held);
    EXPECT_EQ(StateOf(module), kServerStateRunning);

    ASSERT_EQ(Create(CLSID_QuorvexManager, manager), S_OK);  // the same singleton
    LONG flag = FALSE;
    EXPECT_EQ(manager->get_DataAccessHeld(&flag), S_OK);
    EXPECT_EQ(flag, TRUE);
    // Had the second TRUE above taken a hold of its own, this single FALSE would leave the
    // instance running.
    EXPECT_EQ(manager->put_DataAccessHeld(FALSE), S_OK);  // one release stops the instance
    EXPECT_EQ(StateOf(module), kServerStateStopped);
    EXPECT_EQ(manager->GetDataAccess(component.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(ServerProcessTest, TheProcessEndsAfterTheShutdownTimeOutAndThePause) {
    ComPtr<IServerObject> da;
    ASSERT_EQ(Create(CLSID_QuorvexDA, da), S_OK);
    // Twice the time-out passes with an object alive, which shows that the idle time does not
    // count while something is held.
    EXPECT_TRUE(StaysAlive(2 * ExeModule::kDefaultShutdownTimeoutMs));
    da.Reset();
    const ULONGLONG releasedAt = clock.TickCount();
    const ULONGLONG idle = AdvanceUntilSuspended(60000);
    EXPECT_GE(idle, ExeModule::kDefaultShutdownTimeoutMs);
    // The clock moves in steps of 50 ms, so 200 allows the monitor four steps to notice.
    EXPECT_LE(idle, ExeModule::kDefaultShutdownTimeoutMs + 200);
    ASSERT_TRUE(WaitUntil([&] { return finished.load(); }));
    // The pause after the loop is a Sleep, which moves the manual clock by itself.
    EXPECT_EQ(exitTick - releasedAt, idle + ExeModule::kDefaultPauseAfterLoopMs);
    // This result means that the class objects were revoked, not just suspended as at the start of
    // the shutdown.
    EXPECT_EQ(ClassObjectState(CLSID_QuorvexDA), REGDB_E_CLASSNOTREG);
}

TEST_F(ServerProcessTest, ACreationInsideTheIdleWindowKeepsTheProcessAlive) {
    ComPtr<IServerObject> da;
    ASSERT_EQ(Create(CLSID_QuorvexDA, da), S_OK);
    da.Reset();
    for (int i = 0; i < 60; ++i) AdvanceStep();  // 3 s of the 5 s idle window
    // Comes with 2 s of the window left and must end the countdown, not merely delay it.
    ASSERT_EQ(Create(CLSID_QuorvexAE, da), S_OK);
    EXPECT_TRUE(StaysAlive(3 * ExeModule::kDefaultShutdownTimeoutMs));
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_QuorvexDA, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);  // a client lock counts like an object
    // Leaves the client lock and the factory pointer, with no server object alive.
    da.Reset();
    EXPECT_TRUE(StaysAlive(2 * ExeModule::kDefaultShutdownTimeoutMs));
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    // The idle time counts from the unlock, so a full time-out must pass again.
    const ULONGLONG idle = AdvanceUntilSuspended(60000);
    EXPECT_GE(idle, ExeModule::kDefaultShutdownTimeoutMs);
}

TEST_F(ServerProcessTest, FactoriesRefuseAggregationAndTheManagerIsASingleton) {
    ComPtr<IServerManager> a, b;
    ASSERT_EQ(Create(CLSID_QuorvexManager, a), S_OK);
    ASSERT_EQ(Create(CLSID_QuorvexManager, b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    // A value other than 0, so the check below shows that the call has written it.
    UINT count = 7;
    EXPECT_EQ(a->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_NOTIMPL);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(a.As(dispatch), S_OK);
    for (REFCLSID clsid : {CLSID_QuorvexDA, CLSID_QuorvexAE, CLSID_QuorvexManager}) {
        IUnknown* object = nullptr;
        // COM lets an aggregated object be asked for IUnknown only, so the refusal here is about
        // the outer object and not the interface.
        EXPECT_EQ(CoCreateInstance(clsid, a.Get(), CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
    }
}

}  // namespace
