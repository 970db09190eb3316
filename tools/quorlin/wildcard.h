// Shell-style name patterns: * for any run of characters, ? for one.
#pragma once

#include <string_view>

// Whole-text match; letters compare without regard to ASCII case, as item IDs do by default.
bool MatchesWildcard(std::string_view pattern, std::string_view text);
