// The configuration-file choice as the registry keeps it: "FileName" and "RecentFileNames".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

constexpr const WCHAR* kConfigurationKey =
    u"SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\Configuration";
constexpr const WCHAR* kFileNameValue = u"FileName";
constexpr const WCHAR* kRecentFileNamesValue = u"RecentFileNames";
// Ends every entry of "RecentFileNames".
constexpr WCHAR kRecentSeparator = u'\u0001';
constexpr size_t kMaxRecentFileNames = 9;
// The server ignores a longer "FileName".
constexpr size_t kMaxFileNameLength = 259;

struct ConfigSelection {
    std::u16string fileName;             // empty when it cannot be read
    std::vector<std::u16string> recent;  // oldest first
};

// Each piece that a separator ends, in order; text after the last separator is ignored.
std::vector<std::u16string> SplitRecentFileNames(std::u16string_view text);
std::u16string JoinRecentFileNames(const std::vector<std::u16string>& entries);

// Reads both values, opening every key for reading only; what cannot be read is empty.
ConfigSelection LoadConfigSelection();

// Why `fileName` cannot be stored for the server (empty when it can): too long for the server
// to read, or holding the list separator.
std::u16string CheckConfigFileName(std::u16string_view fileName);

// The recent list after choosing `fileName`: unchanged when it is listed (exact comparison),
// else the oldest entries dropped to leave room for it at the end.
std::vector<std::u16string> RecentAfterChoosing(std::vector<std::u16string> recent,
                                                const std::u16string& fileName);

// Writes "FileName" (always, creating the keys) and then the recent list as it is in the store
// now, updated for `fileName`, whose failure is not reported; both in one transaction of the
// store, so that tools saving at once keep each other's entries. Returns the result of writing
// "FileName" (or of saving the store).
LONG SaveConfigSelection(const std::u16string& fileName);
