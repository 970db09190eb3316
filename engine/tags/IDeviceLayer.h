// IDeviceLayer: what the scanner asks of the PLC side: readers for device channels, writes of
// device items, and the start and stop hooks.
#pragma once

#include <memory>
#include <string_view>

#include "engine/tags/IChannelReader.h"
#include "platform/oleaut/variant.h"

class COPCScanner;
class COPCTag;

// The scanner hands the device layer only what the PLC answers: key 0 of tags whose source is
// TagSource::Device. Everything else (static, simulated, counter and property values) the tag
// engine reads and writes itself.
class IDeviceLayer {
  public:
    // A reader for the device pairs of one channel, bound to the scanner and the channel key.
    virtual HRESULT CreateReader(COPCScanner* scanner, std::u16string_view channelKey,
                                 std::unique_ptr<IChannelReader>& out) = 0;
    // One write operation over the given tags (values in their canonical types, as the client
    // sent them after the DA layer's checks); errors[i] receives each tag's result. The
    // operation gets the scanner and the TrackingWrites setting; autoUpdateCache says whether a
    // successful write also goes into the tag's cache (WriteAutoUpdateCache).
    virtual HRESULT WriteTags(COPCScanner* scanner, DWORD trackingWrites, bool autoUpdateCache,
                              DWORD count, COPCTag* const* tags, const VARIANT* values,
                              HRESULT* errors) = 0;
    // The scanner starts running (nothing to do for PLCs) and stops running (close every port).
    virtual void OnScannerStart() = 0;
    virtual void OnScannerStop() = 0;

  protected:
    ~IDeviceLayer() = default;
};
