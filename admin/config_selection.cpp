// Reading and writing the configuration-file choice.
#include "admin/config_selection.h"

#include <algorithm>

#include "platform/registry/registry.h"

namespace {

// A REG_SZ or REG_EXPAND_SZ text of at most maxLength characters that ends with its
// terminator; anything else reads as missing.
bool ReadText(HKEY key, const WCHAR* name, size_t maxLength, std::u16string& text) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    // The size is in bytes: a UTF-16 text has an even number of them and at least the two of its
    // terminator. With maxLength 259 up to 520 bytes pass, 259 characters and the terminator.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0 || size < 2 ||
        size / 2 > maxLength + 1) {
        return false;
    }
    std::u16string buffer(size / 2, u'\0');
    // The value can change between the two queries, so its size is compared again and the last
    // character must be the terminator.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
        size / 2 != buffer.size() || buffer.back() != 0) {
        return false;
    }
    // Copying from c_str() ends the text at its first null, so characters after an embedded one
    // are dropped.
    text.assign(buffer.c_str());
    return true;
}

// The list is read whatever its length: nine paths easily pass the file-name limit.
std::vector<std::u16string> ReadRecent(HKEY key) {
    std::u16string recent;
    if (!ReadText(key, kRecentFileNamesValue, SIZE_MAX / 4, recent)) return {};
    return SplitRecentFileNames(recent);
}

// The size passed is in bytes and counts the terminator, which ReadText insists on: "abc" is
// stored as 8 bytes.
LONG WriteText(HKEY key, const WCHAR* name, const std::u16string& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

std::vector<std::u16string> SplitRecentFileNames(std::u16string_view text) {
    std::vector<std::u16string> entries;
    size_t start = 0;
    for (size_t end; (end = text.find(kRecentSeparator, start)) != std::u16string_view::npos;
         start = end + 1) {
        // With ";" standing for the separator, "a;b;c" gives "a" and "b", and "a;;" gives "a" and
        // an empty entry.
        entries.emplace_back(text.substr(start, end - start));
    }
    return entries;
}

std::u16string JoinRecentFileNames(const std::vector<std::u16string>& entries) {
    std::u16string text;
    for (const std::u16string& entry : entries) {
        text += entry;
        text += kRecentSeparator;
    }
    return text;
}

ConfigSelection LoadConfigSelection() {
    ConfigSelection selection;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return selection;
    }
    // The two values are read independently: a missing or overlong file name still leaves the
    // recent list to show.
    if (!ReadText(key, kFileNameValue, kMaxFileNameLength, selection.fileName)) {
        selection.fileName.clear();
    }
    selection.recent = ReadRecent(key);
    RegCloseKey(key);
    return selection;
}

std::u16string CheckConfigFileName(std::u16string_view fileName) {
    // The length counts UTF-16 units, so a character outside the basic plane takes two; 259 units
    // pass and 260 do not. An empty name passes both checks.
    if (fileName.size() > kMaxFileNameLength) {
        return u"The file name is longer than 259 characters; the server could not use it.";
    }
    if (fileName.find(kRecentSeparator) != std::u16string_view::npos) {
        return u"The file name holds the character U+0001, which separates the recent files.";
    }
    return {};
}

std::vector<std::u16string> RecentAfterChoosing(std::vector<std::u16string> recent,
                                                const std::u16string& fileName) {
    if (std::find(recent.begin(), recent.end(), fileName) != recent.end()) return recent;
    // A hand-edited list may hold more than nine: keep it at nine all the same.
    if (recent.size() >= kMaxRecentFileNames) {
        // Keeps the newest eight so that the name added below makes nine: of 12 entries the first
        // 4 go, of 9 only the first.
        recent.erase(recent.begin(), recent.end() - (kMaxRecentFileNames - 1));
    }
    recent.push_back(fileName);
    return recent;
}

LONG SaveConfigSelection(const std::u16string& fileName) {
    // One transaction: the list read here is the one written back, whoever else saves at once.
    return registry::RunTransaction([&] {
        HKEY key = nullptr;
        LONG error =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        if (error != ERROR_SUCCESS) return error;
        error = WriteText(key, kFileNameValue, fileName);
        // The list is touched only once the file name is stored, so a name whose write failed does
        // not turn up among the recent files.
        if (error == ERROR_SUCCESS) {
            const std::vector<std::u16string> recent = ReadRecent(key);
            const std::vector<std::u16string> updated = RecentAfterChoosing(recent, fileName);
            if (updated != recent) {
                (void)WriteText(key, kRecentFileNamesValue, JoinRecentFileNames(updated));
            }
        }
        RegCloseKey(key);
        return error;
    });
}
