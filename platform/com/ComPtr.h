// ComPtr<T>: a counted reference to an interface; releases it when it goes away.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/com/IUnknown.h"

template <class T>
class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference (AddRef); use Attach to adopt one.
    ComPtr(T* p) noexcept : p_(p) { AddRefIfAny(); }
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefIfAny(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : p_(other.Get()) {
        AddRefIfAny();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr Adopt(T* p) noexcept {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }
    // Gives up ownership without Release.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For out-parameters: releases what is held and gives the slot to fill.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }
    T* const* GetAddressOf() const noexcept { return &p_; }

    // Hands an added reference to an out-parameter.
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p_;
        AddRefIfAny();
        return S_OK;
    }
    HRESULT CopyTo(REFIID riid, void** out) const noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p_) return E_NOINTERFACE;
        return p_->QueryInterface(riid, out);
    }
    // QueryInterface for U's identifier.
    template <class U>
    HRESULT As(ComPtr<U>& out) const noexcept {
        out.Reset();
        if (!p_) return E_NOINTERFACE;
        return p_->QueryInterface(IidOf<U>(),
                                  reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    }

  private:
    void AddRefIfAny() const noexcept {
        if (p_) p_->AddRef();
    }
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}
