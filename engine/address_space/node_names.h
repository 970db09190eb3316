// Node names of the address space: the one ordering of every name-keyed map, the item ID
// separator and the reported set of valid name characters.
#pragma once

#include <string_view>

#include "platform/win32/types.h"

// Compares over (length of the longer + 1) characters, as the device's wcsn(i)cmp did: the
// shorter name sorts first when it is a prefix. Without case, letters compare by their lower
// case (ASCII and Latin-1).
int CompareNodeNames(std::u16string_view a, std::u16string_view b, bool caseSensitive);

struct NodeNameLess {
    bool caseSensitive = false;
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return CompareNodeNames(a, b, caseSensitive) < 0;
    }
};

// The text between the names of an item ID.
inline constexpr WCHAR kItemIdSeparator = u'.';
// GetSeparator of every branch and of the server.
LPCWSTR GetSeparator();
// The characters reported as valid in branch names and in leaf names (the same set for both).
// The server only reports them; names from the configuration are not checked against them.
LPCWSTR GetValidNameCharacters();
