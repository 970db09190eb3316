// The fixed class, application and type-library identifiers of BrevaneQuorlinRun.
#pragma once

#include "platform/com/guid.h"

// Compile-time identifiers that the registration scripts write as key names and values; after a
// change, unregistering no longer finds the keys written under the old identifier.
inline constexpr CLSID CLSID_QuorvexDA = com::GuidOf("198DC60F-B7CF-4E7D-9858-5DC549870BBB");
inline constexpr CLSID CLSID_QuorvexAE = com::GuidOf("C043F304-B741-4F15-9FC4-FCB4FFC584B0");
inline constexpr CLSID CLSID_QuorvexManager = com::GuidOf("E9482EAE-0EB5-4289-AE40-6A9753B8171F");
inline constexpr GUID APPID_Quorlin = com::GuidOf("2DF69258-2BB3-4AC8-9A0B-58603CD02BA6");
inline constexpr GUID LIBID_MODBUSLib = com::GuidOf("D7450536-120D-4653-827A-650613AA342E");
