// RefCounted: the intrusive reference count of the engine's shared objects (nodes, conversions,
// simulation signals); held through ComPtr<T>.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/ComPtr.h"

// Engine objects are COM-style counted objects without QueryInterface: they are reached as C++
// classes, and a ComPtr<T> holds one counted reference. A new object starts with a count of 1
// that its creator owns (ComPtr<T>::Adopt); the last Release deletes it. Every lookup of the
// engine hands out a counted reference (a ComPtr) that the caller releases by letting it go.
class RefCounted {
  public:
    ULONG AddRef() noexcept { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // AddRef unless the count already reached 0 (the object is being destroyed): lets a holder of
    // a plain back pointer take a reference safely under the lock that guards that pointer.
    bool TryAddRef() noexcept {
        ULONG refs = m_refs.load(std::memory_order_relaxed);
        while (refs != 0) {
            if (m_refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

  protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

  private:
    std::atomic<ULONG> m_refs{1};
};

// Makes a T (count 1, owned by out); E_OUTOFMEMORY when allocation fails.
template <class T, class... Args>
HRESULT CreateRefCounted(ComPtr<T>& out, Args&&... args) noexcept {
    out.Reset();
    try {
        out = ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
