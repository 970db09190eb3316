// VARIANT: the tagged value of OLE Automation, its type codes, accessors and life cycle.
#pragma once

#include "platform/com/IUnknown.h"
#include "platform/oleaut/bstr.h"

struct SAFEARRAY;
struct IDispatch;

// Currency: a 64-bit integer scaled by 10000. Windows' Lo/Hi halves are left out.
struct CY {
    LONGLONG int64;
};
constexpr LONGLONG CY_SCALE = 10000;

// clang-format off
constexpr VARTYPE VT_EMPTY    = 0;
constexpr VARTYPE VT_NULL     = 1;
constexpr VARTYPE VT_I2       = 2;
constexpr VARTYPE VT_I4       = 3;
constexpr VARTYPE VT_R4       = 4;
constexpr VARTYPE VT_R8       = 5;
constexpr VARTYPE VT_CY       = 6;
constexpr VARTYPE VT_DATE     = 7;
constexpr VARTYPE VT_BSTR     = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR    = 10;
constexpr VARTYPE VT_BOOL     = 11;
constexpr VARTYPE VT_VARIANT  = 12;
constexpr VARTYPE VT_UNKNOWN  = 13;
constexpr VARTYPE VT_DECIMAL  = 14;
constexpr VARTYPE VT_I1       = 16;
constexpr VARTYPE VT_UI1      = 17;
constexpr VARTYPE VT_UI2      = 18;
constexpr VARTYPE VT_UI4      = 19;
constexpr VARTYPE VT_I8       = 20;
constexpr VARTYPE VT_UI8      = 21;
constexpr VARTYPE VT_INT      = 22;
constexpr VARTYPE VT_UINT     = 23;
constexpr VARTYPE VT_VOID     = 24;
constexpr VARTYPE VT_HRESULT  = 25;
constexpr VARTYPE VT_VECTOR   = 0x1000;
constexpr VARTYPE VT_ARRAY    = 0x2000;
constexpr VARTYPE VT_BYREF    = 0x4000;
constexpr VARTYPE VT_RESERVED = 0x8000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;
constexpr VARTYPE VT_ILLEGAL  = 0xFFFF;
// clang-format on

// The Windows layout: the type, three reserved words, then one 8-byte (pointer-sized on 64-bit)
// member. Differs from Windows: no VT_DECIMAL or VT_RECORD member (not used by this system),
// and cVal is `signed char` so that VT_I1 is signed on every target.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        signed char cVal;
        BYTE bVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        // VT_BYREF | type: the referenced storage, owned by someone else.
        LONGLONG* pllVal;
        ULONGLONG* pullVal;
        LONG* plVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
        SHORT* piVal;
        USHORT* puiVal;
        signed char* pcVal;
        BYTE* pbVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// clang-format off
#define V_VT(X)         ((X)->vt)
#define V_ISBYREF(X)    (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X)    (V_VT(X) & VT_ARRAY)
#define V_I1(X)         ((X)->cVal)
#define V_UI1(X)        ((X)->bVal)
#define V_I2(X)         ((X)->iVal)
#define V_UI2(X)        ((X)->uiVal)
#define V_I4(X)         ((X)->lVal)
#define V_UI4(X)        ((X)->ulVal)
#define V_INT(X)        ((X)->intVal)
#define V_UINT(X)       ((X)->uintVal)
#define V_I8(X)         ((X)->llVal)
#define V_UI8(X)        ((X)->ullVal)
#define V_R4(X)         ((X)->fltVal)
#define V_R8(X)         ((X)->dblVal)
#define V_CY(X)         ((X)->cyVal)
#define V_DATE(X)       ((X)->date)
#define V_BSTR(X)       ((X)->bstrVal)
#define V_BOOL(X)       ((X)->boolVal)
#define V_ERROR(X)      ((X)->scode)
#define V_UNKNOWN(X)    ((X)->punkVal)
#define V_DISPATCH(X)   ((X)->pdispVal)
#define V_ARRAY(X)      ((X)->parray)
#define V_BYREF(X)      ((X)->byref)
#define V_VARIANTREF(X) ((X)->pvarVal)
#define V_I4REF(X)      ((X)->plVal)
#define V_R8REF(X)      ((X)->pdblVal)
#define V_BSTRREF(X)    ((X)->pbstrVal)
// clang-format on

// Sets VT_EMPTY (the other fields are left as they are, as on Windows).
void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (BSTR, array, interface reference) and sets VT_EMPTY. A byref
// variant owns nothing. DISP_E_BADVARTYPE for an unknown type, DISP_E_ARRAYISLOCKED for an
// array that is locked; the variant is then unchanged.
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears pvargDest, then copies pvargSrc deeply (BSTR and array copies, AddRef). A byref source
// is copied as the reference. On failure (E_OUTOFMEMORY, DISP_E_BADVARTYPE) pvargDest is empty.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a byref source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
