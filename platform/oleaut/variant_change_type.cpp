// The OLE type change. A source value is first read into a small tagged form (integer, real,
// currency, boolean, text), then written as the target type with the range and rounding rules.
#include "platform/oleaut/variant_change_type.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/com/IDispatch.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_internal.h"
#include "platform/oleaut/variant_text.h"

namespace {

using Int128 = __int128;
using oleaut::LocaleInfo;

// The locale of one change, looked up on first use: only text needs it, and the look-up copies
// the locale's words under a process-wide lock, which number-to-number changes must not pay.
class LazyLocale {
  public:
    explicit LazyLocale(LCID lcid) : m_lcid(lcid) {}
    const LocaleInfo& Get() {
        // The first call fills m_info and later calls return that same copy, so one change, even
        // of a whole array, looks the locale up at most once. The returned reference is good for
        // as long as this object lives.
        if (!m_info) m_info = oleaut::LocaleFor(m_lcid);
        return *m_info;
    }

  private:
    const LCID m_lcid;
    std::optional<LocaleInfo> m_info;
};

// Tells which field of Value holds the data. Date and Real share the field `real` but stay
// separate kinds, because ToText formats them differently.
enum class Kind { Integer, Real, Date, Currency, Bool, Text };

// A source value read out of its VARIANT; text points into the source's BSTR.
struct Value {
    Kind kind = Kind::Integer;
    // 128 bits hold the full signed and the full unsigned 64-bit range, so range checks need no
    // signed/unsigned cases, and the multiplication by 10000 in ToCurrency cannot overflow.
    Int128 integer = 0;
    double real = 0.0;    // Real and Date
    bool single = false;  // Real that came from VT_R4 (formats with 7 digits)
    // Scaled by 10000, as in CY: 2.5 is held as 25000.
    long long currency = 0;
    bool boolean = false;
    std::u16string_view text;
};

// Both bounds are inclusive. isUnsigned matters only for TRUE, which becomes max in an unsigned
// type and -1 in a signed one.
struct Range {
    Int128 min, max;
    bool isUnsigned;
};

// Doubles as the test for "is an integer type": IsIntegerOrReal and ChangeNumber rely on the
// result being false for everything else, in which case *r is left untouched.
bool IntegerRange(VARTYPE vt, Range* r) {
    // clang-format off
    switch (vt) {
        case VT_I1:   *r = {-128, 127, false}; return true;
        case VT_UI1:  *r = {0, 0xFF, true}; return true;
        case VT_I2:   *r = {-32768, 32767, false}; return true;
        case VT_UI2:  *r = {0, 0xFFFF, true}; return true;
        case VT_I4:
        case VT_INT:  *r = {-2147483648LL, 2147483647LL, false}; return true;
        case VT_UI4:
        case VT_UINT: *r = {0, 0xFFFFFFFFLL, true}; return true;
        case VT_I8:   *r = {INT64_MIN, INT64_MAX, false}; return true;
        case VT_UI8:  *r = {0, static_cast<Int128>(UINT64_MAX), true}; return true;
        default:      return false;
    }
    // clang-format on
}

// Round half to even, for values already known to be finite.
double RoundHalfEven(double x) {
    // floor goes towards minus infinity, so diff is in [0, 1) for negative values too. 2.5 gives
    // floor 2, a tie, even, so 2; 3.5 gives floor 3, odd, so 4; -2.5 gives floor -3, odd, so -2.
    double floor = std::floor(x);
    double diff = x - floor;
    if (diff > 0.5) return floor + 1.0;
    if (diff < 0.5) return floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// A real as an exact integer after rounding; false when it is not finite or beyond 64 bits.
bool RealToInteger(double x, Int128* out) {
    // NaN has to be refused here, because both comparisons of the range test below are false for
    // it.
    if (!std::isfinite(x)) return false;
    double r = RoundHalfEven(x);
    // The accepted span is that of signed and unsigned 64-bit integers together; StoreInteger
    // narrows it to the target type. The upper bound is 2^64 and exclusive because 2^64 - 1 has no
    // exact double.
    if (r < -9223372036854775808.0 || r >= 18446744073709551616.0) return false;
    *out = static_cast<Int128>(r);
    return true;
}

// Rounds half to even in integer arithmetic, so no digit is lost through a double.
Int128 CurrencyToInteger(long long cy) {
    // Division truncates towards zero and rem takes the sign of cy. 25000 gives q = 2, rem = 5000,
    // a tie with q even, so 2; -35000 gives q = -3, rem = -5000, a tie with q odd, so -4.
    long long q = cy / 10000, rem = cy % 10000;
    // The sign comes from cy, not from q, since q can be 0: -6000 gives q = 0, rem = -6000 and
    // must become -1.
    long long sign = cy < 0 ? -1 : 1;
    long long half = rem < 0 ? -rem : rem;
    if (half > 5000 || (half == 5000 && q % 2 != 0)) q += sign;
    return q;
}

// A scaled value beyond 2^53 may be rounded to the nearest double before the division.
double CurrencyToReal(long long cy) {
    return static_cast<double>(cy) / 10000.0;
}

// Rounds half to even at the fourth decimal. RealToInteger accepts values up to 2^64, so the
// signed 64-bit limits are checked again here. NaN, infinity and a product that overflows to
// infinity all give false.
bool RealToCurrency(double x, long long* out) {
    Int128 scaled;
    if (!RealToInteger(x * 10000.0, &scaled) || scaled < INT64_MIN || scaled > INT64_MAX) {
        return false;
    }
    *out = static_cast<long long>(scaled);
    return true;
}

// The bounds are exclusive whole days so that the first and last day keep their time of day:
// 2958465.75 is 6 PM on 31 Dec 9999 and passes. NaN fails both comparisons and is refused.
bool DateInRange(double d) {
    return d > -657435.0 && d < 2958466.0;
}

// Ignores case for A to Z only; other letters must be identical. An empty word matches nothing, so
// a locale word that is empty cannot make blank text count as a boolean.
bool WordMatches(std::u16string_view text, std::u16string_view word) {
    if (text.size() != word.size() || word.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(text[i]) != lower(word[i])) return false;
    }
    return true;
}

// Reads a scalar source (not byref, not an array) into v.
HRESULT Read(const VARIANT& s, Value* v) {
    // clang-format off
    switch (s.vt) {
        // The integer cases do not set kind and rely on the default of a fresh Value. An empty
        // source reads as 0; its change to text is handled in ChangeScalar before Read is called.
        case VT_EMPTY: v->integer = 0; return S_OK;
        case VT_I1:    v->integer = s.cVal; return S_OK;
        case VT_UI1:   v->integer = s.bVal; return S_OK;
        case VT_I2:    v->integer = s.iVal; return S_OK;
        case VT_UI2:   v->integer = s.uiVal; return S_OK;
        case VT_I4:    v->integer = s.lVal; return S_OK;
        case VT_UI4:   v->integer = s.ulVal; return S_OK;
        case VT_INT:   v->integer = s.intVal; return S_OK;
        case VT_UINT:  v->integer = s.uintVal; return S_OK;
        case VT_I8:    v->integer = s.llVal; return S_OK;
        case VT_UI8:   v->integer = s.ullVal; return S_OK;
        case VT_R4:    v->kind = Kind::Real; v->real = s.fltVal; v->single = true; return S_OK;
        case VT_R8:    v->kind = Kind::Real; v->real = s.dblVal; return S_OK;
        case VT_DATE:  v->kind = Kind::Date; v->real = s.date; return S_OK;
        case VT_CY:    v->kind = Kind::Currency; v->currency = s.cyVal.int64; return S_OK;
        // Any non-zero bit pattern counts as TRUE, not just VARIANT_TRUE.
        case VT_BOOL:  v->kind = Kind::Bool; v->boolean = s.boolVal != 0; return S_OK;
        case VT_BSTR:
            v->kind = Kind::Text;
            // A null BSTR is an empty string, with SysStringLen giving 0 for it. Taking the length
            // from the BSTR keeps embedded null characters.
            v->text = std::u16string_view(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
            return S_OK;
        // Ends here for VT_NULL, VT_ERROR, interfaces, and array or byref variants found as
        // elements of a VT_VARIANT array.
        default:       return DISP_E_TYPEMISMATCH;
    }
    // clang-format on
}

// Text to a number, for numeric targets.
HRESULT ParseText(const Value& v, LazyLocale& locale, Value* number) {
    auto parsed = oleaut::text::ParseNumber(v.text, locale.Get());
    if (!parsed) return DISP_E_TYPEMISMATCH;
    // Text that is a number but too large for a double is an overflow, not a mismatch.
    if (std::isinf(parsed->real)) return DISP_E_OVERFLOW;
    // Integers bypass the double so that all 64 bits survive: 9007199254740993 would lose its last
    // digit as a real. Negating in 128 bits lets a magnitude of 9223372036854775808 become the
    // lowest VT_I8 value.
    if (parsed->isInteger) {
        number->kind = Kind::Integer;
        number->integer = parsed->negative ? -static_cast<Int128>(parsed->magnitude)
                                           : static_cast<Int128>(parsed->magnitude);
    } else {
        number->kind = Kind::Real;
        number->real = parsed->real;
    }
    return S_OK;
}

// n as integer type vt, when it is in vt's range.
HRESULT StoreInteger(Int128 n, VARTYPE vt, VARIANT* out) {
    // vt must be one of the integer types; both callers make sure of that. For another type the
    // range would stay 0 to 0 and the default case below would store it as ullVal.
    Range range{};
    IntegerRange(vt, &range);
    // The check comes before the first write to out. ChangeNumber passes the caller's own
    // destination, which must stay as it was on overflow.
    if (n < range.min || n > range.max) return DISP_E_OVERFLOW;
    out->vt = vt;
    switch (vt) {
        case VT_I1:
            out->cVal = static_cast<signed char>(n);
            break;
        case VT_UI1:
            out->bVal = static_cast<BYTE>(n);
            break;
        case VT_I2:
            out->iVal = static_cast<SHORT>(n);
            break;
        case VT_UI2:
            out->uiVal = static_cast<USHORT>(n);
            break;
        case VT_I4:
            out->lVal = static_cast<LONG>(n);
            break;
        case VT_UI4:
            out->ulVal = static_cast<ULONG>(n);
            break;
        case VT_INT:
            out->intVal = static_cast<INT>(n);
            break;
        case VT_UINT:
            out->uintVal = static_cast<UINT>(n);
            break;
        case VT_I8:
            out->llVal = static_cast<LONGLONG>(n);
            break;
        default:
            out->ullVal = static_cast<ULONGLONG>(n);
            break;
    }
    return S_OK;
}

HRESULT ToInteger(const Value& v, VARTYPE vt, LazyLocale& locale, VARIANT* out) {
    Range range{};
    IntegerRange(vt, &range);
    Int128 n = 0;
    switch (v.kind) {
        case Kind::Integer:
            n = v.integer;
            break;
        case Kind::Real:
        case Kind::Date:
            // Dates go the same way as reals, so the time of day is rounded: day 2.75 becomes 3.
            if (!RealToInteger(v.real, &n)) return DISP_E_OVERFLOW;
            break;
        case Kind::Currency:
            n = CurrencyToInteger(v.currency);
            break;
        // TRUE is -1, which unsigned types hold as all bits set.
        case Kind::Bool:
            // TRUE becomes 255 for VT_UI1 and -1 for VT_I4. The plain -1 would fail the range
            // check of an unsigned type.
            n = v.boolean ? (range.isUnsigned ? range.max : -1) : 0;
            break;
        case Kind::Text: {
            Value number;
            HRESULT hr = ParseText(v, locale, &number);
            if (FAILED(hr)) return hr;
            // Goes one level deep at most, because ParseText yields only Integer or Real. Text
            // read as 2.5 is therefore rounded like a real and becomes 2.
            return ToInteger(number, vt, locale, out);
        }
    }
    return StoreInteger(n, vt, out);
}

// Any source as a double, for the real and date targets.
HRESULT AsReal(const Value& v, LazyLocale& locale, double* out) {
    switch (v.kind) {
        // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
        case Kind::Integer:
            *out = static_cast<double>(v.integer);
            return S_OK;
        case Kind::Real:
        case Kind::Date:
            *out = v.real;
            return S_OK;
        case Kind::Currency:
            *out = CurrencyToReal(v.currency);
            return S_OK;
        case Kind::Bool:
            *out = v.boolean ? -1.0 : 0.0;
            return S_OK;
        case Kind::Text: {
            Value number;
            HRESULT hr = ParseText(v, locale, &number);
            if (FAILED(hr)) return hr;
            // One level deep, as ParseText never yields Text.
            return AsReal(number, locale, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// d as VT_R4 (when in its range) or VT_R8.
HRESULT StoreReal(double d, VARTYPE vt, VARIANT* out) {
    if (vt == VT_R4) {
        // Tested before anything is written, since out may be the caller's destination. Infinity
        // is an overflow for VT_R4, while VT_R8 below takes any double.
        if (d > FLT_MAX || d < -FLT_MAX) return DISP_E_OVERFLOW;
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(d);
    } else {
        out->vt = VT_R8;
        out->dblVal = d;
    }
    return S_OK;
}

HRESULT ToReal(const Value& v, VARTYPE vt, LazyLocale& locale, VARIANT* out) {
    double d;
    HRESULT hr = AsReal(v, locale, &d);
    // d is set only when AsReal succeeds, so it must not be read on failure.
    return FAILED(hr) ? hr : StoreReal(d, vt, out);
}

HRESULT ToCurrency(const Value& v, LazyLocale& locale, VARIANT* out) {
    long long cy = 0;
    switch (v.kind) {
        case Kind::Integer: {
            // The product is formed in 128 bits and then checked: 922337203685477 still fits the
            // scaled 64-bit value, 922337203685478 does not.
            Int128 scaled = v.integer * 10000;
            if (scaled < INT64_MIN || scaled > INT64_MAX) return DISP_E_OVERFLOW;
            cy = static_cast<long long>(scaled);
            break;
        }
        case Kind::Currency:
            cy = v.currency;
            break;
        case Kind::Bool:
            // TRUE is -1, which is -10000 in currency scale.
            cy = v.boolean ? -10000 : 0;
            break;
        case Kind::Real:
        case Kind::Date:
        case Kind::Text: {
            Value number;
            if (v.kind == Kind::Text) {
                // Text is tried as currency first, since the parser can supply the scaled value
                // directly and no double is then involved.
                const auto parsed = oleaut::text::ParseNumber(v.text, locale.Get());
                if (parsed && parsed->currency) {
                    cy = *parsed->currency;
                    break;
                }
                // Without a currency value the text goes through ParseText, which supplies the
                // mismatch and overflow codes and tells integers from reals. An integer then takes
                // the exact scaling above by way of one recursive call.
                HRESULT hr = ParseText(v, locale, &number);
                if (FAILED(hr)) return hr;
                if (number.kind == Kind::Integer) return ToCurrency(number, locale, out);
            } else {
                number = v;
            }
            if (!RealToCurrency(number.real, &cy)) return DISP_E_OVERFLOW;
            break;
        }
    }
    out->vt = VT_CY;
    out->cyVal.int64 = cy;
    return S_OK;
}

HRESULT ToDate(const Value& v, LazyLocale& locale, VARIANT* out) {
    double d;
    if (v.kind == Kind::Text) {
        // Text is read only as a date here, never through ParseNumber, and the locale plays no
        // part.
        auto parsed = oleaut::text::ParseDate(v.text);
        if (!parsed) return DISP_E_TYPEMISMATCH;
        d = *parsed;
    } else {
        // Numbers count as days, so TRUE becomes day -1.
        HRESULT hr = AsReal(v, locale, &d);
        if (FAILED(hr)) return hr;
    }
    // Applies to parsed text as well as to numbers, before out is touched.
    if (!DateInRange(d)) return DISP_E_OVERFLOW;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
}

HRESULT ToBool(const Value& v, LazyLocale& locale, VARIANT* out) {
    bool b = false;
    switch (v.kind) {
        case Kind::Integer:
            b = v.integer != 0;
            break;
        case Kind::Real:
        case Kind::Date:
            // Not rounded first: 0.4 is TRUE here, although it becomes 0 as an integer.
            b = v.real != 0.0;
            break;
        case Kind::Currency:
            b = v.currency != 0;
            break;
        case Kind::Bool:
            b = v.boolean;
            break;
        case Kind::Text: {
            // Spaces are trimmed only for the comparison with words; the number parser below gets
            // the text as it came.
            std::u16string_view t = v.text;
            while (!t.empty() && t.front() == u' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == u' ') t.remove_suffix(1);
            const LocaleInfo& words = locale.Get();
            // Words come before numbers, and the English ones are accepted in every locale besides
            // the locale's own.
            if (WordMatches(t, words.trueName) || WordMatches(t, u"True")) {
                b = true;
            } else if (WordMatches(t, words.falseName) || WordMatches(t, u"False")) {
                b = false;
            } else {
                Value number;
                HRESULT hr = ParseText(v, locale, &number);
                if (FAILED(hr)) return hr;
                b = number.kind == Kind::Integer ? number.integer != 0 : number.real != 0.0;
            }
            break;
        }
    }
    out->vt = VT_BOOL;
    out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ToText(const Value& v, LazyLocale& locale, USHORT flags, VARIANT* out) {
    std::u16string text;
    switch (v.kind) {
        case Kind::Integer:
            // Non-negative values go through the unsigned formatter, so that a VT_UI8 above the
            // signed limit, such as 18446744073709551615, keeps its value.
            text = v.integer < 0
                       ? oleaut::text::FormatSigned(static_cast<long long>(v.integer))
                       : oleaut::text::FormatUnsigned(static_cast<unsigned long long>(v.integer));
            break;
        case Kind::Real:
            // A VT_R4 holds about 7 digits. Widened to double, 0.1 is 0.10000000149..., and 15
            // digits would show that noise.
            text = oleaut::text::FormatReal(v.real, v.single ? 7 : 15, locale.Get());
            break;
        case Kind::Date: {
            auto formatted = oleaut::text::FormatDate(v.real);
            if (!formatted) return DISP_E_OVERFLOW;
            text = std::move(*formatted);
            break;
        }
        case Kind::Currency:
            text = oleaut::text::FormatCurrency(v.currency, locale.Get());
            break;
        case Kind::Bool:
            // VARIANT_LOCALBOOL wins when both flags are set.
            if (flags & VARIANT_LOCALBOOL) {
                text = v.boolean ? locale.Get().trueName : locale.Get().falseName;
            } else if (flags & VARIANT_ALPHABOOL) {
                text = v.boolean ? u"True" : u"False";
            } else {
                text = v.boolean ? u"-1" : u"0";
            }
            break;
        case Kind::Text:
            text = v.text;
            break;
    }
    // The explicit length keeps embedded null characters. out becomes the owner of the string, and
    // its type is set only after the allocation succeeded, so a failure leaves it VT_EMPTY with
    // nothing to free.
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
}

// Interfaces change only into interfaces, by QueryInterface.
HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT* out) {
    if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // IDispatch derives from IUnknown and both pointers share the union's storage, so punkVal
    // serves for either source type.
    IUnknown* p = src.punkVal;
    out->vt = vt;
    // The type is already set, so the pointer has to be null before the call: a failed
    // QueryInterface leaves null, and a later VariantClear then releases nothing. A null source
    // interface becomes a null one of the target type.
    out->punkVal = nullptr;
    if (!p) return S_OK;
    // The reference that QueryInterface adds belongs to out.
    return p->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                             reinterpret_cast<void**>(&out->punkVal));
}

// Changes a scalar, non-reference src into out (which holds nothing).
HRESULT ChangeScalar(const VARIANT& src, VARTYPE vt, LazyLocale& locale, USHORT flags,
                     VARIANT* out) {
    VariantInit(out);
    // The order of these early tests matters. VT_EMPTY is reachable from every source, including
    // VT_NULL and interfaces, which Read would refuse.
    if (vt == VT_EMPTY) return S_OK;
    // A deep copy, and the only way through for VT_ERROR to VT_ERROR and VT_NULL to VT_NULL.
    if (vt == src.vt) return VariantCopy(out, &src);
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return ToInterface(src, vt, out);
    if (vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    // Has to come before Read, which turns VT_EMPTY into the integer 0 and would make the text
    // "0".
    if (vt == VT_BSTR && src.vt == VT_EMPTY) {
        out->bstrVal = SysAllocStringLen(u"", 0);
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    Value v;
    HRESULT hr = Read(src, &v);
    if (FAILED(hr)) return hr;
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
            return ToInteger(v, vt, locale, out);
        case VT_R4:
        case VT_R8:
            return ToReal(v, vt, locale, out);
        case VT_CY:
            return ToCurrency(v, locale, out);
        case VT_DATE:
            return ToDate(v, locale, out);
        case VT_BOOL:
            return ToBool(v, locale, out);
        case VT_BSTR:
            return ToText(v, locale, flags, out);
        default:
            return DISP_E_BADVARTYPE;
    }
}

// VT_VARIANT is no scalar target, though ChangeArray accepts it as an element type.
bool IsScalarTarget(VARTYPE vt) {
    return vt == VT_EMPTY || vt == VT_NULL || (oleaut::detail::IsValueType(vt) && vt != VT_VARIANT);
}

// A view of one array element as a VARIANT (no ownership taken).
VARIANT ElementView(VARTYPE elementType, const void* element) {
    // A bitwise copy that shares the element's pointers, so the view must not be cleared: the
    // array still owns what they point to.
    if (elementType == VT_VARIANT) return *static_cast<const VARIANT*>(element);
    VARIANT v;
    VariantInit(&v);
    // Elements may be shorter than 8 bytes. A VT_I2 fills only two, and zeroing first leaves the
    // rest defined. Copying to llVal works for each type because all union members start at the
    // same address.
    v.llVal = 0;
    std::memcpy(&v.llVal, element, oleaut::detail::SizeOf(elementType));
    v.vt = elementType;
    return v;
}

// Array to array of another element type, element by element, same bounds.
HRESULT ChangeArray(SAFEARRAY* src, VARTYPE elementType, LazyLocale& locale, USHORT flags,
                    SAFEARRAY** out) {
    *out = nullptr;
    VARTYPE sourceType;
    HRESULT hr = SafeArrayGetVartype(src, &sourceType);
    if (FAILED(hr)) return hr;
    // SafeArrayCreate takes the dimensions left-most first; the descriptor keeps them reversed.
    std::vector<SAFEARRAYBOUND> bounds(src->rgsabound, src->rgsabound + src->cDims);
    // A descriptor holding the bounds 3, 2 is passed as 2, 3, which SafeArrayCreate reverses
    // again. Both arrays then have the same storage order, so the loop below can pair elements by
    // flat index.
    std::vector<SAFEARRAYBOUND> callerOrder(bounds.rbegin(), bounds.rend());
    SAFEARRAY* result = SafeArrayCreate(elementType, src->cDims, callerOrder.data());
    if (!result) return E_OUTOFMEMORY;
    // The product of all dimensions; one dimension of length 0 makes the loop do nothing.
    size_t count = 1;
    for (auto& b : bounds) count *= b.cElements;
    auto* from = static_cast<const BYTE*>(src->pvData);
    auto* to = static_cast<BYTE*>(result->pvData);
    for (size_t i = 0; i < count; ++i) {
        VARIANT element = ElementView(sourceType, from + i * src->cbElements);
        VARIANT changed;
        if (elementType == VT_VARIANT) {
            VariantInit(&changed);
            // A VT_VARIANT target keeps each value's own type and only wraps it. The deep copy is
            // needed because element merely borrows from the source array.
            hr = VariantCopy(&changed, &element);
        } else {
            hr = ChangeScalar(element, elementType, locale, flags, &changed);
        }
        if (FAILED(hr)) {
            // Destroying the new array also releases the elements stored so far. changed needs no
            // clearing, since a failed change leaves it owning nothing.
            SafeArrayDestroy(result);
            return hr;
        }
        BYTE* slot = to + i * result->cbElements;
        if (elementType == VT_VARIANT) {
            // The bits are moved, not copied: ownership of a string or interface passes to the
            // array, so changed must not be cleared afterwards.
            std::memcpy(slot, &changed, sizeof(VARIANT));
        } else {
            // Only the value goes into a typed array, cut to the target's element size; the type
            // is kept by the array itself.
            std::memcpy(slot, &changed.llVal, result->cbElements);
        }
    }
    *out = result;
    return S_OK;
}

// Currency, date and boolean are not counted, as they need rules of their own. A type with the
// byref or array bit matches nothing here either.
bool IsIntegerOrReal(VARTYPE vt) {
    Range range{};
    return vt == VT_R4 || vt == VT_R8 || IntegerRange(vt, &range);
}

// Integer or real to integer or real over a destination that owns nothing: the change of nearly
// every value read, which needs no reference, array, text or locale handling.
bool IsNumberChange(const VARIANT& dest, const VARIANT& src, VARTYPE vt) {
    // The test of dest.vt is what allows ChangeNumber to overwrite the destination without
    // VariantClear; a BSTR there would leak.
    return IsIntegerOrReal(src.vt) && IsIntegerOrReal(vt) && oleaut::detail::IsPlainScalar(dest.vt);
}

// dest is written only on success (the stores check before they write), and may be src.
HRESULT ChangeNumber(VARIANT* dest, const VARIANT& src, VARTYPE vt) {
    Value v;
    // The result can be ignored because IsNumberChange admits only types that Read accepts.
    // Reading into v first is also what lets dest and src be the same object.
    Read(src, &v);
    Range range{};
    // No integer range means the target is VT_R4 or VT_R8.
    if (!IntegerRange(vt, &range))
        return StoreReal(v.kind == Kind::Real ? v.real : static_cast<double>(v.integer), vt, dest);
    Int128 n = v.integer;
    // 2.5 to VT_I4 stores 2. 300.0 to VT_UI1 passes this step but fails in StoreInteger, with dest
    // unchanged.
    if (v.kind == Kind::Real && !RealToInteger(v.real, &n)) return DISP_E_OVERFLOW;
    return StoreInteger(n, vt, dest);
}

}  // namespace

// Numbers take the short path. Anything else is resolved to a non-reference view of the source,
// changed into a local result, and moved to the destination only once it is complete, which is how
// a failure leaves the destination alone.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    // Runs before the type checks, which is sound because it matches only known, non-reference
    // types. Locale and flags have no effect on it.
    if (IsNumberChange(*pvargDest, *pvarSrc, vt)) return ChangeNumber(pvargDest, *pvarSrc, vt);
    if ((vt & VT_BYREF) || !oleaut::detail::IsVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    // A reference is changed as the value it refers to.
    VARIANT src = *pvarSrc;
    if (src.vt & VT_BYREF) {
        if (!src.byref) return E_INVALIDARG;
        VARTYPE base = src.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            // src is a shallow view here and in the branches below, owning nothing, so it is never
            // cleared. Only one level of reference is followed.
            src = *pvarSrc->pvarVal;
            if (src.vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
        } else if (base & VT_ARRAY) {
            src.vt = base;
            src.parray = *pvarSrc->pparray;
        } else if (oleaut::detail::IsValueType(base)) {
            src.vt = base;
            // Zeroed first because the referenced value may be shorter than 8 bytes, as in
            // ElementView.
            src.llVal = 0;
            std::memcpy(&src.llVal, pvarSrc->byref, oleaut::detail::SizeOf(base));
        } else {
            return DISP_E_BADVARTYPE;
        }
    }
    LazyLocale locale(lcid);
    VARIANT result;
    // result must be valid from the start, as the failure path clears it whatever step was
    // reached.
    VariantInit(&result);
    HRESULT hr;
    bool sourceArray = (src.vt & VT_ARRAY) != 0, targetArray = (vt & VT_ARRAY) != 0;
    // The vectors and strings used below can throw std::bad_alloc, which is turned into an HRESULT
    // for the caller.
    try {
        if (sourceArray || targetArray) {
            VARTYPE element = vt & ~VT_ARRAY;
            // The order of these tests decides the error code: a bad element type is reported
            // before a mismatch between array and scalar, and an array changed to VT_EMPTY
            // succeeds before that mismatch is considered.
            if (targetArray && !oleaut::detail::IsValueType(element)) {
                hr = DISP_E_BADVARTYPE;
            } else if (sourceArray && vt == VT_EMPTY) {
                hr = S_OK;
            } else if (!sourceArray || !targetArray) {
                hr = DISP_E_TYPEMISMATCH;
            } else if (src.vt == vt) {
                hr = VariantCopy(&result, &src);
            } else if (!src.parray) {
                // A null array has no elements to change and becomes a null array of the new type.
                result.vt = vt;
                result.parray = nullptr;
                hr = S_OK;
            } else {
                hr = ChangeArray(src.parray, element, locale, wFlags, &result.parray);
                // The type is set only on success; until then result is VT_EMPTY and clearing it
                // does not look at parray.
                if (SUCCEEDED(hr)) result.vt = vt;
            }
        } else if (!IsScalarTarget(vt)) {
            hr = DISP_E_BADVARTYPE;
        } else {
            hr = ChangeScalar(src, vt, locale, wFlags, &result);
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The destination may be the source: it is cleared only now that everything is read.
    hr = VariantClear(pvargDest);
    // Clearing can fail, for example on a locked array. The destination then keeps its value and
    // the finished result is freed.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    // The struct copy above handed over ownership, so result must not be cleared here.
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
