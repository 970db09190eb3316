// Read operation: group by port and device, pack, exchange, then take values per tag.
#include "plc/COPCReadOperation.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/clock.h"
#include "plc/ExecuteBlock.h"
#include "plc/plc_values.h"
#include "plc/run_port_groups.h"
#include "plc/uni_te_requests.h"

using namespace unite;

namespace {

// The block that answers for object cur of base kind blocks, or null.
const RequestBlock* FindBlock(const std::vector<RequestBlock>& blocks, DWORD cur) {
    // Needs the blocks in ascending order of Index. The search finds the first block that starts
    // after cur, so the one before it is the sole candidate.
    auto after = std::upper_bound(blocks.begin(), blocks.end(), cur,
                                  [](DWORD x, const RequestBlock& b) { return x < b.Index; });
    if (after == blocks.begin()) return nullptr;
    const RequestBlock& block = *(after - 1);
    // A block at index 10 with 5 objects answers for 10 to 14; for 15 the difference is 5 and the
    // result is null.
    return cur - block.Index < ObjectsPerBlock(block) ? &block : nullptr;
}

// Turns a reading into a failed one. The value must already be a valid VARIANT, as it is cleared
// first, and a success code passed in becomes E_FAIL so that the result is a failure whatever the
// caller gives.
void CannotBeTaken(PlcTagReading* reading, HRESULT result) {
    VariantClear(&reading->value);
    reading->quality = kQualityBad;
    reading->timeStamp = CurrentClock().SystemTime();
    reading->result = FAILED(result) ? result : E_FAIL;
}

}  // namespace

COPCReadOperation::COPCReadOperation(std::shared_ptr<PortRegistry> registry, PlcTaskRunner runner)
    : m_registry(std::move(registry)), m_runner(std::move(runner)) {}

COPCReadOperation::~COPCReadOperation() = default;

HRESULT COPCReadOperation::AddTag(PlcTag* tag) {
    if (!tag) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    return GuardOutOfMemory([&] { return Register(tag); });
}

void COPCReadOperation::Clear() {
    CWriteLock lock(m_lock);
    m_groups.clear();
    m_pairs.clear();
}

HRESULT COPCReadOperation::Register(PlcTag* tag) {
    const std::shared_ptr<DeviceSettings> device = tag->PlcDevice();
    const DWORD kind = tag->PlcObjectKind();
    const WORD count = tag->PlcObjectCount();
    // A tag that cannot be read is left out with a success code, so SetTagList carries on with the
    // next one.
    if (!device || !device->Port || kind > kMaxKind || count == 0) return S_FALSE;
    DeviceWork* work = &DeviceWorkFor(m_groups, device);
    // Filed under the base kind, so kinds that share a base are packed into the same blocks.
    std::vector<DWORD>& indices = work->indices[ReadBaseKind(kind)];
    const DWORD index = tag->PlcObjectIndex();
    for (DWORD i = 0; i < count; ++i) {
        const DWORD at = ReadRegistrationIndex(kind, index + i);
        // Compares with the last index only, which cheaply drops repeats when consecutive objects
        // map to one index; RunGroup removes the remaining duplicates.
        if (indices.empty() || indices.back() != at) indices.push_back(at);
    }
    return S_OK;
}

void COPCReadOperation::RunGroup(PortGroup& group) {
    // Taken before the port is asked for, as it becomes the time stamp of the group's tags when
    // the line cannot be had.
    group.attemptTime = CurrentClock().SystemTime();
    group.exchanges = 0;
    std::shared_ptr<SerialLine> line;
    group.portResult = m_registry->GetPort(group.port, &line);
    // The devices keep the results of an earlier run here, so CollectValue must look at portResult
    // before them.
    if (FAILED(group.portResult)) return;
    for (auto& work : group.devices) {
        // The result is kept per device: a failure ends the work for this device, and the loop
        // goes on to the next one on the line.
        work->result = GuardOutOfMemory([&]() -> HRESULT {
            // Without this, a run that stops early would leave answers from the previous run to be
            // taken as new.
            work->blocks.clear();
            for (auto& [kind, indices] : work->indices) {
                // Registration order is arbitrary, while packing works on ascending, distinct
                // indices. The list is changed in place, so tags added later are merged in by the
                // next run.
                std::sort(indices.begin(), indices.end());
                indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
                BlockLimits limits;
                HRESULT hr = ReadLimits(*work->device, kind, &limits);
                if (SUCCEEDED(hr)) {
                    hr = PackBlocks(kind, indices, limits.maxGap, limits.maxCount,
                                    &work->blocks[kind]);
                }
                if (FAILED(hr)) return hr;
                for (RequestBlock& block : work->blocks[kind]) {
                    hr = BuildReadRequest(block, *work->device);
                    if (SUCCEEDED(hr)) hr = ExecuteBlock(block, work->device, *line, *m_registry);
                    if (FAILED(hr)) return hr;
                    // Counts blocks that were really exchanged; skipped ones do not show in
                    // LastExchangeCount.
                    if (block.Status != kBlockSkipped) ++group.exchanges;
                }
            }
            return S_OK;
        });
    }
}

HRESULT COPCReadOperation::Execute() {
    // Scan calls this with m_lock already held for writing, so the lock has to be re-entrant for
    // its owner.
    CWriteLock lock(m_lock);
    RunPortGroups(m_runner, m_groups, [this](PortGroup& group) { RunGroup(group); });
    // Summed after the groups have run, so they keep separate counters and need not share one
    // while running.
    m_lastExchanges = 0;
    for (auto& group : m_groups) m_lastExchanges += group->exchanges;
    // Success here does not mean that the devices answered: failures stay in portResult, in each
    // device's result and in the blocks, and come out per tag in CollectValue.
    return S_OK;
}

COPCReadOperation::DeviceWork* COPCReadOperation::FindWork(const DeviceSettings* device,
                                                           PortGroup** found) {
    for (auto& group : m_groups) {
        for (auto& work : group->devices) {
            // Matches the settings object by address, so a tag that has since been given another
            // DeviceSettings object is not found until it is registered again.
            if (work->device.get() == device) {
                *found = group.get();
                return work.get();
            }
        }
    }
    return nullptr;
}

void COPCReadOperation::CollectValue(const PlcTag& tag, PlcTagReading* reading) {
    VariantClear(&reading->value);
    const std::shared_ptr<DeviceSettings> device = tag.PlcDevice();
    const DWORD kind = tag.PlcObjectKind();
    const WORD count = tag.PlcObjectCount();
    PortGroup* group = nullptr;
    DeviceWork* work = device ? FindWork(device.get(), &group) : nullptr;
    if (!work || kind > kMaxKind || count == 0) return CannotBeTaken(reading, E_FAIL);
    if (FAILED(group->portResult)) {
        // The line could not be had: a communication failure for every tag on it.
        reading->quality = kQualityCommFailure;
        reading->timeStamp = group->attemptTime;
        // The failure shows in the quality alone: the result is a success and the value stays
        // empty.
        reading->result = S_OK;
        return;
    }
    // One failed step marks the device's tags as bad, including those whose blocks were answered
    // before it.
    if (FAILED(work->result)) return CannotBeTaken(reading, work->result);
    const std::vector<RequestBlock>& blocks = work->blocks[ReadBaseKind(kind)];
    std::vector<WORD> objects(count);
    // Empty for word kinds, which makes the copy loop after the collection do nothing for them.
    std::vector<BYTE> bits(IsBitKind(kind) ? count : 0);
    // Starting from good quality and time 0 lets the loop end with the lowest quality and the
    // latest time among the blocks used.
    WORD quality = kQualityGood;
    ULONGLONG timeStamp = 0;
    bool complete = true;
    // A tag may be spread over several blocks, so each round takes what one block holds and moves
    // on by that much.
    for (DWORD pos = 0; pos < count;) {
        const DWORD cur = tag.PlcObjectIndex() + pos;
        const RequestBlock* block = FindBlock(blocks, ReadRegistrationIndex(kind, cur));
        if (!block) return CannotBeTaken(reading, E_FAIL);
        const DWORD start = ReadRegistrationIndex(kind, block->Index);
        // Where object and registration indices agree, a block of 8 from 10 and a tag of 4 at 16
        // give 10 + 8 - 16 = 2 objects, and the next round fetches the other 2.
        const DWORD take = std::min<DWORD>(start + ObjectsPerBlock(*block) - cur, count - pos);
        WORD q = 0;
        ULONGLONG t = 0;
        const HRESULT hr = IsBitKind(kind)
                               ? GetBits(*block, kind, cur, take, bits.data() + pos, &q, &t)
                               : GetWords(*block, kind, cur, take, objects.data() + pos,
                                          device->ReverseWordBits, &q, &t);
        if (FAILED(hr)) return CannotBeTaken(reading, hr);
        // The loop goes on after a part without values, so the quality and time still cover the
        // remaining blocks.
        if (hr == S_FALSE) complete = false;
        quality = std::min(quality, q);
        timeStamp = std::max(timeStamp, t);
        pos += take;
    }
    reading->quality = quality;
    reading->timeStamp = timeStamp;
    reading->result = S_OK;
    // An incomplete tag keeps its quality and time with an S_OK result, but gets no partial value.
    if (!complete) return;
    // Bits are widened to one word each, so ObjectsToVariant takes the same input for both kinds.
    for (size_t i = 0; i < bits.size(); ++i) objects[i] = bits[i];
    const HRESULT hr =
        ObjectsToVariant(tag.DeviceDataType(), objects.data(), objects.size(), tag.PlcTextLength(),
                         tag.PlcArrayLowerBound(), &reading->value);
    if (FAILED(hr)) CannotBeTaken(reading, hr);
}

HRESULT COPCReadOperation::GetTagValue(const PlcTag* tag, PlcTagReading* reading) {
    if (!tag || !reading) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    const HRESULT hr = GuardOutOfMemory([&] {
        CollectValue(*tag, reading);
        return S_OK;
    });
    // Running out of memory midway could leave the reading half filled, so it is replaced as a
    // whole.
    if (FAILED(hr)) CannotBeTaken(reading, hr);
    // S_OK can come with a communication-failure quality, so callers must look at the quality too.
    return reading->result;
}

HRESULT COPCReadOperation::SetTagList(DWORD count, PlcTag* const* tags, const DWORD* keys) {
    // A count of zero may come with null arrays and simply empties the list.
    if (count && (!tags || !keys)) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_groups.clear();
    m_pairs.clear();
    return GuardOutOfMemory([&] {
        std::vector<PlcTag*> registered;
        for (DWORD i = 0; i < count; ++i) {
            if (!tags[i]) continue;
            // Kept even when the key has no read right, so that Scan can report OPC_E_BADRIGHTS
            // for it.
            m_pairs.emplace_back(tags[i], keys[i]);
            if (!(tags[i]->AccessRights(keys[i]) & kPlcAccessRead)) continue;
            // A tag listed under several keys is registered once, at its first readable key.
            if (std::find(registered.begin(), registered.end(), tags[i]) != registered.end()) {
                continue;
            }
            registered.push_back(tags[i]);
            const HRESULT hr = Register(tags[i]);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

HRESULT COPCReadOperation::Scan() {
    CWriteLock lock(m_lock);
    HRESULT hr = Execute();
    if (FAILED(hr)) return hr;
    // Taken after the exchanges and shared by the whole list, so the keys of one scan carry the
    // same scan time.
    const FILETIME now = UInt64ToFileTime(CurrentClock().SystemTime());
    // Each tag's objects are taken once, whatever number of keys it has in the list.
    std::map<PlcTag*, PlcTagReading> readings;
    hr = GuardOutOfMemory([&] {
        for (auto& [tag, key] : m_pairs) {
            if (!(tag->AccessRights(key) & kPlcAccessRead)) {
                VARIANT empty;
                VariantInit(&empty);
                // The device time is zero because nothing was read for this key.
                tag->SetValueFromDevice(key, now, FILETIME{0, 0}, kQualityBad, empty,
                                        OPC_E_BADRIGHTS);
                continue;
            }
            auto [entry, made] = readings.try_emplace(tag);
            if (made) CollectValue(*tag, &entry->second);
            const PlcTagReading& r = entry->second;
            tag->SetValueFromDevice(key, now, UInt64ToFileTime(r.timeStamp), r.quality, r.value,
                                    r.result);
        }
        return S_OK;
    });
    // Outside the guarded part, so values collected before a failure are released as well, and not
    // before the tags have been handed them.
    for (auto& entry : readings) VariantClear(&entry.second.value);
    return hr;
}

size_t COPCReadOperation::LastExchangeCount() {
    CReadLock lock(m_lock);
    return m_lastExchanges;
}
