// The selector's run: show the dialog until the choice is saved or the operator cancels.
#pragma once

#include <string>

#include "platform/win32/types.h"

class SelectorView;

// Shows the current choice, saves the operator's on OK, and shows the dialog again with the same
// text and the reason while "FileName" cannot be written. Returns the program's exit code.
int RunConfigSelector(SelectorView& view);

// Saves the choice as if typed and confirmed. Empty on success, else the reason for the operator,
// naming the registry store and the error in words with its number.
std::u16string ChooseConfigFile(const std::u16string& fileName);
