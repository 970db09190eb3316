// Reading the product's values from HKEY_LOCAL_MACHINE\SOFTWARE\Brevane\Quorlin DA and Quorlin AE.
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "platform/win32/types.h"

namespace host {

// Longest "Configuration" text value, in characters without the terminator.
constexpr DWORD kMaxConfigurationTextLength = 259;

// Opens the product key for reading (SOFTWARE, vendor, product, one after another); the
// registry error of the first step that fails.
LONG OpenProductKey(HKEY* key);

// A REG_DWORD of the product key; E_FAIL (value unchanged) when missing or of another type.
HRESULT ReadProductNumber(LPCWSTR name, DWORD* value);
HRESULT ReadProductNumber(HKEY productKey, LPCWSTR name, DWORD* value);

// A REG_SZ or REG_EXPAND_SZ of the product key that ends with its terminator; E_FAIL otherwise.
HRESULT ReadProductText(LPCWSTR name, std::u16string* value);
HRESULT ReadProductText(HKEY productKey, LPCWSTR name, std::u16string* value);

// A text value of the product key's subkey "Configuration" of at most 259 characters; E_FAIL
// otherwise.
HRESULT ReadConfigurationText(LPCWSTR name, std::u16string* value);

}  // namespace host
