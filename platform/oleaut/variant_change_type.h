// VariantChangeType(Ex): the OLE Automation type change between VARIANT types.
#pragma once

#include "platform/oleaut/locale_info.h"
#include "platform/oleaut/variant.h"

// clang-format off
constexpr USHORT VARIANT_NOVALUEPROP      = 0x01;
constexpr USHORT VARIANT_ALPHABOOL        = 0x02;  // VT_BOOL -> text as "True"/"False"
constexpr USHORT VARIANT_NOUSEROVERRIDE   = 0x04;
constexpr USHORT VARIANT_CALENDAR_HIJRI   = 0x08;
constexpr USHORT VARIANT_LOCALBOOL        = 0x10;  // VT_BOOL -> text in the locale's words
constexpr USHORT VARIANT_CALENDAR_THAI    = 0x20;
constexpr USHORT VARIANT_CALENDAR_GREGORIAN = 0x40;
constexpr USHORT VARIANT_USE_NLS          = 0x80;
// clang-format on

// Changes pvarSrc to type vt into pvargDest (which may be pvarSrc). Types: VT_EMPTY, VT_NULL,
// VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8,
// VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR (to itself only), VT_UNKNOWN, VT_DISPATCH, a byref
// source of these, and arrays of the scalar ones. The OLE rules:
// - floating point and currency to an integer round half to even (2.5 -> 2, 3.5 -> 4);
// - a value outside the target's range: DISP_E_OVERFLOW (also R8 -> R4 beyond FLT_MAX, and a
//   date outside 1 Jan 100 .. 31 Dec 9999);
// - VT_BOOL is VARIANT_TRUE (-1) or VARIANT_FALSE; every non-zero value becomes VARIANT_TRUE;
//   TRUE to an unsigned type gives all bits set (255 for VT_UI1), as Windows does;
// - text that does not parse: DISP_E_TYPEMISMATCH. Numbers take the locale's decimal separator,
//   its thousands separator between digits, leading and trailing blanks, a leading sign and an
//   exponent. Text to VT_BOOL takes the locale's words or English "True"/"False" (any case),
//   else a number;
// - VT_BOOL to text is "-1"/"0", with VARIANT_ALPHABOOL "True"/"False", with VARIANT_LOCALBOOL
//   the locale's words;
// - numbers to text: up to 15 significant digits for VT_R8 (7 for VT_R4) with the locale's
//   decimal separator, an exponent as "1E+20"; currency with up to 4 decimals;
// - dates to text and back in the US English short form "12/31/2025 3:04:05 PM" (the date alone
//   when the time is midnight, the time alone on day 0); text dates also in ISO form
//   "2025-12-31 15:04:05";
// - VT_EMPTY becomes 0, "" or FALSE; VT_NULL to anything but VT_NULL/VT_EMPTY is a mismatch;
//   changing to VT_EMPTY clears the destination;
// - arrays: same type copies; array to array of another element type changes element by element
//   (an extension: Windows answers DISP_E_TYPEMISMATCH there); array <-> scalar is a mismatch.
// Differs from Windows: on failure pvargDest is left unchanged (never half-written); an unknown
// type code is DISP_E_BADVARTYPE; text forms that Windows also reads are refused as a mismatch:
// "&H"/"&O" numbers, currency symbols, parenthesised negatives, month names and a trailing sign;
// an interface is never asked for its value property (interface to a value is a mismatch).
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt);
// With LOCALE_USER_DEFAULT.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt);
