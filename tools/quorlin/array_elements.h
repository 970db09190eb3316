// The elements of a one-dimensional array variant, each as a variant of its own.
#pragma once

#include <vector>

#include "platform/oleaut/CVariant.h"

// S_OK and the elements in index order; DISP_E_BADVARTYPE when value is not an array of one
// dimension, or the error of reading an element.
HRESULT ArrayElements(const VARIANT& value, std::vector<CVariant>* elements);

// A one-dimensional array of elementType with lower bound 0 made of the given scalars, each
// already of that type (VT_VARIANT elements take them as they are).
HRESULT MakeArray(VARTYPE elementType, const std::vector<CVariant>& elements, VARIANT* array);
