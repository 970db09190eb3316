// The name filter of address-space browsing: the OPC wildcard rules, as Visual Basic's Like
// operator has them.
#pragma once

#include <string_view>

// * any run of characters (also none), ? any one character, # one digit 0-9, [list] one
// character of the list, [!list] one character not in it. A list holds characters and ranges
// (a-z); a hyphen first or last in the list stands for itself, and [*], [?], [#], [[] match
// those characters. A list without its closing ] matches nothing. Without caseSensitive,
// letters (ASCII and Latin-1) compare by their lower case.
bool MatchPattern(std::u16string_view text, std::u16string_view pattern, bool caseSensitive);
