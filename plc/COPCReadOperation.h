// A read of many tags across devices and ports; also the channel reader of the tag engine.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "plc/PlcTag.h"
#include "plc/PlcTaskRunner.h"
#include "plc/PortRegistry.h"
#include "plc/RequestBlock.h"

// What one tag receives from a read.
struct PlcTagReading {
    WORD quality = kQualityBad;
    ULONGLONG timeStamp = 0;  // file time
    VARIANT value{};          // device data type; VT_EMPTY without value. Owned by the caller.
    HRESULT result = E_FAIL;
};

// m_lock is the operation's lock: it guards the tag list, the registration and the blocks, and
// is held for a whole Scan or Execute. The port-group tasks touch only their own group.
class COPCReadOperation : private CountedInstance<COPCReadOperation> {
  public:
    COPCReadOperation(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner);
    ~COPCReadOperation();
    COPCReadOperation(const COPCReadOperation&) = delete;
    COPCReadOperation& operator=(const COPCReadOperation&) = delete;

    // Registers the tag's objects under their read base kind (kind 0 rounded down to 8).
    // Tags of no device, or of a device without a port, are kept and later answered bad.
    HRESULT AddTag(PlcTag* tag);
    // Forgets every tag and block.
    void Clear();
    // Runs every exchange: one task per port group on the runner when there are several.
    HRESULT Execute();
    // After Execute: the tag's values with the lowest block quality and the latest block time
    // stamp; quality 0, the current time and E_FAIL when they cannot be taken.
    HRESULT GetTagValue(const PlcTag* tag, PlcTagReading* reading);

    // The channel reader. SetTagList replaces the registration with the given (tag, key)
    // pairs; Scan reads them all and hands every pair its result through SetValueFromDevice.
    HRESULT SetTagList(DWORD count, PlcTag* const* tags, const DWORD* keys);
    HRESULT Scan();

    // Exchanges made (or tried) by the last Execute, skipped blocks not counted.
    size_t LastExchangeCount();

  private:
    struct DeviceWork {
        std::shared_ptr<DeviceSettings> device;
        std::map<DWORD, std::vector<DWORD>> indices;  // base kind -> ascending indices
        std::map<DWORD, std::vector<RequestBlock>> blocks;
        HRESULT result = S_OK;
    };
    struct PortGroup {
        std::shared_ptr<PortSettings> port;  // null: tags of no usable device
        std::vector<std::unique_ptr<DeviceWork>> devices;
        HRESULT portResult = S_OK;
        ULONGLONG attemptTime = 0;
        size_t exchanges = 0;
    };

    HRESULT Register(PlcTag* tag);
    void RunGroup(PortGroup& group);
    DeviceWork* FindWork(const DeviceSettings* device, PortGroup** group);
    void CollectValue(const PlcTag& tag, PlcTagReading* reading);

    std::shared_ptr<PortRegistry> m_registry;
    PlcTaskRunner m_runner;
    CriticalSection m_lock;
    std::vector<std::unique_ptr<PortGroup>> m_groups;
    std::vector<std::pair<PlcTag*, DWORD>> m_pairs;
    size_t m_lastExchanges = 0;
};
