// CBstr: an owned BSTR.
#include "platform/oleaut/CBstr.h"

#include <new>

#include "platform/win32/codepage.h"

namespace {

// Backs an owned string whose copying constructors throw through AllocOrThrow, while Assign and
// CopyTo allocate directly and return an HRESULT so that they can be noexcept.
BSTR AllocOrThrow(std::u16string_view text) {
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

}  // namespace

CBstr::CBstr(std::u16string_view text) : b_(AllocOrThrow(text)) {}

CBstr::CBstr(const CBstr& other) : b_(other.b_ ? AllocOrThrow(other.View()) : nullptr) {}

CBstr CBstr::FromUtf8(std::string_view text) {
    return CBstr(Utf8ToUtf16(text));
}

std::string CBstr::ToUtf8() const {
    return Utf16ToUtf8(View());
}

HRESULT CBstr::Assign(std::u16string_view text) noexcept {
    // The new text is allocated before Attach frees the old one, so text may be a view of this
    // object's own characters.
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    Attach(b);
    return S_OK;
}

HRESULT CBstr::CopyTo(BSTR* out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!b_) return S_OK;
    *out = SysAllocStringLen(b_, Length());
    return *out ? S_OK : E_OUTOFMEMORY;
}
