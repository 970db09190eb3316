// The server's fixed identity: vendor, product names and version.
#pragma once

#include "platform/win32/types.h"

inline constexpr const WCHAR* kVendorName = u"Brevane";
inline constexpr const WCHAR* kProductDisplayName = u"Quorlin DA and Quorlin AE";
inline constexpr const WCHAR* kProductShortName = u"Quorlin";
// The vendor, one blank, then the product display name.
inline constexpr const WCHAR* kVendorInformation = u"Brevane Quorlin DA and Quorlin AE";

inline constexpr WORD kServerVersionMajor = 3;
inline constexpr WORD kServerVersionMinor = 50;
inline constexpr WORD kServerVersionBuild = 1;
