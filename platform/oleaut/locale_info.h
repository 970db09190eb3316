// Locale identifiers and the locale description that the type change follows.
#pragma once

#include <string>

#include "platform/win32/types.h"

constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_EN_US = 0x0409;

namespace oleaut {

// What a type change needs of a locale. The default is US English.
struct LocaleInfo {
    LCID lcid = LOCALE_EN_US;
    std::u16string decimalSeparator = u".";
    std::u16string thousandSeparator = u",";
    std::u16string trueName = u"True";
    std::u16string falseName = u"False";
};

// The user-default locale: what LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and the
// description's own lcid resolve to. Thread-safe; a change applies to later conversions.
void SetUserDefaultLocale(const LocaleInfo& info);
LocaleInfo GetUserDefaultLocale();
// The description used for lcid. Differs from Windows: only the user default is known; any other
// identifier (LOCALE_INVARIANT, 0x0409, a foreign language) gets US English.
LocaleInfo LocaleFor(LCID lcid);

}  // namespace oleaut
