// CVariant: a VARIANT that clears itself; usable wherever a VARIANT* is asked for.
#pragma once

#include <string_view>

#include "platform/oleaut/variant.h"

// Constructors and copies throw std::bad_alloc when a text or array cannot be copied (catch it at
// the interface boundary); the HRESULT members report failure instead.
class CVariant : public VARIANT {
  public:
    CVariant() noexcept { VariantInit(this); }
    CVariant(const VARIANT& other);
    CVariant(const CVariant& other) : CVariant(static_cast<const VARIANT&>(other)) {}
    CVariant(CVariant&& other) noexcept;
    ~CVariant() { VariantClear(this); }
    CVariant& operator=(const CVariant& other);
    CVariant& operator=(CVariant&& other) noexcept;

    // Scalars of the matching VARIANT type.
    explicit CVariant(signed char v) noexcept : CVariant() { Set(VT_I1, cVal, v); }
    explicit CVariant(BYTE v) noexcept : CVariant() { Set(VT_UI1, bVal, v); }
    explicit CVariant(SHORT v) noexcept : CVariant() { Set(VT_I2, iVal, v); }
    explicit CVariant(USHORT v) noexcept : CVariant() { Set(VT_UI2, uiVal, v); }
    explicit CVariant(LONG v) noexcept : CVariant() { Set(VT_I4, lVal, v); }
    explicit CVariant(ULONG v) noexcept : CVariant() { Set(VT_UI4, ulVal, v); }
    explicit CVariant(LONGLONG v) noexcept : CVariant() { Set(VT_I8, llVal, v); }
    explicit CVariant(ULONGLONG v) noexcept : CVariant() { Set(VT_UI8, ullVal, v); }
    explicit CVariant(FLOAT v) noexcept : CVariant() { Set(VT_R4, fltVal, v); }
    explicit CVariant(DOUBLE v) noexcept : CVariant() { Set(VT_R8, dblVal, v); }
    // VT_BOOL: VARIANT_TRUE or VARIANT_FALSE. (VARIANT_BOOL itself is a SHORT, so
    // CVariant(VARIANT_TRUE) is a VT_I2: pass a bool.)
    explicit CVariant(bool v) noexcept : CVariant() {
        Set(VT_BOOL, boolVal, v ? VARIANT_TRUE : VARIANT_FALSE);
    }
    explicit CVariant(CY v) noexcept : CVariant() { Set(VT_CY, cyVal, v); }
    // VT_BSTR with a copy of the text.
    explicit CVariant(std::u16string_view text);
    explicit CVariant(const OLECHAR* text) : CVariant(std::u16string_view(text ? text : u"")) {}
    // VT_DATE.
    static CVariant FromDate(DATE d) noexcept;
    // Takes ownership of the contents of v (which becomes VT_EMPTY).
    static CVariant Adopt(VARIANT& v) noexcept;

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT CopyFrom(const VARIANT* src) noexcept { return VariantCopy(this, src); }
    // Copies into an out-parameter that the caller owns (clears it first).
    HRESULT CopyTo(VARIANT* dest) const noexcept { return VariantCopy(dest, this); }
    // Moves the contents into dest (cleared first); this becomes VT_EMPTY.
    HRESULT Detach(VARIANT* dest) noexcept;
    // VariantChangeType of src (this when null) into this, with LOCALE_USER_DEFAULT.
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr, USHORT flags = 0) noexcept;

    VARTYPE Type() const noexcept { return vt; }

    // Same type and same contents: texts by their characters, arrays element by element,
    // interfaces by identity. Two VT_EMPTY (or two VT_NULL) are equal.
    static bool IsEqual(const VARIANT& a, const VARIANT& b) noexcept;
    bool operator==(const VARIANT& other) const noexcept { return IsEqual(*this, other); }
    bool operator==(const CVariant& other) const noexcept { return IsEqual(*this, other); }

  private:
    template <class M, class T>
    void Set(VARTYPE type, M& member, T v) noexcept {
        vt = type;
        member = v;
    }
};
