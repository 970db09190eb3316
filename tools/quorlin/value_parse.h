// The text of a write changed to an item's canonical type.
#pragma once

#include <string>
#include <string_view>

#include "platform/oleaut/variant.h"

// Scalars go through the OLE type change from VT_BSTR in the user's locale; an array type takes
// "[1,2,3]" or "1,2,3" (blanks around elements ignored, "[]" for none) element by element. A
// VT_EMPTY type leaves the text as VT_BSTR for the server to change. On failure value is left
// alone and problem says what could not be changed: "\"abc\" to VT_I2", "element 2 ...".
HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* value, std::string* problem);
