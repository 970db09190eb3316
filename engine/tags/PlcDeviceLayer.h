// PlcDeviceLayer: the scanner's device layer over the PLC communication: channel readers and
// writes through the read and write operations, and closing the ports when the scanner stops.
#pragma once

#include <memory>

#include "engine/tags/IDeviceLayer.h"
#include "plc/PlcTaskRunner.h"
#include "plc/PortRegistry.h"
#include "plc/WriteTrackingSink.h"

class TaskScheduler;

// The port-group tasks of an operation run on the runner; PoolRunner runs them on a pool whose
// tasks never wait for one another (the general pool: channel cycles, which wait for their port
// tasks, run on the DA pool). Writes of values with an engineering-unit conversion are turned to
// raw units first; with autoUpdateCache a successful write also goes into the tag's cache.
//
// Thread-safe: readers belong to one channel each; a write builds its own operation; the sink
// pointer is set before the scanner runs.
class PlcDeviceLayer final : public IDeviceLayer {
  public:
    PlcDeviceLayer(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner);

    // Where the texts of tracked writes go (the event server); null: no tracking.
    void SetWriteTrackingSink(WriteTrackingSink* sink) { m_sink = sink; }
    const std::shared_ptr<PortRegistry>& GetRegistry() const { return m_registry; }

    HRESULT CreateReader(COPCScanner* scanner, std::u16string_view channelKey,
                         std::unique_ptr<IChannelReader>& out) override;
    HRESULT WriteTags(COPCScanner* scanner, DWORD trackingWrites, bool autoUpdateCache, DWORD count,
                      COPCTag* const* tags, const VARIANT* values, HRESULT* errors) override;
    void OnScannerStart() override {}
    // Closes every serial port.
    void OnScannerStop() override;

    // Runs each work item as a one-shot task of the pool.
    static PlcTaskRunner PoolRunner(TaskScheduler* pool);

  private:
    std::shared_ptr<PortRegistry> m_registry;
    PlcTaskRunner m_runner;
    WriteTrackingSink* m_sink = nullptr;
};
