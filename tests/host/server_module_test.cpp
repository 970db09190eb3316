// A server instance's start and stop sequences with fake database and scanner, its counter store,
// the registry's instance rules and the sticky out-of-memory state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/out_of_memory.h"
#include "host/DataAccessComponent.h"
#include "host/ServerRegistry.h"
#include "host/server_extensions.h"
#include "platform/com/IPersistFile.h"
#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"

namespace {

using Log = std::vector<std::string>;

// Stands in for the configuration database and writes each call that matters into the fixture's
// log. The fake scanner and the component below share that log, so one comparison checks the order
// of steps across all three.
class FakeDatabase : public ComObject<FakeDatabase, IConfigurationDatabase, IPersistFile> {
  public:
    explicit FakeDatabase(Log* log) : m_log(log) {}
    HRESULT SetCounterSettings(DWORD create, DWORD show) override {
        m_log->push_back("db.SetCounterSettings " + std::to_string(create) + " " +
                         std::to_string(show));
        return S_OK;
    }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return S_FALSE; }
    // The path is logged as UTF-8 so that the expected entries can be plain string literals.
    HRESULT Load(LPCOLESTR path, DWORD mode) override {
        m_log->push_back("db.Load " + Utf16ToUtf8(path) + " " + std::to_string(mode));
        return S_FALSE;  // as for a file that cannot be opened: the start goes on
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

  private:
    // Not owned: it points into the fixture, so the instance must be released before the test
    // ends.
    Log* m_log;
};

// Logs the scanner's part of the start and stop, and returns from Start whatever result the test
// chose.
class FakeScanner : public ComObject<FakeScanner, IServerScanner> {
  public:
    FakeScanner(Log* log, HRESULT startResult) : m_log(log), m_startResult(startResult) {}
    // A null database means detach and is logged under its own name, so the log tells the two
    // apart.
    HRESULT AttachDatabase(IConfigurationDatabase* database) override {
        m_log->push_back(database ? "scanner.AttachDatabase" : "scanner.DetachDatabase");
        return S_OK;
    }
    // Asks the module for its state in the middle of the start. This records what a caller sees at
    // that moment and would hang if the module could not be queried while starting.
    HRESULT Start(IServerModule* module) override {
        DWORD state = 0;
        module->GetServerState(&state);
        m_log->push_back("scanner.Start state " + std::to_string(state));
        return m_startResult;
    }
    HRESULT Shutdown() override {
        m_log->push_back("scanner.Shutdown");
        return S_OK;
    }

  private:
    Log* m_log;
    HRESULT m_startResult;
};

// A data-access component that records its calls, as the OPC DA binding's will extend it.
class LoggingComponent : public DataAccessComponent {
  public:
    LoggingComponent(ServerModule* module, Log* log, HRESULT startResult)
        : DataAccessComponent(module), m_log(log), m_startResult(startResult) {}
    // With a failing result the base class is not started, so the component is left as one whose
    // start went wrong.
    HRESULT Start() override {
        m_log->push_back("da.Start");
        return FAILED(m_startResult) ? m_startResult : DataAccessComponent::Start();
    }
    HRESULT Stop() override {
        m_log->push_back("da.Stop");
        return DataAccessComponent::Stop();
    }
    // Passes the call on, because the base class keeps the database that Database() hands out.
    HRESULT AttachDatabase(IConfigurationDatabase* database) override {
        m_log->push_back(database ? "da.AttachDatabase" : "da.DetachDatabase");
        return DataAccessComponent::AttachDatabase(database);
    }

  private:
    Log* m_log;
    HRESULT m_startResult;
};

// Puts the fakes in place of the real database, scanner and data-access component and keeps what
// each component kind acquired. The alarm-and-event component has no fake, so it leaves no entries
// in the log.
class ServerModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetConfigurationDatabaseFactory([this](IConfigurationDatabase** database) {
            log.push_back("db.Create");
            return CreateComObject<FakeDatabase>(IID_IConfigurationDatabase,
                                                 reinterpret_cast<void**>(database), &log);
        });
        // scannerStartResult is read when a scanner is created, so a change applies from the next
        // instance and not to a running one.
        SetServerScannerFactory([this](IServerScanner** scanner) {
            log.push_back("scanner.Create");
            return CreateComObject<FakeScanner>(
                IID_IServerScanner, reinterpret_cast<void**>(scanner), &log, scannerStartResult);
        });
        SetServerComponentFactory(
            kDataAccessComponent, [this](ServerModule* module, IServerComponent** component) {
                return CreateComObject<LoggingComponent>(IID_IServerComponent,
                                                         reinterpret_cast<void**>(component),
                                                         module, &log, componentStartResult);
            });
    }
    // The factories capture this fixture and would point at a destroyed object if they stayed set.
    // The out-of-memory count is sticky and would make later tests see a stopped server.
    void TearDown() override {
        SetConfigurationDatabaseFactory(nullptr);
        SetServerScannerFactory(nullptr);
        SetServerComponentFactory(kDataAccessComponent, nullptr);
        ResetOutOfMemoryCount();
    }
    // The references pick the pair of pointers for the kind, so the registry writes straight into
    // the fixture's members.
    HRESULT Acquire(DWORD kind) {
        ServerModule*& module = kind == kDataAccessComponent ? daModule : aeModule;
        IServerComponent*& component = kind == kDataAccessComponent ? da : ae;
        return ServerRegistry::Instance().AcquireComponent(0, kind, &module, &component);
    }
    // Clears both pointers whatever the result. A test that looks at the module afterwards must
    // first take a reference of its own.
    HRESULT Release(DWORD kind) {
        ServerModule*& module = kind == kDataAccessComponent ? daModule : aeModule;
        IServerComponent*& component = kind == kDataAccessComponent ? da : ae;
        const HRESULT hr = ServerRegistry::Instance().ReleaseComponent(0, module, kind, component);
        module = nullptr;
        component = nullptr;
        return hr;
    }
    // GetModule gives out a reference on success, which is returned at once so that the question
    // does not keep the instance alive.
    static bool InstanceExists() {
        ServerModule* module = nullptr;
        if (FAILED(ServerRegistry::Instance().GetModule(0, &module))) return false;
        module->Release();
        return true;
    }

    RegistrySandbox sandbox;
    Log log;
    HRESULT scannerStartResult = S_OK;
    HRESULT componentStartResult = S_OK;
    ServerModule* daModule = nullptr;
    ServerModule* aeModule = nullptr;
    IServerComponent* da = nullptr;
    IServerComponent* ae = nullptr;
};

TEST_F(ServerModuleTest, StartAndStopRunTheirStepsInOrder) {
    RegistrySandbox::SetNumber(u"CreateCounters", 1);
    RegistrySandbox::SetText(u"FileName", u"/plant/line.txt", REG_SZ, u"Configuration");
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);  // S_OK: this call started the instance
    // CreateCounters was set to 1 and the other counter setting was left out, hence "1 0". The
    // fake's Load returns S_FALSE, yet the steps after it still run.
    EXPECT_EQ(log, (Log{"scanner.Create", "db.Create", "db.SetCounterSettings 1 0",
                        "db.Load /plant/line.txt 0", "scanner.AttachDatabase", "da.AttachDatabase",
                        "scanner.Start state 1", "da.Start"}));
    ASSERT_EQ(Acquire(kAlarmEventComponent), S_FALSE);  // already running
    EXPECT_EQ(daModule, aeModule);
    TaskScheduler* pool = nullptr;
    ASSERT_EQ(daModule->GetScheduler(kDataAccessPool, &pool), S_OK);
    DWORD handle = 0;
    EXPECT_TRUE(pool->Schedule([](void*) {}, nullptr, nullptr, nullptr, 0, 0, &handle));

    log.clear();
    EXPECT_EQ(Release(kDataAccessComponent), S_FALSE);  // the AE component is still in use
    // The component is stopped but keeps its database; the detach comes with the end of the whole
    // server below.
    EXPECT_EQ(log, (Log{"da.Stop"}));
    log.clear();
    // The release above cleared daModule. This extra reference keeps the module, and the pool it
    // owns, readable after the instance has stopped.
    daModule = aeModule;
    daModule->AddRef();
    // S_OK marks the release that stopped the server, as S_FALSE above marked one that did not.
    EXPECT_EQ(Release(kAlarmEventComponent), S_OK);
    // The scanner is shut down before any database is detached, so it is no longer working when
    // its data goes.
    EXPECT_EQ(log, (Log{"scanner.Shutdown", "scanner.DetachDatabase", "da.DetachDatabase"}));
    DWORD state = 0;
    daModule->GetServerState(&state);
    EXPECT_EQ(state, kServerStateStopped);
    EXPECT_EQ(pool->ScheduledCount() + pool->RunningCount(), 0);
    EXPECT_FALSE(InstanceExists());
    daModule->Release();
    daModule = nullptr;
}

TEST_F(ServerModuleTest, TheDataAccessComponentReadsItsRatesAtEachStart) {
    RegistrySandbox::SetNumber(u"MinUpdateRate", 10);
    RegistrySandbox::SetNumber(u"BackgroundPollDelay", 4000);
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    // This cast is right only because the fixture's factory makes a LoggingComponent for this
    // kind.
    auto* component = static_cast<LoggingComponent*>(da);
    EXPECT_EQ(component->MinUpdateRate(), 10u);
    // Not set in the registry, so the default is expected.
    EXPECT_EQ(component->DefaultUpdateRate(), 50u);
    EXPECT_EQ(component->BackgroundPollDelay(), 4000u);
    EXPECT_EQ(component->Module(), daModule);
    EXPECT_TRUE(component->Database());
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
}

// One way for a start to go wrong: the results the fakes return, the pool size, and what the
// acquisition should then report.
struct StartFailure {
    const char* what;
    HRESULT scannerStart;
    HRESULT componentStart;
    // 0 makes the component's pool refuse to start, as the scheduler does not accept a pool
    // without threads.
    DWORD componentThreads;
    HRESULT expected;
    bool scannerShutDown;  // the scanner had started and is undone
};

void PrintTo(const StartFailure& failure, std::ostream* os) {
    *os << failure.what;
}

class ServerStartFailureTest : public ServerModuleTest,
                               public ::testing::WithParamInterface<StartFailure> {};

// Fails one start, checks that nothing is left behind, then removes the cause and expects a normal
// start.
TEST_P(ServerStartFailureTest, AFailedStartFailsTheAcquisitionAndTheNextOneTriesAgain) {
    scannerStartResult = GetParam().scannerStart;
    componentStartResult = GetParam().componentStart;
    RegistrySandbox::SetNumber(u"ComponentNumThreads", GetParam().componentThreads);
    EXPECT_EQ(Acquire(kDataAccessComponent), GetParam().expected);
    EXPECT_EQ(da, nullptr);
    EXPECT_FALSE(InstanceExists());
    // Counts the entries instead of comparing the whole log, because the three cases stop at
    // different steps.
    EXPECT_EQ(std::count(log.begin(), log.end(), "scanner.Shutdown"),
              GetParam().scannerShutDown ? 1 : 0);

    scannerStartResult = S_OK;
    componentStartResult = S_OK;
    RegistrySandbox::SetNumber(u"ComponentNumThreads", 2);
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
}

// In the scanner case Shutdown is expected although Start itself returned the error. In the pool
// case the start fails before the scanner's turn, so there is nothing to shut down.
INSTANTIATE_TEST_SUITE_P(
    Steps, ServerStartFailureTest,
    ::testing::Values(StartFailure{"scanner", E_ACCESSDENIED, S_OK, 2, E_ACCESSDENIED, true},
                      StartFailure{"component", S_OK, E_UNEXPECTED, 2, E_UNEXPECTED, true},
                      StartFailure{"pool", S_OK, S_OK, 0, E_FAIL, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ServerModuleTest, AComponentThatFailsToStartLeavesTheRunningServerRunning) {
    componentStartResult = E_UNEXPECTED;  // the data-access component's only
    ASSERT_EQ(Acquire(kAlarmEventComponent), S_OK);
    EXPECT_EQ(Acquire(kDataAccessComponent), E_UNEXPECTED);
    EXPECT_EQ(da, nullptr);
    DWORD state = 0;
    aeModule->GetServerState(&state);
    // The failed component must not take down the server that the alarm-and-event component is
    // using.
    EXPECT_EQ(state, kServerStateRunning);

    log.clear();
    daModule = aeModule;
    daModule->AddRef();
    EXPECT_EQ(Release(kAlarmEventComponent), S_OK);
    // There is no da.Stop, because the component did not start. It had been given the database,
    // though, and so is still detached.
    EXPECT_EQ(log, (Log{"scanner.Shutdown", "scanner.DetachDatabase", "da.DetachDatabase"}));
    daModule->GetServerState(&state);
    EXPECT_EQ(state, kServerStateStopped);
    daModule->Release();
    daModule = nullptr;
}

// The context of a pool task that reads a setting while the instance is being stopped. The two
// flags set the order: the task reports that it runs, then waits for the test to begin the
// release.
struct SettingReader {
    // Not counted: the module stays valid because the stop waits for this task.
    IServerModule* module = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> releasing{false};
    std::atomic<DWORD> maxTags{0};
    static void Run(void* context) {
        auto* self = static_cast<SettingReader*>(context);
        self->started = true;
        while (!self->releasing) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the stop is under way
        DWORD value = 0;
        self->module->GetMaxTags(&value);
        self->maxTags = value;
    }
};

// Guards against a deadlock: if the stop held the settings lock while waiting for the pool, the
// task would wait for the lock and the stop for the task.
TEST_F(ServerModuleTest, APoolTaskCanReadSettingsWhileTheStopWaitsForIt) {
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    SettingReader reader;
    reader.module = daModule;
    TaskScheduler* pool = nullptr;
    ASSERT_EQ(daModule->GetScheduler(kGeneralPool, &pool), S_OK);
    ASSERT_TRUE(pool->Schedule(SettingReader::Run, &reader, nullptr, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return reader.started.load(); }));
    // Set before the release, since Release does not return until the task has ended and the task
    // spins on this flag.
    reader.releasing = true;
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);  // waits for the task, which must not hang
    // No setting was written, so the task must have read the default; the initial 0 would mean
    // that it read nothing.
    EXPECT_EQ(reader.maxTags, 2147483647u);
}

TEST_F(ServerModuleTest, TheLastReleaseFromAPoolTaskStopsAndDropsTheInstance) {
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    TaskScheduler* pool = nullptr;
    ASSERT_EQ(daModule->GetScheduler(kDataAccessPool, &pool), S_OK);
    struct Releaser {
        // Carries the fixture into a callback that gets nothing but a void pointer.
        std::function<HRESULT()> release;
        HRESULT result = E_FAIL;
        std::atomic<bool> done{false};
        static void Run(void* context) {
            auto* self = static_cast<Releaser*>(context);
            self->result = self->release();
            // Written after result, so once the test has seen done it may read result, which is
            // not atomic. It is also the task's last use of the struct, which lives on the test's
            // stack.
            self->done = true;
        }
    } releaser{[this] { return Release(kDataAccessComponent); }};
    // The release stops the pool it runs on and drops the module that owns that pool.
    ASSERT_TRUE(pool->Schedule(Releaser::Run, &releaser, nullptr, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return releaser.done.load(); }));
    // result starts as E_FAIL, so S_OK can come only from a release that ran and stopped the
    // instance.
    EXPECT_EQ(releaser.result, S_OK);
    EXPECT_FALSE(InstanceExists());
}

TEST_F(ServerModuleTest, OnlyInstanceZeroExistsAndTheStartHookHoldsDataAccess) {
    ServerModule* module = nullptr;
    IServerComponent* component = nullptr;
    EXPECT_EQ(
        ServerRegistry::Instance().AcquireComponent(1, kDataAccessComponent, &module, &component),
        E_FAIL);
    // The instance number is valid here but the component kind is not, which gives a different
    // error from the one above.
    EXPECT_EQ(ServerRegistry::Instance().AcquireComponent(0, 9, &module, &component), E_INVALIDARG);
    EXPECT_FALSE(InstanceExists());

    EXPECT_EQ(ServerRegistry::Instance().StartHook(false), S_OK);
    EXPECT_FALSE(InstanceExists());
    // With true the hook takes a hold on data access, which starts an instance without any client;
    // EndHook gives it back.
    EXPECT_EQ(ServerRegistry::Instance().StartHook(true), S_OK);
    EXPECT_TRUE(InstanceExists());
    ServerRegistry::Instance().EndHook();
    EXPECT_FALSE(InstanceExists());
}

TEST_F(ServerModuleTest, TheCounterStoreCountsClearsAndRefusesBadRanges) {
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    IServerModule* module = daModule;
    DWORD value = 0;
    module->IncrementCounter(44);
    module->AddToCounter(44, 4);
    // 999 is the last index of the 1000 counters.
    module->AddToCounter(999, 1);
    module->AddToCounter(1000, 1);  // outside the array: ignored
    EXPECT_EQ(module->GetCounter(44, &value), S_OK);
    // One increment and an addition of 4.
    EXPECT_EQ(value, 5u);
    // Reading stops earlier than writing: 234 is the last counter that can be read, although
    // AddToCounter takes indexes up to 999.
    EXPECT_EQ(module->GetCounter(235, &value), E_INVALIDARG);
    EXPECT_EQ(module->GetCounter(234, &value), S_OK);

    EXPECT_EQ(module->ClearCounters(0, 0), E_INVALIDARG);
    EXPECT_EQ(module->ClearCounters(990, 12), E_INVALIDARG);
    // 990 + 11 = 1001 is one past the end; a count of 10 would just fit.
    EXPECT_EQ(module->ClearCounters(990, 11), E_INVALIDARG);  // would reach past the array
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a range check that simply added the two would let
    // this through.
    EXPECT_EQ(module->ClearCounters(1, 0xFFFFFFFF), E_INVALIDARG);
    EXPECT_EQ(module->ClearCounters(44, 1), S_OK);
    module->GetCounter(44, &value);
    EXPECT_EQ(value, 0u);
    module->IncrementCounter(3);
    // The largest range that is accepted: it starts at 0 and covers the whole array.
    EXPECT_EQ(module->ClearCounters(0, 1000), S_OK);
    module->GetCounter(3, &value);
    EXPECT_EQ(value, 0u);
    DATE cleared = 0;
    EXPECT_EQ(module->GetCountersClearedTime(&cleared), S_OK);
    // A DATE counts days from 30 December 1899, so the initial 0 would fail this check.
    EXPECT_GT(cleared, 46000.0);  // after 2025

    // Computed counters: the scheduler's tasks and the pool settings.
    module->GetCounter(165, &value);
    EXPECT_EQ(value, 2u);
    // Read just before the counter; the two agree only as long as no task is created in between.
    const LONG total = SchedulerTask::Counts().total.load();
    module->GetCounter(162, &value);
    EXPECT_EQ(value, static_cast<DWORD>(total));
    // Clears stored values only. Counter 165 is worked out when it is read, so it shows 2 again
    // afterwards.
    module->ClearAllCounters();
    module->GetCounter(165, &value);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
}

TEST_F(ServerModuleTest, IdentityAndFixedValuesAnswerThroughTheInterface) {
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    IServerModule* module = daModule;
    LPWSTR text = nullptr;
    // The string is allocated for the caller, who frees it with CoTaskMemFree before the variable
    // is used again.
    ASSERT_EQ(module->GetVendorInfo(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Brevane Quorlin DA and Quorlin AE");
    CoTaskMemFree(text);
    ASSERT_EQ(module->GetProductShortName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Quorlin");
    CoTaskMemFree(text);
    WORD major = 0, minor = 0, build = 0;
    module->GetServerVersion(&major, &minor, &build);
    EXPECT_EQ((std::vector<WORD>{major, minor, build}), (std::vector<WORD>{3, 50, 1}));
    DWORD fixed = 0;
    double ratio = 0;
    module->GetFixedNumber(&fixed);
    module->GetFixedRatio(&ratio);
    EXPECT_EQ(fixed, 1000u);
    EXPECT_EQ(ratio, 0.7);
    // Makes the string allocation in the next call fail, which must come back as an error and not
    // as a missing text.
    com::FailTaskAllocationAfter(1);
    EXPECT_EQ(module->GetProductName(&text), E_OUTOFMEMORY);
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
}

// Reports an out-of-memory condition by hand and checks that it hides the running state from then
// on.
TEST_F(ServerModuleTest, AfterOneOutOfMemoryResultTheStateStaysFailed) {
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);
    DWORD state = 0;
    daModule->GetServerState(&state);
    EXPECT_EQ(state, kServerStateRunning);
    NoteOutOfMemory();
    daModule->GetServerState(&state);
    EXPECT_EQ(state, kServerStateStopped);
    // The instance is still there and is released as usual; only the state it reports has changed.
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
    ASSERT_EQ(Acquire(kDataAccessComponent), S_OK);  // a fresh instance reports it too
    daModule->GetServerState(&state);
    EXPECT_EQ(state, kServerStateStopped);
    EXPECT_EQ(Release(kDataAccessComponent), S_OK);
}

}  // namespace
