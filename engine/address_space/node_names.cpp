// Node names: the case rule, the ordering, the separator and the valid characters.
#include "engine/address_space/node_names.h"

#include <algorithm>

namespace {

// Lower case of ASCII and Latin-1 letters; other characters compare as they are.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

}  // namespace

int CompareNodeNames(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
    // Over the longer length + 1: the end of the shorter name counts as a 0 character.
    const size_t n = std::max(a.size(), b.size()) + 1;
    for (size_t i = 0; i < n; ++i) {
        char16_t ca = i < a.size() ? a[i] : u'\0';
        char16_t cb = i < b.size() ? b[i] : u'\0';
        if (!caseSensitive) {
            ca = FoldCase(ca);
            cb = FoldCase(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

LPCWSTR GetSeparator() {
    return u".";
}

LPCWSTR GetValidNameCharacters() {
    return u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ _-()0123456789";
}
