// TagChannelReader: local reads of a channel's pairs and the device layer's share.
#include "engine/tags/TagChannelReader.h"

#include "common/out_of_memory.h"
#include "engine/tags/IDeviceLayer.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"

// Splits a channel's tag list by who can answer each pair and reads all of it once per cycle.
// SetTagList sorts the pairs into local ones, device ones and device ones nobody can read, and
// makes the device reader when first needed. Scan then reads the local pairs, marks the unreadable
// tags and lets the device reader do its share. The lists hold references on their tags until the
// next list or Detach.
TagChannelReader::TagChannelReader(COPCScanner* scanner, std::u16string channelKey,
                                   IDeviceLayer* deviceLayer)
    : m_scanner(scanner), m_key(std::move(channelKey)), m_deviceLayer(deviceLayer) {}

// Covers a channel that never detached; after an earlier Detach this finds nothing left to do.
TagChannelReader::~TagChannelReader() {
    Detach();
}

// Builds the new lists aside and swaps them in last, so a failure on the way leaves the old local
// lists in use. For example, with a device layer, device pair (A, 0) goes to the device reader,
// while (A, 5), if not a device key, is read locally.
HRESULT TagChannelReader::SetTagList(ULONG count, COPCTag* const* tags, const DWORD* keys) {
    return GuardOutOfMemory([&]() -> HRESULT {
        std::vector<LocalPair> local;
        std::vector<ComPtr<COPCTag>> unreadable;
        std::vector<COPCTag*> deviceTags;
        std::vector<DWORD> deviceKeys;
        for (ULONG i = 0; i < count; ++i) {
            if (!tags[i]->IsDeviceKey(keys[i])) {
                local.push_back(LocalPair{tags[i], keys[i]});
            } else if (m_deviceLayer) {
                deviceTags.push_back(tags[i]);
                deviceKeys.push_back(keys[i]);
            } else {
                unreadable.emplace_back(tags[i]);
            }
        }
        if (!deviceTags.empty() && !m_deviceReader) {
            HRESULT hr = m_deviceLayer->CreateReader(m_scanner, m_key, m_deviceReader);
            if (FAILED(hr)) return hr;
        }
        // An existing reader gets the list even when it is empty; otherwise it would go on reading
        // tags that have left the channel.
        if (m_deviceReader) {
            HRESULT hr = m_deviceReader->SetTagList(static_cast<ULONG>(deviceTags.size()),
                                                    deviceTags.data(), deviceKeys.data());
            if (FAILED(hr)) return hr;
        }
        // The swap can't fail. The former lists end up in the local variables, which release their
        // tag references on return.
        m_local.swap(local);
        m_unreadable.swap(unreadable);
        return S_OK;
    });
}

HRESULT TagChannelReader::Scan() {
    // One update time for the cycle: the pairs are read one after the other within it.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    CVariant value;
    for (const LocalPair& pair : m_local) {
        // These defaults stand if ReadDevice fails without setting them. The failure code is
        // stored with the tag too, so a bad read doesn't end the cycle for the others.
        WORD quality = OPC_QUALITY_BAD;
        FILETIME timestamp{};
        HRESULT hr = pair.tag->ReadDevice(pair.key, &quality, &timestamp, &value);
        if (hr == S_FALSE) continue;  // deleted: the tag keeps reporting its configuration error
        pair.tag->StoreReadResult(pair.key, now, timestamp, quality, &value, hr);
    }
    // Repeated every cycle, so these tags keep getting a fresh update time along with the
    // configuration error.
    for (const auto& tag : m_unreadable) {
        if (!tag->IsDeleted())
            tag->StoreReadResult(0, now, now, OPC_QUALITY_CONFIG_ERROR, nullptr, S_OK);
    }
    // Local failures live in the tags alone; the scan's result is that of the device reader.
    return m_deviceReader ? m_deviceReader->Scan() : S_OK;
}

void TagChannelReader::Detach() {
    // The device reader must drop its tags and devices before it is destroyed. A later SetTagList
    // with device pairs would make a new one.
    if (m_deviceReader) m_deviceReader->Detach();
    m_deviceReader.reset();
    m_local.clear();
    m_unreadable.clear();
}
