// CEnumerator: a generic IEnumXxx (Next, Skip, Reset, Clone) over a copied list of items.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/IEnumString.h"
#include "platform/com/task_allocator.h"

// A Policy says how one stored item is handed out:
//   using Stored = ...;                                 what the enumerator keeps
//   static HRESULT Copy(Item* out, const Stored& in);   fill one out-slot
//   static void Destroy(Item* out);                     undo Copy (when a later one fails)
// The list is fixed at creation and shared by clones; each enumerator has its own position,
// guarded by its lock_. Next: E_POINTER without rgelt, or without pceltFetched when celt > 1;
// S_FALSE when fewer than celt were left; when handing an item out fails, the items already
// handed out are taken back, nothing is fetched and the position stays.
template <class IEnum, class Item, class Policy>
class CEnumerator : public ComObject<CEnumerator<IEnum, Item, Policy>, IEnum> {
  public:
    using Stored = typename Policy::Stored;
    using List = std::shared_ptr<const std::vector<Stored>>;

    explicit CEnumerator(List items, size_t position = 0)
        : items_(std::move(items)), position_(position) {}

    // Copies items into a new enumerator; E_OUTOFMEMORY when that fails.
    static HRESULT Create(std::vector<Stored> items, IEnum** ppEnum) noexcept {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        try {
            auto list = std::make_shared<const std::vector<Stored>>(std::move(items));
            return CreateComObject<CEnumerator>(IidOf<IEnum>(), reinterpret_cast<void**>(ppEnum),
                                                std::move(list));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT Next(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
        if (pceltFetched) *pceltFetched = 0;
        if (!rgelt || (!pceltFetched && celt > 1)) return E_POINTER;
        std::lock_guard guard(lock_);
        size_t left = items_->size() - std::min(position_, items_->size());
        ULONG n = static_cast<ULONG>(std::min<size_t>(celt, left));
        for (ULONG i = 0; i < n; ++i) {
            HRESULT hr = Policy::Copy(&rgelt[i], (*items_)[position_ + i]);
            if (FAILED(hr)) {
                while (i > 0) Policy::Destroy(&rgelt[--i]);
                return hr;
            }
        }
        position_ += n;
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        std::lock_guard guard(lock_);
        size_t left = items_->size() - std::min(position_, items_->size());
        position_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard guard(lock_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        size_t position;
        {
            std::lock_guard guard(lock_);
            position = position_;
        }
        return CreateComObject<CEnumerator>(IidOf<IEnum>(), reinterpret_cast<void**>(ppEnum),
                                            items_, position);
    }

  private:
    const List items_;
    std::mutex lock_;  // guards position_
    size_t position_;
};

namespace com {

// Texts, handed out as CoTaskMemAlloc'd zero-terminated copies.
struct EnumStringPolicy {
    using Stored = std::u16string;
    static HRESULT Copy(LPOLESTR* out, const Stored& in) {
        *out = static_cast<LPOLESTR>(CoTaskMemAlloc((in.size() + 1) * sizeof(OLECHAR)));
        if (!*out) return E_OUTOFMEMORY;
        std::copy(in.begin(), in.end(), *out);
        (*out)[in.size()] = 0;
        return S_OK;
    }
    static void Destroy(LPOLESTR* out) {
        CoTaskMemFree(*out);
        *out = nullptr;
    }
};

// Interface pointers, handed out add-referenced.
template <class I>
struct EnumInterfacePolicy {
    using Stored = ComPtr<I>;
    static HRESULT Copy(I** out, const Stored& in) { return in.CopyTo(out); }
    static void Destroy(I** out) {
        if (*out) (*out)->Release();
        *out = nullptr;
    }
};

struct Connection {
    ComPtr<IUnknown> sink;
    DWORD cookie;
};

struct EnumConnectionsPolicy {
    using Stored = Connection;
    static HRESULT Copy(CONNECTDATA* out, const Stored& in) {
        out->dwCookie = in.cookie;
        return in.sink.CopyTo(&out->pUnk);
    }
    static void Destroy(CONNECTDATA* out) {
        if (out->pUnk) out->pUnk->Release();
        out->pUnk = nullptr;
    }
};

}  // namespace com

using CEnumString = CEnumerator<IEnumString, LPOLESTR, com::EnumStringPolicy>;
using CEnumUnknown = CEnumerator<IEnumUnknown, IUnknown*, com::EnumInterfacePolicy<IUnknown>>;
using CEnumConnections = CEnumerator<IEnumConnections, CONNECTDATA, com::EnumConnectionsPolicy>;
using CEnumConnectionPoints = CEnumerator<IEnumConnectionPoints, IConnectionPoint*,
                                          com::EnumInterfacePolicy<IConnectionPoint>>;
