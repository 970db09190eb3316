// The alarm message of a source: the configured message format applied to the source's
// description and a configured text.
#pragma once

#include <string>
#include <string_view>

// "%s" takes the next of the two texts (description first; a third and later "%s" gives
// nothing), "%%" gives "%", any other "%" sequence is copied as it stands: a configured format
// can never read or write beyond its two texts. The result holds at most
// description.size() + text.size() + 240 characters and is cut there.
std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view description,
                                  std::u16string_view text);
