// Write operation: per-item checks, values into blocks, exchanges, per-item results and texts.
#include "plc/COPCWriteOperation.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "platform/opc/opc_errors.h"
#include "plc/ExecuteBlock.h"
#include "plc/plc_values.h"
#include "plc/run_port_groups.h"
#include "plc/uni_te_requests.h"

using namespace unite;

namespace {

// A write answer is the whole answer frame; the Uni-TE negative answer 0xFD means the PLC did
// not carry the write out, which must not be reported as success.
bool IsRefusal(const ByteBuffer& answer) {
    // The size test comes first because reading index 10 needs at least 11 bytes. A shorter
    // answer, or one that does not start with 0x10 0x02, is not taken as a refusal, and ItemResult
    // then goes by the block status alone.
    return answer.Size() > 10 && answer[0] == 0x10 && answer[1] == 0x02 && answer[10] == 0xFD;
}

}  // namespace

COPCWriteOperation::COPCWriteOperation(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner,
                                       WriteTrackingSink* sink, DWORD trackingMode)
    : m_registry(std::move(registry)),
      m_runner(std::move(runner)),
      m_sink(sink),
      m_trackingMode(trackingMode) {}

COPCWriteOperation::~COPCWriteOperation() = default;

// Does nothing when tracking is off or there is no sink, so callers need not test for either. The
// severity comes from the result, not from the text.
void COPCWriteOperation::Track(const PlcWriteItem& item, const char16_t* text, HRESULT result) {
    if (m_trackingMode == 0 || !m_sink) return;
    const std::u16string source = item.tag ? item.tag->ItemName() : std::u16string();
    m_sink->PublishWriteText(source.c_str(), text, WriteTextSeverity(result), m_trackingMode);
}

// The checks in their order; S_FALSE means "nothing to write" (a quality or time stamp only).
HRESULT COPCWriteOperation::Check(PlcWriteItem& item, std::vector<WORD>* objects,
                                  const char16_t** failText) {
    // The tag is used without a test here; Prepare must have turned away items with a null tag
    // before.
    PlcTag& tag = *item.tag;
    const DWORD kind = tag.PlcObjectKind();
    // Kinds without a write request would send a bare header that the PLC acknowledges
    // without writing anything: refuse them as not writeable.
    if (!(tag.AccessRights(0) & kPlcAccessWrite) || !HasWriteRequest(kind)) {
        *failText = kTextNotWriteable;
        return OPC_E_BADRIGHTS;
    }
    VARIANT empty;
    VariantInit(&empty);
    // A missing value pointer is handled as VT_EMPTY, so it takes the same path as an explicitly
    // empty value.
    const VARIANT& value = item.value ? *item.value : empty;
    VARIANT device;
    VariantInit(&device);
    // This conversion runs before the incoming error is looked at, so an item with both problems
    // reports the conversion failure. Once it has succeeded, device holds a value that each later
    // exit has to clear.
    HRESULT hr = tag.ChangeValueType(&device, &value, tag.DeviceDataType());
    if (FAILED(hr)) {
        *failText = kTextDeviceTypeConversion;
        return hr;
    }
    if (FAILED(item.error)) {
        VariantClear(&device);
        *failText = kTextFailedErrorField;
        return item.error;
    }
    // An empty value is acceptable only when a quality or time stamp comes with it; that case goes
    // on to the S_FALSE exit below.
    if (value.vt == VT_EMPTY && !item.qualitySpecified && !item.timeStampSpecified) {
        VariantClear(&device);
        *failText = kTextEmptyValue;
        return OPC_E_BADTYPE;
    }
    VARIANT canonical;
    VariantInit(&canonical);
    // Only the success of this conversion matters: its value is dropped at once, and the words to
    // be sent are taken from device.
    hr = tag.ChangeValueType(&canonical, &value, tag.CanonicalDataType());
    VariantClear(&canonical);
    if (FAILED(hr)) {
        VariantClear(&device);
        *failText = kTextCanonicalTypeConversion;
        return hr;
    }
    if (value.vt == VT_EMPTY) {
        VariantClear(&device);
        return S_FALSE;
    }
    // Tested after the S_FALSE exit, so a write of only a quality or time stamp succeeds even for
    // a tag without a device or port.
    const std::shared_ptr<DeviceSettings> settings = tag.PlcDevice();
    if (!settings || !settings->Port || tag.PlcObjectCount() == 0) {
        VariantClear(&device);
        *failText = kTextWriteFailed;
        return E_FAIL;
    }
    hr = VariantToObjects(tag.DeviceDataType(), device, tag.PlcObjectCount(), tag.PlcTextLength(),
                          objects);
    VariantClear(&device);
    if (FAILED(hr)) *failText = kTextDeviceTypeConversion;
    return hr;
}

// Lists each object of the item by its own index: an item at 100 with 3 objects adds 100, 101 and
// 102. Duplicates from overlapping items are left in and removed by RunGroup.
HRESULT COPCWriteOperation::Register(PlcWriteItem& item, std::vector<WORD> objects) {
    const std::shared_ptr<DeviceSettings> device = item.tag->PlcDevice();
    DeviceWork* work = &DeviceWorkFor(m_groups, device);
    const DWORD kind = item.tag->PlcObjectKind();
    const DWORD index = item.tag->PlcObjectIndex();
    std::vector<DWORD>& indices = work->indices[kind];
    for (DWORD i = 0; i < objects.size(); ++i) indices.push_back(index + i);
    // Each Pending has its own heap allocation, so the raw pointer kept in the device's item list
    // stays valid while m_pending grows.
    Pending* pending =
        m_pending.emplace_back(std::make_unique<Pending>(Pending{&item, std::move(objects)})).get();
    work->items.push_back(pending);
    return S_OK;
}

HRESULT COPCWriteOperation::Prepare(DWORD count, PlcWriteItem* items) {
    if (count && !items) return E_INVALIDARG;
    // Both lists go together, because the work items in m_groups point into the objects owned by
    // m_pending.
    m_groups.clear();
    m_pending.clear();
    return GuardOutOfMemory([&] {
        for (DWORD i = 0; i < count; ++i) {
            PlcWriteItem& item = items[i];
            // An item without a tag fails alone and untracked; the remaining items are still
            // prepared.
            if (!item.tag) {
                item.error = E_INVALIDARG;
                continue;
            }
            std::vector<WORD> objects;
            const char16_t* failText = kTextWriteFailed;
            const HRESULT hr = Check(item, &objects, &failText);
            // S_FALSE is a success code, so it needs its own branch ahead of the others; otherwise
            // the item would be registered with no objects.
            if (hr == S_FALSE) {
                item.error = S_OK;
                Track(item, kTextWriteSucceeded, S_OK);
            } else if (FAILED(hr)) {
                item.error = hr;
                Track(item, failText, hr);
            } else {
                // Provisional: Execute overwrites it with the outcome of the exchanges.
                item.error = S_OK;
                const HRESULT registered = Register(item, std::move(objects));
                if (FAILED(registered)) return registered;
            }
        }
        return S_OK;
    });
}

// May run on a runner task, so it leaves its outcome in the group, the device work and the blocks,
// and does not touch the items' error fields. ItemResult reads that outcome afterwards.
void COPCWriteOperation::RunGroup(PortGroup& group) {
    group.exchanges = 0;
    std::shared_ptr<SerialLine> line;
    group.portResult = m_registry->GetPort(group.port, &line);
    if (FAILED(group.portResult)) return;
    for (auto& work : group.devices) {
        // Each device has its own guarded result, so a failure ends the remaining kinds of that
        // device while the next devices of the port still run.
        work->result = GuardOutOfMemory([&]() -> HRESULT {
            for (auto& [kind, indices] : work->indices) {
                // Indices arrive in item order and may repeat. Items covering 100 to 102 and 101
                // to 103 leave 100, 101, 102, 103 for packing.
                std::sort(indices.begin(), indices.end());
                indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
                BlockLimits limits;
                HRESULT hr = WriteLimits(*work->device, kind, &limits);
                std::vector<RequestBlock>& blocks = work->blocks[kind];
                if (SUCCEEDED(hr)) hr = PackBlocks(kind, indices, 0, limits.maxCount, &blocks);
                for (size_t b = 0; SUCCEEDED(hr) && b < blocks.size(); ++b) {
                    hr = BuildWriteRequest(blocks[b], *work->device);
                }
                if (FAILED(hr)) return hr;
                // Values in item order: a later item writing the same object wins.
                for (Pending* pending : work->items) {
                    // The item list holds all kinds of the device, while these blocks belong to
                    // one kind.
                    if (pending->item->tag->PlcObjectKind() != kind) continue;
                    const DWORD first = pending->item->tag->PlcObjectIndex();
                    for (RequestBlock& block : blocks) {
                        // Only the overlap of item and block is copied. An item at 10 with 5
                        // objects and a block at 12 with 8 give from 12 and to 15, so three
                        // objects are taken starting at offset 2 of the item.
                        const DWORD from = std::max(first, block.Index);
                        const DWORD to =
                            std::min<DWORD>(first + static_cast<DWORD>(pending->objects.size()),
                                            block.Index + block.Count);
                        if (from >= to) continue;
                        hr = IsBitKind(kind) ? PutBit(block, pending->objects[from - first] != 0)
                                             : PutWords(block, from, to - from,
                                                        pending->objects.data() + (from - first));
                        if (FAILED(hr)) return hr;
                    }
                }
                // Sending starts only after every item of this kind has placed its values, so no
                // block goes out half filled.
                for (RequestBlock& block : blocks) {
                    hr = ExecuteBlock(block, work->device, *line, *m_registry);
                    if (FAILED(hr)) return hr;
                    if (block.Status != kBlockSkipped) ++group.exchanges;
                }
            }
            return S_OK;
        });
    }
}

// Looks from the widest failure to the narrowest: port, then device, then the blocks that overlap
// the item. A port or device failure is therefore shared by all items below it.
HRESULT COPCWriteOperation::ItemResult(const PortGroup& group, const DeviceWork& work,
                                       const Pending& pending) {
    if (FAILED(group.portResult)) return group.portResult;
    if (FAILED(work.result)) return work.result;
    const DWORD kind = pending.item->tag->PlcObjectKind();
    const DWORD first = pending.item->tag->PlcObjectIndex();
    const DWORD end = first + static_cast<DWORD>(pending.objects.size());
    auto found = work.blocks.find(kind);
    if (found == work.blocks.end()) return E_FAIL;
    // An item can be spread over several blocks, so its covered objects are added up. Objects 10
    // to 14 in blocks 10 to 11 and 12 to 19 give 2 + 3 = 5, the full item.
    DWORD covered = 0;
    for (const RequestBlock& block : found->second) {
        const DWORD from = std::max(first, block.Index);
        const DWORD to = std::min<DWORD>(end, block.Index + block.Count);
        if (from >= to) continue;
        // The LastError test matters because HRESULT_FROM_WIN32(0) is S_OK, which would report a
        // failed block as written.
        if (block.Status == kBlockFailed && block.LastError)
            return HRESULT_FROM_WIN32(block.LastError);
        // Skipped blocks, blocks without payload and refusals all end here, and one such block
        // fails the whole item.
        if (block.Status != kBlockAnswered || IsRefusal(block.Payload)) return E_FAIL;
        covered += to - from;
    }
    return covered == end - first ? S_OK : E_FAIL;
}

// Returns S_OK even when items fail; callers must look at each item's error. Results are gathered
// and tracked here, after the group tasks, so the sink is not called from RunGroup.
HRESULT COPCWriteOperation::Execute() {
    RunPortGroups(m_runner, m_groups, [this](PortGroup& group) { RunGroup(group); });
    m_lastExchanges = 0;
    for (auto& group : m_groups) {
        m_lastExchanges += group->exchanges;
        for (auto& work : group->devices) {
            for (Pending* pending : work->items) {
                const HRESULT result = ItemResult(*group, *work, *pending);
                pending->item->error = result;
                Track(*pending->item, SUCCEEDED(result) ? kTextWriteSucceeded : kTextWriteFailed,
                      result);
            }
        }
    }
    return S_OK;
}
