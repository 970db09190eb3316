// Test doubles of the tag engine: a client item, a device layer with scripted reads, and a small
// address space with one device.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/address_space/COPCAddressSpace.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "engine/tags/IDeviceLayer.h"
#include "engine/tags/IOPCTagClient.h"
#include "host/TaskScheduler.h"
#include "platform/oleaut/CVariant.h"
#include "platform/win32/clock.h"
#include "plc/DeviceSettings.h"

// A client item that records what its tag hands it.
class FakeItem : public IOPCTagClient {
  public:
    virtual ~FakeItem() = default;  // tests derive from it and hold it by the base
    struct Delivery {
        HRESULT result;
        WORD quality;
        ULONGLONG valueTime;
        CVariant value;
    };

    explicit FakeItem(DWORD rate, bool foreground = true, bool background = false)
        : m_rate(rate), m_foreground(foreground), m_background(background) {}

    DWORD GetUpdateRate() override { return m_rate; }
    bool IsForeground() override { return m_foreground; }
    bool IsBackground() override { return m_background; }
    void DeliverValue(HRESULT result, const FILETIME&, const FILETIME& valueTime, WORD quality,
                      const VARIANT& value) override;
    void OnTagChanged() override { ++m_changes; }

    void SetRate(DWORD rate) { m_rate = rate; }
    size_t Count();
    Delivery Last();
    int Changes() const { return m_changes; }

  private:
    std::atomic<DWORD> m_rate;
    bool m_foreground;
    bool m_background;
    std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
    std::atomic<int> m_changes{0};
};

// A device layer whose readers answer every device pair with the scripted reading: by default the
// number of the scan as VT_I2 with GOOD quality.
class FakeDeviceLayer : public IDeviceLayer {
  public:
    HRESULT CreateReader(COPCScanner* scanner, std::u16string_view channelKey,
                         std::unique_ptr<IChannelReader>& out) override;
    HRESULT WriteTags(COPCScanner* scanner, DWORD trackingWrites, bool autoUpdateCache, DWORD count,
                      COPCTag* const* tags, const VARIANT* values, HRESULT* errors) override;
    void OnScannerStart() override { ++starts; }
    void OnScannerStop() override { ++stops; }

    void Script(HRESULT result, WORD quality) {
        std::lock_guard lock(mutex);
        scriptedResult = result;
        scriptedQuality = quality;
    }

    std::atomic<int> scans{0};
    std::atomic<int> lists{0};
    std::atomic<int> readers{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<ULONG> lastListSize{0};
    std::mutex mutex;
    HRESULT scriptedResult = S_OK;
    WORD scriptedQuality = 0xC0;
    std::vector<std::pair<COPCTag*, CVariant>> writes;
    DWORD lastTracking = 0;
    bool lastAutoUpdate = false;
};

// The pools, the clock and an address space with one device "Dev1" holding word items, on which
// a scanner is initialised (not started) with the given settings.
class ScannerFixture {
  public:
    explicit ScannerFixture(ServerSettings settings = {}, bool withDevice = true);
    ~ScannerFixture();

    // A VT_I2 read-write item under Dev1 (or under the root when device is false).
    ComPtr<COPCMemoryLeaf> AddWord(std::u16string_view name, bool device = true, DWORD rights = 3);
    ComPtr<COPCTag> Request(std::u16string_view itemId);
    // Runs one cycle of every channel on the calling thread.
    void CycleAll();

    ManualClock clock;
    ScopedClock scoped{clock};
    TaskScheduler general;
    TaskScheduler da;
    ComPtr<COPCAddressSpace> space;
    ComPtr<COPCMemoryBranch> device;
    std::shared_ptr<DeviceSettings> deviceSettings;
    FakeDeviceLayer layer;
    ComPtr<COPCScanner> scanner;
};
