// CBstr: owns one BSTR and frees it when it goes away.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/oleaut/bstr.h"

// Constructors that copy text throw std::bad_alloc when out of memory (catch it at the
// interface boundary); Assign and Copy report failure instead.
class CBstr {
  public:
    CBstr() noexcept = default;
    explicit CBstr(std::u16string_view text);
    explicit CBstr(const OLECHAR* text) : CBstr(text ? std::u16string_view(text) : u"") {}
    CBstr(const CBstr& other);
    CBstr(CBstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    ~CBstr() { SysFreeString(b_); }
    CBstr& operator=(CBstr other) noexcept {
        std::swap(b_, other.b_);
        return *this;
    }

    static CBstr FromUtf8(std::string_view text);
    std::string ToUtf8() const;

    // E_OUTOFMEMORY leaves the old text.
    HRESULT Assign(std::u16string_view text) noexcept;
    // A new BSTR with the same text for an out-parameter (null text gives null); E_OUTOFMEMORY.
    HRESULT CopyTo(BSTR* out) const noexcept;

    void Attach(BSTR b) noexcept {
        SysFreeString(b_);
        b_ = b;
    }
    BSTR Detach() noexcept { return std::exchange(b_, nullptr); }
    void Empty() noexcept { Attach(nullptr); }
    // For out-parameters: frees the text and gives the slot to fill.
    BSTR* ReleaseAndGetAddressOf() noexcept {
        Empty();
        return &b_;
    }

    BSTR Get() const noexcept { return b_; }
    operator BSTR() const noexcept { return b_; }
    UINT Length() const noexcept { return SysStringLen(b_); }
    std::u16string_view View() const noexcept { return {b_ ? b_ : u"", Length()}; }
    bool operator==(const CBstr& other) const noexcept { return View() == other.View(); }

  private:
    BSTR b_ = nullptr;
};
