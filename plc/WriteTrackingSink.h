// Where the texts of a write go when write tracking is on.
#pragma once

#include "platform/win32/types.h"

// Implemented by the event server. mode is the "TrackingWrites" setting (1 tracking event,
// 2 simple event, 3 both); severity is 100 for result 0, 200 for a positive result, 500 for a
// failure. Called from the write operation's thread, after its checks, with no plc lock held.
class WriteTrackingSink {
  public:
    virtual ~WriteTrackingSink() = default;
    virtual void PublishWriteText(const char16_t* source, const char16_t* text, DWORD severity,
                                  DWORD mode) = 0;
};

// The texts a write produces.
inline constexpr char16_t kTextNotWriteable[] =
    u"An attempt was made to write into non-writeable item.";
inline constexpr char16_t kTextDeviceTypeConversion[] =
    u"Unable to convert the value into the device data type.";
inline constexpr char16_t kTextFailedErrorField[] = u"FAILED Error field specified.";
inline constexpr char16_t kTextEmptyValue[] = u"Incorrect empty value specified.";
inline constexpr char16_t kTextCanonicalTypeConversion[] =
    u"Unable to convert the value into the canonical data type.";
inline constexpr char16_t kTextWriteSucceeded[] = u"Write operation succeeded.";
inline constexpr char16_t kTextWriteFailed[] = u"Write operation failed.";

// Severity of a tracked write text by its result.
constexpr DWORD WriteTextSeverity(HRESULT result) {
    return result == 0 ? 100 : result > 0 ? 200 : 500;
}
