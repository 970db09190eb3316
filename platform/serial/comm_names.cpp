// Port names to device paths: the SerialPorts registry key, then the /dev/ttyS convention.
#include "platform/serial/comm_names.h"

#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/codepage.h"

namespace {

// The n of "COMn" / "COMn:", or 0 when the name is not of that form.
int ComNumber(std::u16string_view name) {
    // This comes before the length test, so "COM1" and "COM1:" are both taken.
    if (!name.empty() && name.back() == u':') name.remove_suffix(1);
    // Four to six characters leave one to three digits after "COM", so n reaches 999 at most and
    // cannot overflow before the range test.
    if (name.size() < 4 || name.size() > 6) return 0;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; };
    if (upper(name[0]) != u'C' || upper(name[1]) != u'O' || upper(name[2]) != u'M') return 0;
    int n = 0;
    for (char16_t c : name.substr(3)) {
        if (c < u'0' || c > u'9') return 0;
        n = n * 10 + (c - u'0');
    }
    // "COM0" and "COM256" give 0, so SerialDevicePath goes on to treat them as paths.
    return n >= 1 && n <= 255 ? n : 0;
}

// The registry's path for "COMn:", or empty.
std::string RegisteredPath(int n) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialPortsKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    // The value name is rebuilt from the number, so "com1", "COM01" and "COM1:" all look up
    // "COM1:".
    const std::u16string valueName = Utf8ToUtf16("COM" + std::to_string(n) + ":");
    std::vector<WCHAR> data(MAX_PATH + 1, 0);
    // The size offered is in bytes and leaves out the last element.
    DWORD type = 0, size = static_cast<DWORD>((data.size() - 1) * sizeof(WCHAR));
    const LONG result = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    // The size that comes back is in bytes and may count a terminator; the loop below strips
    // trailing zeros, so none ends up in the path.
    std::u16string path(data.data(), std::min<size_t>(size / sizeof(WCHAR), data.size() - 1));
    while (!path.empty() && path.back() == 0) path.pop_back();
    return Utf16ToUtf8(path);
}

}  // namespace

std::string SerialDevicePath(std::u16string_view name) {
    if (const int n = ComNumber(name)) {
        std::string path = RegisteredPath(n);
        // COM ports count from 1 and ttyS devices from 0: "COM3:" without an entry becomes
        // /dev/ttyS2.
        return path.empty() ? "/dev/ttyS" + std::to_string(n - 1) : path;
    }
    if (!name.empty() && name.back() == u':') name.remove_suffix(1);
    return Utf16ToUtf8(name);
}
