// The OPC wildcard rules of browse filters.
#include "opcda/match_pattern.h"

namespace {

char16_t Fold(char16_t c, bool caseSensitive) {
    if (caseSensitive) return c;
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

// Whether c is in the list [first, close) of a bracket expression (without its "!").
bool InList(std::u16string_view pattern, size_t first, size_t close, char16_t c,
            bool caseSensitive) {
    for (size_t i = first; i < close; ++i) {
        const char16_t low = Fold(pattern[i], caseSensitive);
        if (i + 2 < close && pattern[i + 1] == u'-') {
            const char16_t high = Fold(pattern[i + 2], caseSensitive);
            if (c >= low && c <= high) return true;
            i += 2;
        } else if (c == low) {
            return true;
        }
    }
    return false;
}

// Matches one character of the text against the element at pattern[p] (anything but "*");
// next is set to the index after the element.
bool MatchOne(std::u16string_view pattern, size_t p, char16_t c, bool caseSensitive, size_t& next) {
    const char16_t element = pattern[p];
    next = p + 1;
    if (element == u'?') return true;
    if (element == u'#') return c >= u'0' && c <= u'9';
    if (element != u'[') return Fold(c, caseSensitive) == Fold(element, caseSensitive);
    const bool negated = p + 1 < pattern.size() && pattern[p + 1] == u'!';
    const size_t first = p + (negated ? 2 : 1);
    const size_t close = pattern.find(u']', first);
    if (close == std::u16string_view::npos) {
        next = pattern.size();
        return false;
    }
    next = close + 1;
    return InList(pattern, first, close, Fold(c, caseSensitive), caseSensitive) != negated;
}

}  // namespace

bool MatchPattern(std::u16string_view text, std::u16string_view pattern, bool caseSensitive) {
    // Every element but "*" takes exactly one character, so a failed attempt only needs to let
    // the last "*" take one character more.
    size_t t = 0;
    size_t p = 0;
    size_t afterStar = std::u16string_view::npos;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            afterStar = ++p;
            starText = t;
            continue;
        }
        size_t next = 0;
        if (p < pattern.size() && MatchOne(pattern, p, text[t], caseSensitive, next)) {
            p = next;
            ++t;
            continue;
        }
        if (afterStar == std::u16string_view::npos) return false;
        p = afterStar;
        t = ++starText;
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}
