// JSON text.
#include "tools/quorlin/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

namespace {

template <class T>
std::string Shortest(T value) {
    if (!std::isfinite(value)) return Null();
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return Null();
    return std::string(text, end);
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string Number(double value) {
    return Shortest(value);
}

std::string Number(float value) {
    return Shortest(value);
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

Object& Object::Raw(std::string_view key, std::string_view value) {
    // The text starts as "{", so a size of 1 means no member yet and no comma. Repeated keys are
    // not detected; each call adds a member.
    if (m_text.size() > 1) m_text += ",";
    m_text += Quote(key);
    m_text += ":";
    m_text += value;
    return *this;
}

}  // namespace json
