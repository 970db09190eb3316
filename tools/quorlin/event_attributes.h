// The event categories of the server and the attributes each carries, in the server's order. The
// event server does not answer QueryEventCategories or QueryEventAttributes, so the client
// knows them itself.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

struct CategoryAttributes {
    DWORD category;
    std::vector<DWORD> attributes;
};

// The nine categories.
const std::vector<CategoryAttributes>& KnownCategories();
// The attribute IDs of a category, or null for one the server does not have.
const std::vector<DWORD>* AttributesOf(DWORD category);
// "0xEA000002": an attribute or category ID as the client prints it, and the key of an attribute
// in JSON records.
std::string HexId(DWORD id);
