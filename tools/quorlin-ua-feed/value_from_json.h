// Values for writes: a JSON value made into a VARIANT of the type the gateway names.
#pragma once

#include <optional>
#include <string_view>

#include "platform/oleaut/variant.h"
#include "tools/quorlin-ua-feed/json_reader.h"

// The type of a name as quorlin prints it ("VT_I2", "VT_ARRAY|VT_R4"); nullopt for other text.
std::optional<VARTYPE> VarTypeOfName(std::string_view name);

// Numbers, booleans and strings go through the OLE type change (strings in the invariant
// locale, so "12.5" is a VT_CY of 12.5 anywhere); VT_DATE takes ISO 8601 text
// ("2025-01-31T12:00:00.250", a final "Z" allowed); an array type takes a JSON array, each
// element made as its element type. DISP_E_TYPEMISMATCH for a value of the wrong kind or text
// that does not parse, DISP_E_OVERFLOW outside the type's range.
HRESULT VariantFromJson(const json::Value& value, VARTYPE type, VARIANT* result);
