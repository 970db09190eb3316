// The configuration file's name: the configured path with its extension replaced by ".txt".
#pragma once

#include <string>
#include <string_view>

// The extension is the text behind the last "." unless a directory separator follows that dot;
// a path without one gets ".txt" appended. Both "\" (as configured on the device) and "/" (the
// Linux separator) count as separators, so "/etc/quorlin.d/plant" gets ".txt" appended.
std::u16string ConfigurationTextFileName(std::u16string_view path);
