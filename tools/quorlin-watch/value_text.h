// A value as one line of text for the terminal: scalars as OLE text, arrays as [a; b; c].
#pragma once

#include <string>

#include "platform/oleaut/variant.h"

std::string ValueText(const VARIANT& value);
std::string QualityText(WORD quality);
