// IEnumString and IEnumUnknown: the standard enumerators of texts and of objects.
#pragma once

#include "platform/com/IUnknown.h"

inline constexpr IID IID_IEnumUnknown = com::GuidOf("00000100-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumString = com::GuidOf("00000101-0000-0000-C000-000000000046");

// Next hands out add-referenced objects.
struct IEnumUnknown : IUnknown {
    static constexpr const IID& iid = IID_IEnumUnknown;
    using Base = IUnknown;

    virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** ppenum) = 0;

  protected:
    ~IEnumUnknown() = default;
};
using LPENUMUNKNOWN = IEnumUnknown*;

// Next hands out texts allocated with CoTaskMemAlloc; the caller frees them with CoTaskMemFree.
struct IEnumString : IUnknown {
    static constexpr const IID& iid = IID_IEnumString;
    using Base = IUnknown;

    virtual HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** ppenum) = 0;

  protected:
    ~IEnumString() = default;
};
using LPENUMSTRING = IEnumString*;
