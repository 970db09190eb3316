// A small strict JSON reader for the feed's request lines: one value per text, nothing after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// A parsed value. Numbers keep their text, so integers of any size read back exactly.
class Value {
  public:
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Value() = default;
    static Value Bool(bool b);
    static Value Number(std::string text);
    static Value String(std::string text);
    static Value Array(std::vector<Value> elements);
    using Members = std::map<std::string, Value, std::less<>>;

    static Value Object(Members members);

    Kind kind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::kNull; }
    bool IsBool() const { return m_kind == Kind::kBool; }
    bool IsNumber() const { return m_kind == Kind::kNumber; }
    bool IsString() const { return m_kind == Kind::kString; }
    bool IsArray() const { return m_kind == Kind::kArray; }
    bool IsObject() const { return m_kind == Kind::kObject; }

    bool AsBool() const { return m_bool; }
    // The number's or the string's text.
    const std::string& Text() const { return m_text; }
    const std::vector<Value>& Elements() const { return m_elements; }
    // The member of an object, null when there is none (or this is no object).
    const Value* Find(std::string_view key) const;

    // The number as an integer when it is one (no fraction or exponent) and fits.
    std::optional<std::int64_t> AsInt64() const;
    std::optional<std::uint64_t> AsUInt64() const;
    // The number as a double (infinite when out of range).
    double AsDouble() const;

  private:
    Kind m_kind = Kind::kNull;
    bool m_bool = false;
    std::string m_text;
    std::vector<Value> m_elements;
    Members m_members;
};

// The value of text, or nullopt with a short reason in problem (if given) when text is not one
// JSON value (RFC 8259; duplicate keys, escapes of lone surrogates and nesting deeper than 64
// are refused).
std::optional<Value> Parse(std::string_view text, std::string* problem = nullptr);

}  // namespace json
