// The engine's one VARIANT type change (ChangeType) and the check of a client's requested type
// against an item's canonical type (IsTypeAcceptable).
#pragma once

#include "platform/oleaut/variant.h"

// ChangeType flag: a VT_BOOL source counts as the integer 1 or 0 instead of -1 or 0.
constexpr DWORD CHANGETYPE_BOOL_AS_INTEGER = 0x10000;

// The standard OLE change (the low 16 bits of flags are its flags), with two additions:
// signed-to-unsigned and unsigned-to-signed changes that would wrap fail with DISP_E_OVERFLOW,
// and one-dimensional arrays: scalar to array gives a one-element array with lower bound 0,
// array to scalar changes the element at the lower bound, array to array changes element by
// element keeping bound and length. dest may be src. E_INVALIDARG for a null argument;
// DISP_E_BADVARTYPE for an array of more than one dimension or when an array cannot be made.
// On failure dest is unchanged.
HRESULT ChangeType(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt);

// The conversion strictness of the server settings (ConversionStrictness).
constexpr LONG kDefaultConversionStrictness = 5;

// Whether a client may ask for `requested` of an item of type `canonical`:
//   0 and 5: every type; 4: only the same type; 3: the same type, VT_BSTR (not for arrays) and
//   the widening pairs; 2: level 3 plus VT_I4, VT_UI4, VT_CY to VT_R4; 1: level 3 plus any
//   numeric to numeric; other levels: none. At levels 1 to 4 an array accepts only its own type.
// The tag answers S_OK without asking when canonical is VT_EMPTY.
bool IsTypeAcceptable(VARTYPE canonical, VARTYPE requested, LONG strictness);
