// The JSON reader: a recursive descent over the text, each step checking what it reads.
#include "tools/quorlin-ua-feed/json_reader.h"

#include <charconv>
#include <cmath>

namespace json {

Value Value::Bool(bool b) {
    Value v;
    v.m_kind = Kind::kBool;
    v.m_bool = b;
    return v;
}

Value Value::Number(std::string text) {
    Value v;
    v.m_kind = Kind::kNumber;
    v.m_text = std::move(text);
    return v;
}

Value Value::String(std::string text) {
    Value v;
    v.m_kind = Kind::kString;
    v.m_text = std::move(text);
    return v;
}

Value Value::Array(std::vector<Value> elements) {
    Value v;
    v.m_kind = Kind::kArray;
    v.m_elements = std::move(elements);
    return v;
}

Value Value::Object(Members members) {
    Value v;
    v.m_kind = Kind::kObject;
    v.m_members = std::move(members);
    return v;
}

const Value* Value::Find(std::string_view key) const {
    const auto at = m_members.find(key);
    return at == m_members.end() ? nullptr : &at->second;
}

namespace {

template <class T>
std::optional<T> Integer(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

constexpr int kMaxDepth = 64;

class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    std::optional<Value> Document() {
        std::optional<Value> value = Any(0);
        SkipBlanks();
        if (value && m_at != m_text.size()) return Fail("text after the value");
        return value;
    }

    const std::string& Problem() const { return m_problem; }

  private:
    std::nullopt_t Fail(const char* what) {
        if (m_problem.empty()) m_problem = std::string(what) + " at " + std::to_string(m_at);
        return std::nullopt;
    }

    void SkipBlanks() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }

    bool Take(char c) {
        SkipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool Word(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    std::optional<Value> Any(int depth) {
        if (depth >= kMaxDepth) return Fail("nesting too deep");
        SkipBlanks();
        if (m_at >= m_text.size()) return Fail("a value expected");
        const char c = m_text[m_at];
        if (c == '{') return ObjectValue(depth);
        if (c == '[') return ArrayValue(depth);
        if (c == '"') {
            std::optional<std::string> text = StringText();
            if (!text) return std::nullopt;
            return Value::String(std::move(*text));
        }
        if (Word("true")) return Value::Bool(true);
        if (Word("false")) return Value::Bool(false);
        if (Word("null")) return Value();
        return NumberValue();
    }

    std::optional<Value> ObjectValue(int depth) {
        ++m_at;
        Value::Members members;
        if (Take('}')) return Value::Object(std::move(members));
        do {
            SkipBlanks();
            if (m_at >= m_text.size() || m_text[m_at] != '"') return Fail("a key expected");
            std::optional<std::string> key = StringText();
            if (!key) return std::nullopt;
            if (!Take(':')) return Fail("':' expected");
            std::optional<Value> value = Any(depth + 1);
            if (!value) return std::nullopt;
            if (!members.emplace(std::move(*key), std::move(*value)).second) {
                return Fail("duplicate key");
            }
        } while (Take(','));
        if (!Take('}')) return Fail("',' or '}' expected");
        return Value::Object(std::move(members));
    }

    std::optional<Value> ArrayValue(int depth) {
        ++m_at;
        std::vector<Value> elements;
        if (Take(']')) return Value::Array(std::move(elements));
        do {
            std::optional<Value> value = Any(depth + 1);
            if (!value) return std::nullopt;
            elements.push_back(std::move(*value));
        } while (Take(','));
        if (!Take(']')) return Fail("',' or ']' expected");
        return Value::Array(std::move(elements));
    }

    size_t Digits() {
        const size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
        return m_at - start;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<Value> NumberValue() {
        const size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        const size_t integerStart = m_at;
        const size_t integerDigits = Digits();
        if (integerDigits == 0) return Fail("a value expected");
        if (integerDigits > 1 && m_text[integerStart] == '0') return Fail("leading zero");
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (Digits() == 0) return Fail("digits expected after '.'");
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            if (Digits() == 0) return Fail("digits expected in the exponent");
        }
        return Value::Number(std::string(m_text.substr(start, m_at - start)));
    }

    std::optional<unsigned> Hex4() {
        if (m_text.size() - m_at < 4) return std::nullopt;
        unsigned code = 0;
        const auto [stop, error] =
            std::from_chars(m_text.data() + m_at, m_text.data() + m_at + 4, code, 16);
        if (error != std::errc() || stop != m_text.data() + m_at + 4) return std::nullopt;
        m_at += 4;
        return code;
    }

    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // \uXXXX, with a surrogate pair as one code point.
    bool Escape(std::string& out) {
        std::optional<unsigned> code = Hex4();
        if (!code) return false;
        if (*code >= 0xDC00 && *code <= 0xDFFF) return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!Word("\\u")) return false;
            const std::optional<unsigned> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(out, *code);
        return true;
    }

    std::optional<std::string> StringText() {
        ++m_at;
        std::string out;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) break;
            switch (const char e = m_text[m_at++]) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!Escape(out)) return Fail("bad \\u escape");
                    break;
                default:
                    return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    std::string_view m_text;
    size_t m_at = 0;
    std::string m_problem;
};

}  // namespace

std::optional<std::int64_t> Value::AsInt64() const {
    return IsNumber() ? Integer<std::int64_t>(m_text) : std::nullopt;
}

std::optional<std::uint64_t> Value::AsUInt64() const {
    return IsNumber() ? Integer<std::uint64_t>(m_text) : std::nullopt;
}

double Value::AsDouble() const {
    if (!IsNumber()) return std::nan("");
    double value = 0;
    const auto [stop, error] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small: infinite or zero with the text's sign.
        const bool negative = m_text.front() == '-';
        const size_t e = m_text.find_first_of("eE");
        const bool tiny = e != std::string::npos && m_text[e + 1] == '-';
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    return value;
}

std::optional<Value> Parse(std::string_view text, std::string* problem) {
    Parser parser(text);
    std::optional<Value> value = parser.Document();
    if (!value && problem) *problem = parser.Problem();
    return value;
}

}  // namespace json
