// Values as JSON: numbers, strings, booleans, arrays or null.
#pragma once

#include <string>

#include "platform/oleaut/variant.h"

// Integers exact, VT_R4 and VT_R8 in their shortest exact form, VT_CY as a decimal, texts and
// dates (ISO 8601 without a zone) as strings, arrays element by element; VT_EMPTY, VT_NULL and
// values JSON cannot carry (NaN, interfaces) are null.
std::string ValueJson(const VARIANT& value);
