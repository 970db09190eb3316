// SAFEARRAY: arrays with per-dimension bounds that carry their element type.
#pragma once

#include "platform/oleaut/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// As on Windows, rgsabound holds the dimensions in reverse order: rgsabound[0] is the right-most
// (fastest varying) one, the one that rgIndices[0] indexes. The element type is kept just in
// front of the descriptor (FADF_HAVEVARTYPE).
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// clang-format off
constexpr USHORT FADF_AUTO        = 0x0001;
constexpr USHORT FADF_STATIC      = 0x0002;
constexpr USHORT FADF_EMBEDDED    = 0x0004;
constexpr USHORT FADF_FIXEDSIZE   = 0x0010;
constexpr USHORT FADF_RECORD      = 0x0020;
constexpr USHORT FADF_HAVEIID     = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR        = 0x0100;
constexpr USHORT FADF_UNKNOWN     = 0x0200;
constexpr USHORT FADF_DISPATCH    = 0x0400;
constexpr USHORT FADF_VARIANT     = 0x0800;
// clang-format on

// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8,
// VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH.
// Elements start zeroed (empty texts, VT_EMPTY variants, null interfaces). Storage comes from
// the task allocator. Null for another type, 0 dimensions or when out of memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements' contents and the array; DISP_E_ARRAYISLOCKED while locked. Null: S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Deep copy (texts, variants, AddRef); *ppsaOut is null for a null psa.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim counts from 1 (the left-most dimension); DISP_E_BADINDEX outside 1..cDims.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

// Copies one element out (pv: a pointer to the element type; a text is a new BSTR, a variant
// is VariantCopy'd (so an out VARIANT must be initialised), an interface AddRef'd) or in (for
// VT_BSTR pv is the BSTR itself, for VT_UNKNOWN/VT_DISPATCH the interface pointer, otherwise a
// pointer to the value; the old element is freed). DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// The address of one element, without a copy.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

// Locks count: a locked array cannot be destroyed.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
