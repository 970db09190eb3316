// Test doubles for the group tests: a server module with settings and counters, a server object
// that owns groups, a recording data callback, and a fixture with a small address space whose
// tags the tests feed by hand.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/DataAccessComponent.h"
#include "host/IServerModule.h"
#include "host/TaskScheduler.h"
#include "opcda/COPCGroup.h"
#include "opcda/COPCInternalServer.h"
#include "platform/com/ComObject.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/win32/clock.h"
#include "tests/support/tag_doubles.h"

// The settings a group copies, the pools and the counters; everything else is not needed here.
class FakeServerModule : public ComObject<FakeServerModule, IServerModule> {
  public:
    DWORD alwaysForceUpdate = 0;
    DWORD alwaysUpdateTimestamp = 1;
    DWORD updateMethod = 0;
    DWORD initialUpdateDelay = 0;
    TaskScheduler* daPool = nullptr;
    ComPtr<COPCScanner> scanner;

    DWORD Counter(DWORD id) const { return counters[id].load(); }

    HRESULT GetVendorName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetProductName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetProductShortName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetServerVersion(WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
    HRESULT GetAlwaysForceUpdate(DWORD* v) override { return Give(v, alwaysForceUpdate); }
    HRESULT GetAlwaysUpdateTimestamp(DWORD* v) override { return Give(v, alwaysUpdateTimestamp); }
    HRESULT GetShowPropertyNodes(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetDefaultAlarmMessageFormat(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetDormantTime(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetDormantCollectionRate(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetScannerStopDelay(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMaxTags(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetScanRate(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundMinIdle(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundPoll(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundPollRate(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundPollDelay(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetNamesCaseSensitive(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetConversionStrictness(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetComponentNumThreads(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetDAComponentNumThreads(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetAEComponentNumThreads(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetChannelMaxTags(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetSubscriptionUpdateMethod(DWORD* v) override { return Give(v, updateMethod); }
    HRESULT GetWriteAutoUpdateCache(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetTrackingWrites(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetCreateCounters(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetShowCounters(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInitialUpdateDelay(DWORD* v) override { return Give(v, initialUpdateDelay); }
    HRESULT GetFixedNumber(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetFixedRatio(double*) override { return E_NOTIMPL; }
    HRESULT GetConfigurationFilePath(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetServerState(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStartTime(FILETIME*) override { return E_NOTIMPL; }
    HRESULT GetBandwidth(DWORD*) override { return E_NOTIMPL; }
    HRESULT IncrementCounter(DWORD id) override { return AddToCounter(id, 1); }
    HRESULT AddToCounter(DWORD id, DWORD delta) override;
    HRESULT GetCounter(DWORD id, DWORD* value) override;
    HRESULT ClearAllCounters() override;
    HRESULT ClearCounters(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetCountersClearedTime(DATE*) override { return E_NOTIMPL; }
    HRESULT GetScheduler(DWORD pool, TaskScheduler** scheduler) override;
    HRESULT GetConfigurationDatabase(IConfigurationDatabase**) override { return E_FAIL; }
    HRESULT GetScanner(IServerScanner** out) override;
    HRESULT GetComponent(DWORD, IServerComponent**) override { return E_FAIL; }

  private:
    static HRESULT Give(DWORD* out, DWORD value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::array<std::atomic<DWORD>, 1000> counters{};
};

// A server object as the groups see it.
class TestServer : public COPCInternalServer {
  public:
    TestServer(IServerModule* module, DataAccessComponent* component) {
        AttachToComponent(module, component);
    }
};

// Records every callback; answers them with `answer` (E_FAIL makes it a failing sink).
class RecordingSink : public ComObject<RecordingSink, IOPCDataCallback> {
  public:
    enum class Kind { DataChange, ReadComplete, WriteComplete };
    struct Item {
        OPCHANDLE client;
        CVariant value;
        WORD quality;
        ULONGLONG time;
        HRESULT error;
    };
    struct Call {
        Kind kind;
        DWORD transactionId;
        OPCHANDLE group;
        HRESULT masterQuality;
        HRESULT masterError;
        std::vector<Item> items;
    };

    HRESULT answer = S_OK;

    size_t Count();
    Call At(size_t index);
    Call Last() { return At(Count() - 1); }
    // Waits (bounded, real time) until at least n calls arrived.
    bool WaitFor(size_t n);

    HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                         HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                         HRESULT* pErrors) override;
    HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                           HRESULT* pErrors) override;
    HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                            OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

  private:
    HRESULT Record(Kind kind, DWORD transid, OPCHANDLE group, HRESULT quality, HRESULT error,
                   DWORD count, OPCHANDLE* clients, VARIANT* values, WORD* qualities,
                   FILETIME* times, HRESULT* errors);
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A manual clock, an address space with one device "Dev1", a scanner whose channels never cycle
// on their own (their pool is not started: tests feed the tags), the data-access pool the groups
// run on, a module and a server object.
class GroupFixture {
  public:
    GroupFixture();
    ~GroupFixture();

    // A VT_I2 item Dev1.<name>.
    void AddWord(std::u16string_view name, DWORD rights = OPC_READABLE | OPC_WRITEABLE);
    // A VT_R8 item Dev1.<name> with a linear conversion to EU low ... high.
    void AddAnalog(std::u16string_view name, double euLow, double euHigh);

    // The server object, made on first use so that tests can change the settings first.
    TestServer& Server();
    ComPtr<COPCGroup> MakeGroup(DWORD rate = 1000, BOOL active = TRUE,
                                std::u16string_view name = u"");
    // Adds one item (active, requested type vt) and returns its server handle, 0 on failure.
    OPCHANDLE AddItem(COPCGroup* group, std::u16string_view itemId, OPCHANDLE client,
                      VARTYPE vt = VT_EMPTY);
    ComPtr<RecordingSink> Advise(COPCGroup* group, HRESULT answer = S_OK);

    // Hands a value to the item's tag as a device read would (the tag hands it to its items).
    void Push(std::u16string_view itemId, const VARIANT& value, WORD quality = OPC_QUALITY_GOOD,
              HRESULT result = S_OK);
    // Moves the clock by ms and waits until the data-access pool has run at least one more task.
    void RunFor(DWORD ms);

    ManualClock clock;
    ScopedClock scoped{clock};
    TaskScheduler general;
    TaskScheduler channels;  // never started
    TaskScheduler da;
    ComPtr<COPCAddressSpace> space;
    ComPtr<COPCMemoryBranch> device;
    std::shared_ptr<DeviceSettings> deviceSettings;
    FakeDeviceLayer layer;
    ComPtr<COPCScanner> scanner;
    ComPtr<FakeServerModule> module;
    ComPtr<DataAccessComponent> component;

  private:
    std::unique_ptr<TestServer> m_server;
};

// A VARIANT of the given type.
CVariant Word(SHORT v);
CVariant Real(double v);
