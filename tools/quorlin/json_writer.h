// A small JSON writer: one object per line, strings escaped, numbers in their shortest exact form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// "text" with quotes; ", \ and control characters escaped. The input is UTF-8 and passes through.
std::string Quote(std::string_view text);
std::string Number(std::int64_t value);
std::string Number(std::uint64_t value);
// The shortest text that reads back as the same value; null for NaN and infinities, which JSON
// cannot carry.
std::string Number(double value);
std::string Number(float value);
std::string Bool(bool value);
inline std::string Null() {
    return "null";
}

// {"key": value, ...} in the order the members are added.
class Object {
  public:
    // value is JSON text already (from the functions above, an array, another object).
    Object& Raw(std::string_view key, std::string_view value);
    Object& String(std::string_view key, std::string_view value) { return Raw(key, Quote(value)); }
    Object& Unsigned(std::string_view key, std::uint64_t value) { return Raw(key, Number(value)); }
    Object& Boolean(std::string_view key, bool value) { return Raw(key, Bool(value)); }

    std::string Text() const { return m_text + "}"; }

  private:
    std::string m_text = "{";
};

}  // namespace json
