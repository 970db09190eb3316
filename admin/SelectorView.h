// What the selector needs from its window, so its logic runs without a display in tests.
#pragma once

#include <string>
#include <vector>

class SelectorView {
  public:
    virtual ~SelectorView() = default;
    // Shows the dialog modally: `fileName` in the edit field, `recent` in the drop-down list and
    // `problem` (empty, or why the last OK did not save). Returns true when the operator pressed
    // OK, with the edit field's text in `fileName`; false for Cancel or a closed window.
    virtual bool Show(std::u16string& fileName, const std::vector<std::u16string>& recent,
                      const std::u16string& problem) = 0;
};
