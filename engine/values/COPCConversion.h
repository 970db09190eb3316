// COPCConversion: one engineering-unit conversion of the "Conversions" table, shared by the items
// that name it.
#pragma once

#include <string>
#include <string_view>

#include "engine/values/NamedDefinition.h"
#include "platform/oleaut/variant.h"

// clang-format off
constexpr LONG CONVERSION_NONE        = 0;
constexpr LONG CONVERSION_LINEAR      = 1;
constexpr LONG CONVERSION_SQUARE_ROOT = 2;  // other kinds behave as none
constexpr LONG CLAMP_NONE             = 0;
constexpr LONG CLAMP_TO_EU_RANGE      = 1;
constexpr LONG CLAMP_TO_LIMITS        = 2;  // other modes behave as none
// clang-format on

// The configuration loader calls, for a row: Create (or the one registered under the ID), SetID,
// SetName, SetKind(ConversionType), SetClampMode(ClampMode); for kinds 1 and 2
// SetRanges(EULow, EUHigh, RawLow, RawHigh); for clamp mode 2 SetClampLimits(ClampLow,
// ClampHigh). A failed setter ends the row with its error.
//
// Values: reads go RawToEU, writes EUToRaw; both answer VT_R8 (arrays of it, element-wise,
// keeping lower bound and length). The ranges start as 0..1 (EU and raw), so no range is ever
// empty. No NaN or infinity leaves a conversion: a result that is not finite (a NaN read from a
// float object, or a value so large the scaling overflows) fails with DISP_E_OVERFLOW; under
// the square root a raw value below raw low counts as raw low (the quotient is taken as 0).
//
// Locking: the conversion's own critical section guards its settings.
class COPCConversion : public NamedDefinition {
  public:
    COPCConversion();
    static HRESULT Create(ComPtr<COPCConversion>& out);

    static constexpr VARTYPE kValueType = VT_R8;

    HRESULT SetKind(LONG kind);
    LONG GetKind() const;
    // E_INVALIDARG when a low equals its high or a bound is not finite; the old ranges stay.
    HRESULT SetRanges(double euLow, double euHigh, double rawLow, double rawHigh);
    void GetRanges(double* euLow, double* euHigh, double* rawLow, double* rawHigh) const;
    HRESULT SetClampMode(LONG mode);
    LONG GetClampMode() const;
    // E_INVALIDARG when high <= low or a limit is not finite; the old limits stay.
    HRESULT SetClampLimits(double low, double high);
    void GetClampLimits(double* low, double* high) const;

    // in: any type that changes to VT_R8 (booleans count 1 and 0); out is cleared first and
    // written only on success. Kinds other than 1 and 2 copy the value unchanged.
    HRESULT RawToEU(const VARIANT* in, VARIANT* out) const;
    // in changes to VT_R8 with booleans as OLE values (-1 and 0). No clamping.
    HRESULT EUToRaw(const VARIANT* in, VARIANT* out) const;

  protected:
    ~COPCConversion() override;

  private:
    struct Settings {
        LONG kind = CONVERSION_NONE;
        LONG clampMode = CLAMP_NONE;
        double euLow = 0.0, euHigh = 1.0;
        double rawLow = 0.0, rawHigh = 1.0;
        double clampLow = 0.0, clampHigh = 1.0;
    };
    Settings Snapshot() const;
    static HRESULT ScalarRawToEU(const Settings& s, const VARIANT* in, double* out);
    static HRESULT ScalarEUToRaw(const Settings& s, const VARIANT* in, double* out);
    template <class Scalar>
    static HRESULT Apply(const Settings& s, const VARIANT* in, VARIANT* out, Scalar scalar);

    Settings m_settings;
};
