// IClassFactory: the class object that makes the instances of one class.
#pragma once

#include "platform/com/IUnknown.h"

inline constexpr IID IID_IClassFactory = com::GuidOf("00000001-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
    static constexpr const IID& iid = IID_IClassFactory;
    using Base = IUnknown;

    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

  protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;
