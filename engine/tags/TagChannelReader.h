// TagChannelReader: the reader of every channel: reads the keys the tags answer themselves and
// hands key 0 of PLC items to a reader of the device layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/tags/COPCTag.h"
#include "engine/tags/IChannelReader.h"

class COPCScanner;
class IDeviceLayer;

// Called by its channel under the channel lock only (see IChannelReader). The device layer's
// reader is made on the first list that holds a device pair. Without a device layer, device pairs
// read as BAD configuration error (0x04).
class TagChannelReader : public IChannelReader {
  public:
    TagChannelReader(COPCScanner* scanner, std::u16string channelKey, IDeviceLayer* deviceLayer);
    ~TagChannelReader() override;

    HRESULT SetTagList(ULONG count, COPCTag* const* tags, const DWORD* keys) override;
    HRESULT Scan() override;
    void Detach() override;

  private:
    struct LocalPair {
        ComPtr<COPCTag> tag;
        DWORD key;
    };

    COPCScanner* m_scanner;
    const std::u16string m_key;
    IDeviceLayer* m_deviceLayer;
    std::unique_ptr<IChannelReader> m_deviceReader;
    std::vector<LocalPair> m_local;
    std::vector<ComPtr<COPCTag>> m_unreadable;  // device pairs without a device layer
};
