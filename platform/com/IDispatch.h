// IDispatch, the late-bound half of a dual interface.
#pragma once

#include "platform/com/IUnknown.h"
#include "platform/oleaut/variant.h"

// Declares late-bound calling: a client turns a member name into a DISPID with GetIDsOfNames, then
// passes that number to Invoke with its arguments packed in DISPPARAMS. The flags tell a method
// call from a property read or write, and failure details come back in EXCEPINFO.
inline constexpr IID IID_IDispatch = com::GuidOf("00020400-0000-0000-C000-000000000046");

using DISPID = LONG;
using MEMBERID = DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
// Marks the new value in a property put, where it is passed as a named argument.
constexpr DISPID DISPID_PROPERTYPUT = -3;

// These are bits and can be combined: 0x1 | 0x2 = 0x3 asks for a method call or a property read.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

struct DISPPARAMS {
    // Arguments are stored last to first: for f(a, b), rgvarg[0] is b and rgvarg[1] is a.
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    // Counts the named arguments too.
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type information is not modelled: GetTypeInfo can only answer without one (this system's type
// library describes no types). Declared so that the signature is the standard one.
struct ITypeInfo;

struct IDispatch : IUnknown {
    static constexpr const IID& iid = IID_IDispatch;
    using Base = IUnknown;

    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    // puArgErr receives an index into rgvarg, so it follows the reversed order.
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;

  protected:
    ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;
