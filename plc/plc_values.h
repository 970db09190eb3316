// PLC objects (16-bit words, or bits as 0/1) to VARIANT values of a device data type and back.
#pragma once

#include <vector>

#include "platform/oleaut/variant.h"

// Objects one value of the element type spans: 1 for VT_BOOL, VT_I2, VT_UI2; 2 for VT_I4,
// VT_UI4, VT_R4 (low word first); (textLength - 1) / 2 + 1 for VT_BSTR (two characters per
// object, first character in the low byte). 0 for another type.
WORD ObjectsPerValue(VARTYPE elementType, WORD textLength);
// Builds the value of a device data type (with VT_ARRAY: a vector with lowerBound and
// count / objects-per-value elements) from count objects.
HRESULT ObjectsToVariant(VARTYPE deviceType, const WORD* objects, size_t count, WORD textLength,
                         LONG lowerBound, VARIANT* value);
// The count objects that a value already of the device data type writes. An array must have
// exactly the item's number of elements; text is cut to textLength and padded with zeros.
HRESULT VariantToObjects(VARTYPE deviceType, const VARIANT& value, size_t count, WORD textLength,
                         std::vector<WORD>* objects);
