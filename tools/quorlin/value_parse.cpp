// Text to values.
#include "tools/quorlin/value_parse.h"

#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/array_elements.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_text.h"

namespace {

// Turns text into a VARIANT of a wanted type. ParseValue sends array types to ParseArray, which
// splits the text, converts the parts one by one through ParseScalar and packs them with
// MakeArray; other types go straight to ParseScalar. The result is built in local variants, and
// the first failure ends the work with its text in problem.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

HRESULT ParseScalar(std::string_view text, VARTYPE type, CVariant* value, std::string* problem) {
    const std::u16string wide = Utf8ToUtf16(text);
    const CVariant source{std::u16string_view(wide)};
    // VT_VARIANT is no type to convert to, so such an element keeps its text as a string.
    const HRESULT hr = type == VT_VARIANT
                           ? value->CopyFrom(&source)
                           : VariantChangeTypeEx(value, &source, LOCALE_USER_DEFAULT, 0, type);
    if (FAILED(hr)) *problem = json::Quote(text) + " to " + VarTypeName(type);
    return hr;
}

// The element texts of "[a, b]" or "a, b".
std::vector<std::string_view> SplitElements(std::string_view text) {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = Trim(text.substr(1, text.size() - 2));
    }
    std::vector<std::string_view> parts;
    // Without this return, "[]" would give one empty element instead of none.
    if (text.empty()) return parts;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // For the last part the count is oversized and substr cuts it at the end. Empty parts are
        // kept: "1,,2" gives three.
        parts.push_back(Trim(text.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

HRESULT ParseArray(std::string_view text, VARTYPE type, VARIANT* value, std::string* problem) {
    const VARTYPE elementType = type & VT_TYPEMASK;
    std::vector<CVariant> elements;
    for (const std::string_view part : SplitElements(text)) {
        CVariant element;
        const HRESULT hr = ParseScalar(part, elementType, &element, problem);
        // Finished elements are counted, so a failure after one success names element 2.
        if (FAILED(hr)) {
            *problem = "element " + std::to_string(elements.size() + 1) + " " + *problem;
            return hr;
        }
        elements.push_back(std::move(element));
    }
    return MakeArray(elementType, elements, value);
}

}  // namespace

HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* value, std::string* problem) {
    if (type & VT_ARRAY) return ParseArray(text, type, value, problem);
    CVariant parsed;
    const HRESULT hr = ParseScalar(text, type == VT_EMPTY ? VT_BSTR : type, &parsed, problem);
    // Detach runs only on success, which leaves the caller's value untouched otherwise.
    return SUCCEEDED(hr) ? parsed.Detach(value) : hr;
}
