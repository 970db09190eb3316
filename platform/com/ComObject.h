// ComObject<Derived, Interfaces...>: reference counting and QueryInterface for a class that
// implements the listed interfaces; CreateComObject makes one without letting exceptions out.
#pragma once

#include <atomic>
#include <concepts>
#include <new>
#include <utility>

#include "platform/com/ComPtr.h"

// Usage:
//   class CThing : public ComObject<CThing, IThing, IOther> { ... };
//   ComPtr<CThing> thing; HRESULT hr = CreateComObject(thing, args...);
// QueryInterface answers IUnknown (through the first listed interface), each listed interface
// and every base interface of a listed one (through its `Base` chain). The count starts at 1,
// owned by whoever created the object; the last Release deletes it. A Derived may define
// `HRESULT FinalConstruct()`: CreateComObject calls it after the constructor and destroys the
// object when it fails.
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppvObject = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(FindIn<First>(riid, ppvObject) || ... || FindIn<Rest>(riid, ppvObject))) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // The object's identity pointer (the IUnknown of the first interface).
    IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

  private:
    template <class I>
    bool FindIn(REFIID riid, void** ppv) {
        return Walk<I>(static_cast<I*>(this), riid, ppv);
    }
    template <class I>
    static bool Walk(I* p, REFIID riid, void** ppv) {
        if (IsEqualGUID(riid, IidOf<I>())) {
            *ppv = p;
            return true;
        }
        using B = typename I::Base;
        if constexpr (!std::is_void_v<B> && !std::is_same_v<B, IUnknown>) {
            return Walk<B>(static_cast<B*>(p), riid, ppv);
        } else {
            return false;
        }
    }

    std::atomic<ULONG> refs_{1};
};

namespace com {

template <class T>
concept HasFinalConstruct = requires(T& t) {
    { t.FinalConstruct() } -> std::same_as<HRESULT>;
};

}  // namespace com

// Makes a T; E_OUTOFMEMORY when allocation fails, E_FAIL for any other exception, or the
// result of T::FinalConstruct. On failure `out` is empty.
template <class T, class... Args>
HRESULT CreateComObject(ComPtr<T>& out, Args&&... args) noexcept {
    out.Reset();
    try {
        ComPtr<T> made = ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
        if constexpr (com::HasFinalConstruct<T>) {
            HRESULT hr = made->FinalConstruct();
            if (FAILED(hr)) return hr;
        }
        out = std::move(made);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Makes a T and hands out its interface riid through ppv (the creator's reference is dropped).
template <class T, class... Args>
HRESULT CreateComObject(REFIID riid, void** ppv, Args&&... args) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<T> made;
    HRESULT hr = CreateComObject(made, std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    return made->QueryInterface(riid, ppv);
}
