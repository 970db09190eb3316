// IUnknown, the root of every interface, and the conventions all interfaces follow.
#pragma once

#include <type_traits>

#include "platform/com/guid.h"

inline constexpr IID IID_IUnknown = com::GuidOf("00000000-0000-0000-C000-000000000046");

// Every interface here is a pure abstract class that names its identifier as `iid` and its
// direct base interface as `Base` (void for IUnknown); ComObject walks `Base` so that
// QueryInterface answers a base interface of a listed one (IDispatch for a dual interface).
// Interfaces have protected destructors: objects are destroyed by Release, never by delete.
struct IUnknown {
    static constexpr const IID& iid = IID_IUnknown;
    using Base = void;

    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// The identifier of an interface type (the __uuidof of other compilers).
template <class I>
constexpr const IID& IidOf() {
    return I::iid;
}

// IID_PPV_ARGS(&p): the identifier of p's interface type and p's address as void**.
#define IID_PPV_ARGS(pp)                                                 \
    IidOf<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>(), \
        reinterpret_cast<void**>(pp)
