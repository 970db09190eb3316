// The product key readers.
#include "host/product_registry.h"

#include <vector>

#include "host/server_identity.h"

namespace host {

namespace {

// Closes a key at the end of a scope.
struct KeyCloser {
    HKEY key = nullptr;
    // The null check allows a closer to be declared before its key is opened, so an early return
    // closes just the keys opened so far.
    ~KeyCloser() {
        if (key) RegCloseKey(key);
    }
};

// A text value no longer than maxChars characters that ends with its terminator.
HRESULT ReadText(HKEY key, LPCWSTR name, DWORD maxChars, std::u16string* value) {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call only reports type and size, from which the buffer is made.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return E_FAIL;
    // The size is in bytes and includes the terminator: with maxChars 259 the limit is 260 * 2 =
    // 520. The 64-bit sum cannot wrap for a large maxChars.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(WCHAR) ||
        size % sizeof(WCHAR) != 0 || size > (static_cast<ULONGLONG>(maxChars) + 1) * sizeof(WCHAR))
        return E_FAIL;
    std::vector<WCHAR> text(size / sizeof(WCHAR));
    // The value may change between the two calls, so type and size are checked again; a different
    // size is a failure, not a retry.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size != text.size() * sizeof(WCHAR) ||
        text.back() != 0)
        return E_FAIL;
    value->assign(text.data());  // up to the first terminator
    return S_OK;
}

}  // namespace

LONG OpenProductKey(HKEY* key) {
    KeyCloser software, vendor;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &software.key);
    if (result != ERROR_SUCCESS) return result;
    result = RegOpenKeyExW(software.key, kVendorName, 0, KEY_READ, &vendor.key);
    if (result != ERROR_SUCCESS) return result;
    // The two parent keys are closed on return; the product key stays open and the caller must
    // close it.
    return RegOpenKeyExW(vendor.key, kProductDisplayName, 0, KEY_READ, key);
}

HRESULT ReadProductNumber(HKEY productKey, LPCWSTR name, DWORD* value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    // The size goes in as the room available and comes back as the bytes stored. Reading into a
    // local keeps the caller's value unchanged on failure.
    if (RegQueryValueExW(productKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return E_FAIL;
    *value = data;
    return S_OK;
}

HRESULT ReadProductNumber(LPCWSTR name, DWORD* value) {
    // Opens the product key for this one read; a caller with several values to read can open it
    // once and use the overload that takes the key.
    KeyCloser product;
    if (OpenProductKey(&product.key) != ERROR_SUCCESS) return E_FAIL;
    return ReadProductNumber(product.key, name, value);
}

HRESULT ReadProductText(HKEY productKey, LPCWSTR name, std::u16string* value) {
    // Any length the store holds; only the configuration texts have a limit.
    return ReadText(productKey, name, 0x7FFFFFFE / sizeof(WCHAR), value);
}

HRESULT ReadProductText(LPCWSTR name, std::u16string* value) {
    KeyCloser product;
    if (OpenProductKey(&product.key) != ERROR_SUCCESS) return E_FAIL;
    return ReadProductText(product.key, name, value);
}

HRESULT ReadConfigurationText(LPCWSTR name, std::u16string* value) {
    KeyCloser product, configuration;
    if (OpenProductKey(&product.key) != ERROR_SUCCESS) return E_FAIL;
    if (RegOpenKeyExW(product.key, u"Configuration", 0, KEY_READ, &configuration.key) !=
        ERROR_SUCCESS)
        return E_FAIL;
    return ReadText(configuration.key, name, kMaxConfigurationTextLength, value);
}

}  // namespace host
