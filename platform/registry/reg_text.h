// Reading and writing the store file's text: the registry-editor export syntax, in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/reg_tree.h"

namespace registry {

constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct RegParseError {
    int line = 0;  // 1-based
    std::string message;
};

// Fills `tree` from the text; false with `error` set at the first line that cannot be read.
// An empty text is an empty registry.
bool ParseRegText(std::string_view text, RegTree& tree, RegParseError& error);

// The text of the whole tree: one section per key, subkeys in name order.
std::string FormatRegText(const RegTree& tree);

}  // namespace registry
