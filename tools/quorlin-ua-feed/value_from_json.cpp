// JSON to VARIANT.
#include "tools/quorlin-ua-feed/value_from_json.h"

#include <cmath>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/array_elements.h"
#include "tools/quorlin/value_text.h"

namespace {

constexpr double kMsPerDay = 86400000.0;

// The JSON value as the variant nearest to it: integers exact, other numbers as VT_R8.
HRESULT SourceOf(const json::Value& value, CVariant* source) {
    if (value.IsBool()) {
        *source = CVariant(value.AsBool());
    } else if (value.IsString()) {
        *source = CVariant(std::u16string_view(Utf8ToUtf16(value.Text())));
    } else if (!value.IsNumber()) {
        return DISP_E_TYPEMISMATCH;
    } else if (const auto signedValue = value.AsInt64()) {
        *source = CVariant(static_cast<LONGLONG>(*signedValue));
    } else if (const auto unsignedValue = value.AsUInt64()) {
        *source = CVariant(static_cast<ULONGLONG>(*unsignedValue));
    } else if (const double real = value.AsDouble(); std::isfinite(real)) {
        *source = CVariant(real);
    } else {
        return DISP_E_OVERFLOW;
    }
    return S_OK;
}

// ISO 8601 in the OLE date parser's form, which knows neither fractions of a second nor a zone:
// those are taken off first and the milliseconds added to the day's fraction.
HRESULT DateFromText(std::string_view text, CVariant* date) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    double fraction = 0;
    const size_t time = text.find('T');
    const size_t dot = time == std::string_view::npos ? time : text.find('.', time);
    if (dot != std::string_view::npos) {
        const std::string_view digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return DISP_E_TYPEMISMATCH;
        }
        double scale = 1.0;
        for (const char d : digits) {
            scale /= 10;
            fraction += (d - '0') * scale;
        }
        text = text.substr(0, dot);
    }
    const CVariant source{std::u16string_view(Utf8ToUtf16(text))};
    const HRESULT hr = VariantChangeTypeEx(date, &source, LOCALE_INVARIANT, 0, VT_DATE);
    if (FAILED(hr)) return hr;
    const double days = fraction * 1000.0 / kMsPerDay;
    date->date = date->date >= 0 ? date->date + days : date->date - days;
    return S_OK;
}

HRESULT ScalarFromJson(const json::Value& value, VARTYPE type, CVariant* result) {
    if (type == VT_DATE && value.IsString()) return DateFromText(value.Text(), result);
    CVariant source;
    const HRESULT hr = SourceOf(value, &source);
    if (FAILED(hr)) return hr;
    if (type == VT_VARIANT) return result->CopyFrom(&source);
    return VariantChangeTypeEx(result, &source, LOCALE_INVARIANT, 0, type);
}

}  // namespace

std::optional<VARTYPE> VarTypeOfName(std::string_view name) {
    const bool array = name.starts_with("VT_ARRAY|");
    const std::string_view scalar = array ? name.substr(9) : name;
    for (VARTYPE type = 0; type <= VT_UINT; ++type) {
        if (VarTypeName(type) == scalar) return array ? type | VT_ARRAY : type;
    }
    return std::nullopt;
}

HRESULT VariantFromJson(const json::Value& value, VARTYPE type, VARIANT* result) {
    if (!(type & VT_ARRAY)) {
        CVariant made;
        const HRESULT hr = ScalarFromJson(value, type, &made);
        return FAILED(hr) ? hr : made.Detach(result);
    }
    if (!value.IsArray()) return DISP_E_TYPEMISMATCH;
    const VARTYPE elementType = type & VT_TYPEMASK;
    std::vector<CVariant> elements;
    for (const json::Value& element : value.Elements()) {
        CVariant made;
        const HRESULT hr = ScalarFromJson(element, elementType, &made);
        if (FAILED(hr)) return hr;
        elements.push_back(std::move(made));
    }
    return MakeArray(elementType, elements, result);
}
