// A write of many tags across devices and ports, with per-item checks and write tracking.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/instance_counter.h"
#include "plc/PlcTag.h"
#include "plc/PlcTaskRunner.h"
#include "plc/PortRegistry.h"
#include "plc/RequestBlock.h"
#include "plc/WriteTrackingSink.h"

// One item of a write request. error comes in as the request's error entry (a failure there
// fails the item) and goes out as the item's result.
struct PlcWriteItem {
    PlcTag* tag = nullptr;
    const VARIANT* value = nullptr;
    bool qualitySpecified = false;
    bool timeStampSpecified = false;
    HRESULT error = S_OK;
};

// Used by one thread at a time (the scanner's write dispatch); the port-group tasks of Execute
// touch only their own group.
class COPCWriteOperation : private CountedInstance<COPCWriteOperation> {
  public:
    // trackingMode is the "TrackingWrites" setting; sink may be null (no tracking).
    COPCWriteOperation(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner,
                       WriteTrackingSink* sink, DWORD trackingMode);
    ~COPCWriteOperation();
    COPCWriteOperation(const COPCWriteOperation&) = delete;
    COPCWriteOperation& operator=(const COPCWriteOperation&) = delete;

    // Checks every item, converts its value to the device data type and registers its
    // objects. Items that fail a check get their result (and tracked text) here. The items
    // stay the caller's and must outlive Execute.
    HRESULT Prepare(DWORD count, PlcWriteItem* items);
    // Places the values, runs the exchanges and gives each remaining item its result.
    HRESULT Execute();

    size_t LastExchangeCount() const { return m_lastExchanges; }

  private:
    struct Pending {
        PlcWriteItem* item;
        std::vector<WORD> objects;  // words, or bits as 0/1
    };
    struct DeviceWork {
        std::shared_ptr<DeviceSettings> device;
        std::map<DWORD, std::vector<DWORD>> indices;  // kind -> indices
        std::map<DWORD, std::vector<RequestBlock>> blocks;
        std::vector<Pending*> items;
        HRESULT result = S_OK;
    };
    struct PortGroup {
        std::shared_ptr<PortSettings> port;
        std::vector<std::unique_ptr<DeviceWork>> devices;
        HRESULT portResult = S_OK;
        size_t exchanges = 0;
    };

    HRESULT Check(PlcWriteItem& item, std::vector<WORD>* objects, const char16_t** failText);
    HRESULT Register(PlcWriteItem& item, std::vector<WORD> objects);
    void RunGroup(PortGroup& group);
    HRESULT ItemResult(const PortGroup& group, const DeviceWork& work, const Pending& pending);
    void Track(const PlcWriteItem& item, const char16_t* text, HRESULT result);

    std::shared_ptr<PortRegistry> m_registry;
    PlcTaskRunner m_runner;
    WriteTrackingSink* m_sink;
    DWORD m_trackingMode;
    std::vector<std::unique_ptr<PortGroup>> m_groups;
    std::vector<std::unique_ptr<Pending>> m_pending;
    size_t m_lastExchanges = 0;
};
