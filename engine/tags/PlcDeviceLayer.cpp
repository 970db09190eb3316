// PlcDeviceLayer: readers and writes through the PLC operations.
#include "engine/tags/PlcDeviceLayer.h"

#include <functional>
#include <vector>

#include "common/out_of_memory.h"
#include "engine/tags/COPCTag.h"
#include "host/TaskScheduler.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"
#include "plc/COPCReadOperation.h"
#include "plc/COPCWriteOperation.h"

namespace {

// One read operation for the life of its channel.
class PlcChannelReader : public IChannelReader {
  public:
    // Both arguments are taken by value and moved on, so the operation keeps its own share of the
    // port registry.
    PlcChannelReader(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner)
        : m_operation(std::move(registry), std::move(runner)) {}

    // An array of COPCTag pointers can't stand in for an array of PlcTag pointers, so each pointer
    // is converted into a vector that lives only for this call.
    HRESULT SetTagList(ULONG count, COPCTag* const* tags, const DWORD* keys) override {
        return GuardOutOfMemory([&] {
            std::vector<PlcTag*> plcTags(tags, tags + count);
            return m_operation.SetTagList(count, plcTags.data(), keys);
        });
    }
    HRESULT Scan() override { return m_operation.Scan(); }
    // An empty list is how the operation is told to let go of its tags; the operation itself lives
    // until the reader is destroyed.
    void Detach() override { m_operation.SetTagList(0, nullptr, nullptr); }

  private:
    COPCReadOperation m_operation;
};

// Takes over the heap-held function that PoolRunner scheduled. The unique_ptr frees it after the
// run, also when the work throws.
void RunWork(void* context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
}

}  // namespace

PlcDeviceLayer::PlcDeviceLayer(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner)
    : m_registry(std::move(registry)), m_runner(std::move(runner)) {}

// The scanner and channel key aren't needed here: readers differ only in their tag lists and share
// one port registry.
HRESULT PlcDeviceLayer::CreateReader(COPCScanner*, std::u16string_view,
                                     std::unique_ptr<IChannelReader>& out) {
    return GuardOutOfMemory([&] {
        out = std::make_unique<PlcChannelReader>(m_registry, m_runner);
        return S_OK;
    });
}

// Converts each value to raw units, runs one write operation over all items, then hands out the
// results and refreshes the caches. When Prepare or Execute fails as a whole, errors is not filled
// in, so its entries count only after a success result.
HRESULT PlcDeviceLayer::WriteTags(COPCScanner*, DWORD trackingWrites, bool autoUpdateCache,
                                  DWORD count, COPCTag* const* tags, const VARIANT* values,
                                  HRESULT* errors) {
    return GuardOutOfMemory([&]() -> HRESULT {
        // The items point into raw, so it gets its full size up front and must not grow. Being
        // declared before the operation, it also outlives it.
        std::vector<CVariant> raw(count);
        std::vector<PlcWriteItem> items(count);
        for (DWORD i = 0; i < count; ++i) {
            items[i].tag = tags[i];
            items[i].value = &raw[i];
            // A failed conversion is noted in its own item and doesn't stop the loop for the other
            // tags.
            items[i].error = tags[i]->ConvertToRaw(&values[i], &raw[i]);
        }
        COPCWriteOperation operation(m_registry, m_runner, m_sink, trackingWrites);
        HRESULT hr = operation.Prepare(count, items.data());
        if (SUCCEEDED(hr)) hr = operation.Execute();
        if (FAILED(hr)) return hr;
        // One time stamp serves as update and value time for every tag cached by this write.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        for (DWORD i = 0; i < count; ++i) {
            errors[i] = items[i].error;
            if (!autoUpdateCache || FAILED(errors[i])) continue;
            // The cache gets the value the client sent, not the raw one. It works on a copy
            // because values is const; if the conversion fails, the cache stays as it was and the
            // write still counts as done.
            CVariant value(values[i]);
            if (SUCCEEDED(tags[i]->ConvertToCanonical(&value)))
                tags[i]->SetValueFromDevice(0, now, now, OPC_QUALITY_GOOD, &value, S_OK);
        }
        return S_OK;
    });
}

void PlcDeviceLayer::OnScannerStop() {
    m_registry->CloseAllPorts();
}

// The returned runner keeps the plain pool pointer, so the pool must outlive every copy of the
// runner.
PlcTaskRunner PlcDeviceLayer::PoolRunner(TaskScheduler* pool) {
    return [pool](std::function<void()> work) {
        // The scheduler carries just a void pointer, so the work moves to the heap. Once scheduled
        // it belongs to RunWork; if scheduling fails it is freed here, and false tells the caller
        // that the work won't run.
        auto* task = new std::function<void()>(std::move(work));
        DWORD handle = 0;
        if (pool->Schedule(&RunWork, task, nullptr, nullptr, 0, kTaskModeFixedRate, &handle))
            return true;
        delete task;
        return false;
    };
}
