// COPCConversion: linear and square-root scaling between raw device values and engineering
// units, with clamping on reads.
#include "engine/values/COPCConversion.h"

#include <cmath>
#include <new>

#include "engine/values/value_types.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"

// Scales values between raw device units and engineering units, one by one or as whole arrays. The
// setters check their input and change the settings under the write lock. A conversion first
// copies the settings through Snapshot and then works without the lock. Both directions share
// Apply, which deals with variants and arrays and calls the scalar function of its direction for
// each number.
COPCConversion::COPCConversion() = default;
COPCConversion::~COPCConversion() = default;

HRESULT COPCConversion::Create(ComPtr<COPCConversion>& out) {
    return CreateRefCounted(out);
}

// Any number is accepted; Apply decides which kinds scale.
HRESULT COPCConversion::SetKind(LONG kind) {
    CWriteLock lock(m_lock);
    m_settings.kind = kind;
    return S_OK;
}

LONG COPCConversion::GetKind() const {
    CReadLock lock(m_lock);
    return m_settings.kind;
}

HRESULT COPCConversion::SetRanges(double euLow, double euHigh, double rawLow, double rawHigh) {
    for (double v : {euLow, euHigh, rawLow, rawHigh}) {
        if (!std::isfinite(v)) return E_INVALIDARG;
    }
    // Each range's width is a divisor: the raw width when reading, the EU width when writing.
    // Equal ends would divide by zero.
    if (euLow == euHigh || rawLow == rawHigh) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_settings.euLow = euLow;
    m_settings.euHigh = euHigh;
    m_settings.rawLow = rawLow;
    m_settings.rawHigh = rawHigh;
    return S_OK;
}

// Reads all four bounds under one lock, so they belong to the same SetRanges call. Null pointers
// are skipped.
void COPCConversion::GetRanges(double* euLow, double* euHigh, double* rawLow,
                               double* rawHigh) const {
    CReadLock lock(m_lock);
    if (euLow) *euLow = m_settings.euLow;
    if (euHigh) *euHigh = m_settings.euHigh;
    if (rawLow) *rawLow = m_settings.rawLow;
    if (rawHigh) *rawHigh = m_settings.rawHigh;
}

HRESULT COPCConversion::SetClampMode(LONG mode) {
    CWriteLock lock(m_lock);
    m_settings.clampMode = mode;
    return S_OK;
}

LONG COPCConversion::GetClampMode() const {
    CReadLock lock(m_lock);
    return m_settings.clampMode;
}

HRESULT COPCConversion::SetClampLimits(double low, double high) {
    // Checked before anything is stored, so a refused call leaves both old limits in place.
    if (!std::isfinite(low) || !std::isfinite(high) || high <= low) return E_INVALIDARG;
    CWriteLock lock(m_lock);
    m_settings.clampLow = low;
    m_settings.clampHigh = high;
    return S_OK;
}

void COPCConversion::GetClampLimits(double* low, double* high) const {
    CReadLock lock(m_lock);
    if (low) *low = m_settings.clampLow;
    if (high) *high = m_settings.clampHigh;
}

// A copy keeps one conversion, even of a long array, on one set of settings while a setter runs on
// another thread.
COPCConversion::Settings COPCConversion::Snapshot() const {
    CReadLock lock(m_lock);
    return m_settings;
}

// Takes the reading's place in the raw range and maps it to the EU range. With raw 0..4000 and EU
// 0..100, a reading of 1000 gives f = 0.25 and so 25; under the square root f becomes 0.5 and the
// result 50.
HRESULT COPCConversion::ScalarRawToEU(const Settings& s, const VARIANT* in, double* out) {
    CVariant x;
    HRESULT hr = ChangeType(&x, in, CHANGETYPE_BOOL_AS_INTEGER, VT_R8);
    if (FAILED(hr)) return hr;
    // Must come before the square root, whose test f > 0.0 is false for NaN and would turn it into
    // a plausible EU low.
    if (std::isnan(x.dblVal)) return DISP_E_OVERFLOW;
    double f = (x.dblVal - s.rawLow) / (s.rawHigh - s.rawLow);
    // Below the raw range the square root has no value: such a reading counts as raw low.
    if (s.kind == CONVERSION_SQUARE_ROOT) f = f > 0.0 ? std::sqrt(f) : 0.0;
    double y = (s.euHigh - s.euLow) * f + s.euLow;
    // Runs before the finite check: with a clamp on, an infinite result is brought to a limit and
    // passes, without one it fails below.
    if (s.clampMode == CLAMP_TO_EU_RANGE || s.clampMode == CLAMP_TO_LIMITS) {
        const double low = s.clampMode == CLAMP_TO_EU_RANGE ? s.euLow : s.clampLow;
        const double high = s.clampMode == CLAMP_TO_EU_RANGE ? s.euHigh : s.clampHigh;
        if (y < low) y = low;
        if (y > high) y = high;
    }
    if (!std::isfinite(y)) return DISP_E_OVERFLOW;
    *out = y;
    return S_OK;
}

// The inverse of ScalarRawToEU, squaring where that takes the root. With the same ranges, 50 gives
// f = 0.5, factor 0.25 and raw 1000.
HRESULT COPCConversion::ScalarEUToRaw(const Settings& s, const VARIANT* in, double* out) {
    CVariant y;
    HRESULT hr = ChangeType(&y, in, 0, VT_R8);
    if (FAILED(hr)) return hr;
    const double f = (y.dblVal - s.euLow) / (s.euHigh - s.euLow);
    const double factor = s.kind == CONVERSION_SQUARE_ROOT ? f * f : f;
    const double raw = (s.rawHigh - s.rawLow) * factor + s.rawLow;
    // Also catches a NaN or infinite input, which carries through the arithmetic to here.
    if (!std::isfinite(raw)) return DISP_E_OVERFLOW;
    *out = raw;
    return S_OK;
}

// in and out may be the same variant: out is cleared only after all input has been read and every
// result computed, so a failed scaling leaves it untouched.
template <class Scalar>
HRESULT COPCConversion::Apply(const Settings& s, const VARIANT* in, VARIANT* out, Scalar scalar) {
    if (!in || !out) return E_INVALIDARG;
    try {
        const bool known = s.kind == CONVERSION_LINEAR || s.kind == CONVERSION_SQUARE_ROOT;
        const bool array = (in->vt & VT_ARRAY) != 0;
        if (!known) {
            // Other kinds pass the value on, once it is known to be a number (or numbers).
            CVariant check;
            HRESULT hr = ChangeType(&check, in, CHANGETYPE_BOOL_AS_INTEGER,
                                    array ? VT_ARRAY | VT_R8 : VT_R8);
            // The converted check value is thrown away; out gets the input in its own type. With
            // in and out the same there is nothing to copy.
            if (FAILED(hr) || in == out) return hr;
            return VariantCopy(out, in);
        }
        if (!array) {
            double y = 0.0;
            HRESULT hr = scalar(s, in, &y);
            if (FAILED(hr)) return hr;
            VariantClear(out);
            out->vt = VT_R8;
            out->dblVal = y;
            return S_OK;
        }
        // Element by element into a VT_R8 array of the same bounds; the elements are taken as
        // variants so that each goes through the scalar rule with its own type.
        CVariant values;
        // Changes into a separate variant, so the caller's array isn't altered and the elements
        // stay readable until the end.
        HRESULT hr = ChangeType(&values, in, 0, VT_ARRAY | VT_VARIANT);
        if (FAILED(hr)) return hr;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(values.parray, 1, &lower);
        SafeArrayGetUBound(values.parray, 1, &upper);
        // Worked out in 64 bits, since the difference of two LONG bounds can overflow. Bounds 5 to
        // 9 give 5 elements; an empty array has upper = lower - 1 and gives 0.
        const ULONG count = static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1);
        SAFEARRAY* result = SafeArrayCreateVector(VT_R8, lower, count);
        if (!result) return DISP_E_BADVARTYPE;
        // The 64-bit counter can step past an upper bound at the LONG maximum, where a LONG would
        // overflow and never end the loop properly.
        for (LONGLONG n = lower; n <= upper; ++n) {
            LONG i = static_cast<LONG>(n);
            VARIANT* element = nullptr;
            double y = 0.0;
            // Yields a pointer into the array itself, not a copy, so the element belongs to values
            // and must not be cleared here.
            hr = SafeArrayPtrOfIndex(values.parray, &i, reinterpret_cast<void**>(&element));
            if (SUCCEEDED(hr)) hr = scalar(s, element, &y);
            if (SUCCEEDED(hr)) hr = SafeArrayPutElement(result, &i, &y);
            // One bad element fails the whole array; the partly filled result is still owned here
            // and has to be destroyed.
            if (FAILED(hr)) {
                SafeArrayDestroy(result);
                return hr;
            }
        }
        // From here on out owns the result array, and its VariantClear will free it.
        VariantClear(out);
        out->vt = VT_ARRAY | VT_R8;
        out->parray = result;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCConversion::RawToEU(const VARIANT* in, VARIANT* out) const {
    return Apply(Snapshot(), in, out, &ScalarRawToEU);
}

HRESULT COPCConversion::EUToRaw(const VARIANT* in, VARIANT* out) const {
    return Apply(Snapshot(), in, out, &ScalarEUToRaw);
}
