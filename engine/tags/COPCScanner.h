// COPCScanner: owns the tags of a server start, keeps released ones for a while, groups the
// active ones into channels by device and rate, and runs those channels.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "engine/tags/IChannelReader.h"
#include "host/IServerModule.h"
#include "host/IServerScanner.h"
#include "host/ServerSettings.h"
#include "platform/com/ComObject.h"
#include "platform/oleaut/variant.h"

class COPCChannel;
class COPCTag;
class ModuleCounterStore;
class IDeviceLayer;
class PlcDeviceLayer;
class WriteTrackingSink;
class ServerCounters;
class TaskScheduler;

// The tag statistics, all for key 0, taken in one walk of the tag map.
struct TagStatistics {
    DWORD tags = 0;
    DWORD dormant = 0;
    DWORD requested = 0;
    DWORD expired = 0;
    DWORD good = 0;
    DWORD bad = 0;
    DWORD backgroundExpired = 0;
    DWORD foreground = 0;
    DWORD background = 0;
    DWORD foregroundOnly = 0;
    DWORD backgroundOnly = 0;
};

// How the scanner finds the address space of the configuration database it is attached to.
using AddressSpaceResolver =
    std::function<ComPtr<COPCAddressSpace>(IConfigurationDatabase* database)>;

// What the scanner is given when the server module starts it.
struct ScannerContext {
    ComPtr<COPCAddressSpace> addressSpace;
    TaskScheduler* generalPool = nullptr;  // dormant collection, the delayed stop
    TaskScheduler* daPool = nullptr;       // channel cycles
    IDeviceLayer* deviceLayer = nullptr;   // null: device items read as BAD configuration error
};

// Life: Initialize (settings, pools, address space, device layer) -> Start/Stop counted by the
// groups -> Shutdown (cancels the timers, stops the device side, closes the channels and lets
// every tag go). Pause/Resume gate the channel cycles.
//
// As the host's IServerScanner (made by the factory RegisterTagEngine installs): AttachDatabase
// keeps the start's database; Start(module) reads the settings and pools of the module, takes the
// address space of the database (through the resolver), makes the PLC device layer with its
// port registry (port tasks on the general pool), builds "__Counters" when CreateCounters is set,
// attaches the computed counters and initialises; Shutdown undoes it.
//
// Locks: the scanner lock guards the tag map, the counts and the channel map (and is what the
// statistics walk under); the start lock guards the start count, the running flag and the
// pending stop; the timer lock guards the dormant-collection timer. No scanner lock is held while
// a channel cycle is waited for.
class COPCScanner : public ComObject<COPCScanner, IServerScanner>,
                    private CountedInstance<COPCScanner> {
  public:
    COPCScanner();

    // Copies DormantTime, DormantCollectionRate, ScannerStopDelay, MaxTags, ChannelMaxTags,
    // TrackingWrites, WriteAutoUpdateCache and ConversionStrictness, clears the dormant count and
    // schedules dormant collection. E_INVALIDARG without an address space or pools;
    // E_OUTOFMEMORY when the collection task cannot be scheduled.
    HRESULT Initialize(const ServerSettings& settings, const ScannerContext& context);
    // Cancels a pending stop (stopping the device side at once when one was pending or the
    // scanner runs), the dormant collection, closes every channel and drops every tag.
    HRESULT Shutdown() override;

    // --- IServerScanner ---
    HRESULT AttachDatabase(IConfigurationDatabase* database) override;
    HRESULT Start(IServerModule* module) override;
    // Set by the factory before the first start; without one Start(module) runs on an empty
    // address space.
    void SetAddressSpaceResolver(AddressSpaceResolver resolver) {
        m_resolver = std::move(resolver);
    }
    // The scanner behind the host's interface (the DA side counts its groups on it).
    static COPCScanner* FromServerScanner(IServerScanner* scanner) {
        return static_cast<COPCScanner*>(scanner);
    }
    // The PLC side made by Start(module); null before.
    PlcDeviceLayer* GetPlcDeviceLayer() const noexcept { return m_plc.get(); }
    // The counters the "__Counters" leaves read; null before Start(module).
    ServerCounters* GetServerCounters() const noexcept { return m_counters.Get(); }

    // --- tags ---
    // Finds or makes the tag of an item and counts one request on it. The address space's error
    // when the item ID does not resolve (checked first, so a bad ID is named as such also at the
    // limit); E_FAIL when a new tag would exceed MaxTags.
    HRESULT RequestTag(std::u16string_view accessPath, std::u16string_view itemId,
                       ComPtr<COPCTag>& out);
    // Counts one request less; the tag becomes dormant, or goes at once when DormantTime is
    // below DormantCollectionRate. S_FALSE for a tag the scanner does not hold.
    HRESULT ReleaseTag(COPCTag* tag);
    // S_OK and the tag that is not deleted, or S_FALSE.
    HRESULT FindTag(std::u16string_view accessPath, std::u16string_view itemId,
                    ComPtr<COPCTag>& out);
    // One run of the dormant collection (the periodic task calls it).
    void CollectDormantTags();

    // --- channels ---
    // "$$Default@<rate>" for an item of no device, else "<device>@<rate>".
    static std::u16string ChannelKey(std::u16string_view deviceName, DWORD rate);
    // The first channel of the key whose timer runs (or that waits for the scanner to start) and
    // that holds fewer than ChannelMaxTags applied pairs; else a new one, started when the
    // scanner runs.
    HRESULT GetChannel(std::u16string_view key, DWORD rate, ComPtr<COPCChannel>& out);
    // Takes a channel out of the map. S_FALSE when it is not there.
    HRESULT RemoveChannel(std::u16string_view key, COPCChannel* channel);
    // Under the scanner lock: removes the channel when canClose() holds; true when removed.
    template <class CanClose>
    bool RemoveChannelIf(COPCChannel* channel, CanClose&& canClose) {
        CWriteLock lock(m_lock);
        if (!canClose()) return false;
        EraseChannelLocked(channel);
        return true;
    }
    // All channels, for diagnostics and tests.
    std::vector<ComPtr<COPCChannel>> GetChannels() const;

    // --- running ---
    HRESULT Start();
    HRESULT Stop();
    bool IsRunning() const;
    LONG GetStartCount() const;
    void Pause();
    void Resume();
    // Blocks while paused; false when the scanner shuts down.
    bool WaitRunGate();

    // --- statistics (Part of the diagnostic counters) ---
    TagStatistics GetStatistics() const;

    // --- device access ---
    // Writes values (in their canonical types) to tags: each tag's write conversion, then the
    // tag itself (static, simulated, counters) or one device-layer write operation for the PLC
    // items; with WriteAutoUpdateCache a successful write of a local item also goes into its
    // cache. errors[i] gets each result; S_FALSE when one failed.
    HRESULT WriteTags(DWORD count, COPCTag* const* tags, const VARIANT* values, HRESULT* errors);
    // The device read service (OPC DA reads from the device): reads the (tag, key) pairs once,
    // local keys by the tags, device keys through one device-layer reader, and stores the
    // results in the caches (and so hands them to the items); the caller then takes them from
    // the caches. Deleted tags are skipped.
    HRESULT ReadTags(DWORD count, COPCTag* const* tags, const DWORD* keys);
    // A reader for one channel: the tag engine reads local keys, the device layer the rest.
    HRESULT CreateReader(std::u16string_view channelKey, std::unique_ptr<IChannelReader>& out);

    const ServerSettings& GetSettings() const noexcept { return m_settings; }
    LONG GetConversionStrictness() const noexcept { return m_strictness; }
    const ComPtr<COPCAddressSpace>& GetAddressSpace() const noexcept { return m_space; }

  protected:
    ~COPCScanner() override;

  private:
    // Keyed by a view of each tag's own item ID (the tag lives while it is in the map).
    using TagMap = std::multimap<std::u16string_view, ComPtr<COPCTag>>;
    using ChannelMap = std::map<std::u16string, std::vector<ComPtr<COPCChannel>>, std::less<>>;

    static void DormantCallback(void* context);
    static void DelayedStopCallback(void* context);
    HRESULT FindTagLocked(std::u16string_view itemId, ComPtr<COPCTag>& out) const;
    void EraseChannelLocked(COPCChannel* channel);
    void StopDeviceSide();
    void StartWaitingChannels();
    std::vector<ComPtr<COPCTag>> TakeCollectable(ULONGLONG now);

    ComPtr<IConfigurationDatabase> m_database;
    AddressSpaceResolver m_resolver;
    // Where the PLC side's tracked writes go for the run of Start(module); outlives m_plc.
    std::unique_ptr<WriteTrackingSink> m_trackingSink;
    std::unique_ptr<PlcDeviceLayer> m_plc;
    std::unique_ptr<ModuleCounterStore> m_store;
    ComPtr<ServerCounters> m_counters;

    ServerSettings m_settings;
    LONG m_strictness = 5;
    ComPtr<COPCAddressSpace> m_space;
    TaskScheduler* m_general = nullptr;
    TaskScheduler* m_da = nullptr;
    IDeviceLayer* m_device = nullptr;

    mutable CriticalSection m_lock;
    TagMap m_tags;
    DWORD m_dormant = 0;
    ChannelMap m_channels;
    bool m_shutDown = false;

    mutable CriticalSection m_startLock;
    LONG m_startCount = 0;
    std::atomic<bool> m_running{false};  // written under the start lock
    DWORD m_pendingStop = 0;
    bool m_stopWanted = false;  // a delayed stop is due; Start clears it

    CriticalSection m_timerLock;
    DWORD m_dormantTimer = 0;

    HANDLE m_runGate = nullptr;   // manual reset: signalled = running, reset = paused
    HANDLE m_shutdown = nullptr;  // manual reset: set by Shutdown, ends waits on the gate
};
