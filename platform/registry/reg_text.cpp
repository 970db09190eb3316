// The store file's syntax. Values the quoted form cannot carry faithfully (a REG_SZ without its
// terminator, with an inner NUL, a line break or a lone surrogate) are written as hex(1): bytes,
// so that every value survives a rewrite exactly.
#include "platform/registry/reg_text.h"

#include <cstdio>
#include <optional>
#include <unordered_map>

#include "platform/registry/registry.h"
#include "platform/win32/codepage.h"

namespace registry {
namespace {

// Turns the store file's text into a RegTree and back. ParseRegText runs a Parser, which takes
// trimmed lines from a LineReader; a [key] line selects the current key and the value lines after
// it add to that key. A hex value may take further lines itself, so both share one reader, whose
// count also gives the line number of an error. FormatRegText walks each root depth first and
// picks for each value a form that parses back to the same type and bytes. The two halves must
// change together, or stored values would alter at the next rewrite.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Decodes, encodes again and compares, since a malformed sequence does not come back as the same
// bytes. Run refuses such a line because the next rewrite of the store would change its text.
bool IsValidUtf8(std::string_view s) {
    return Utf16ToUtf8(Utf8ToUtf16(s)) == s;
}

// REG_SZ data as the registry holds it: two bytes per unit, low byte first, then a two-byte
// terminator. The text A becomes 41 00 00 00, which PlainText turns back into A.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    std::vector<BYTE> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Gives -1 for other characters, so callers test for a negative result before they use the digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lines of the file, with their 1-based numbers, for a parser that may join continuations.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line) {
        // After a final newline pos_ equals the size, so no extra empty line is handed out. After
        // a last line without a newline it is size + 1, hence the >= test.
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        // When the text ends, the number stays at the last line handed out, so an error about a
        // missing continuation names that line.
        ++number_;
        return true;
    }
    int number() const { return number_; }

  private:
    // Only a view: the text must outlive the reader and the lines it hands out.
    std::string_view text_;
    size_t pos_ = 0;
    int number_ = 0;
};

// Good for one parse. Keys and values go straight into the caller's tree, so after a failure the
// tree still holds what was read before it.
class Parser {
  public:
    Parser(std::string_view text, RegTree& tree, RegParseError& error)
        : lines_(text), tree_(tree), error_(error) {}

    bool Run() {
        std::string_view line;
        bool sawHeader = false;
        while (lines_.Next(line)) {
            // A UTF-8 byte order mark would make the header comparison fail, so it is dropped, but
            // only at the very start of the text.
            if (lines_.number() == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
            line = Trim(line);
            if (line.empty() || line.front() == ';') continue;
            if (!IsValidUtf8(line)) return Fail("the line is not valid UTF-8 text");
            // Blank lines and comments were skipped above, so they may stand before the header,
            // and a text made of nothing else is accepted without one.
            if (!sawHeader) {
                if (line != kRegFileHeader) {
                    return Fail("expected the first line \"" + std::string(kRegFileHeader) + "\"");
                }
                sawHeader = true;
            } else if (line.front() == '[') {
                if (!Section(line)) return false;
            } else if (!ValueLine(line)) {
                return false;
            }
        }
        return true;
    }

  private:
    bool Fail(std::string message) {
        error_.line = lines_.number();
        error_.message = std::move(message);
        return false;
    }

    bool Section(std::string_view line) {
        // Only the last character counts, so a key name may itself contain a bracket. A lone [
        // fails here too, which keeps size() - 2 below from wrapping around.
        if (line.back() != ']') return Fail("a key line must end with ']'");
        std::string_view path = line.substr(1, line.size() - 2);
        if (path.starts_with('-')) return Fail("key deletion ([-...]) is not supported in a store");
        std::vector<std::string_view> parts;
        size_t start = 0;
        // Empty pieces are kept: a doubled backslash gives an empty name in the middle and a
        // trailing one an empty name at the end, and the loop over the names below refuses both.
        while (true) {
            size_t slash = path.find('\\', start);
            parts.push_back(
                path.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        std::optional<RegRoot> root;
        for (int i = 0; i < kRegRootCount; ++i) {
            // RegRootName answers in capitals, so folding the file's side is enough for
            // hkey_current_user to match as well.
            if (FoldName(Utf8ToUtf16(parts[0])) ==
                Utf8ToUtf16(RegRootName(static_cast<RegRoot>(i)))) {
                root = static_cast<RegRoot>(i);
            }
        }
        if (!root) {
            return Fail("unknown root key \"" + std::string(parts[0]) +
                        "\" (expected HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT or HKEY_CURRENT_USER)");
        }
        // parts[0] is the root, which does not count as a level.
        if (parts.size() - 1 > kMaxRegKeyDepth) {
            return Fail("the key path is deeper than " + std::to_string(kMaxRegKeyDepth) +
                        " levels");
        }
        // Missing keys on the way are created, so a section may come before its parent's, and a
        // repeated section goes on filling the same key.
        RegKeyNode* node = &tree_.Root(*root);
        for (size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].empty()) return Fail("empty key name in the key path");
            std::u16string name = Utf8ToUtf16(parts[i]);
            if (name.size() > 255) return Fail("key name longer than 255 characters");
            node = &node->Subkey(name);
        }
        current_ = node;
        return true;
    }

    // "text" with \\ and \" escapes; `s` starts at the opening quote. Leaves `s` after the close.
    bool QuotedString(std::string_view& s, std::string& out) {
        // Index 0 is the opening quote. An escaped quote is stepped over together with its
        // backslash, so only a bare quote ends the loop.
        size_t i = 1;
        for (; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\') {
                if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                    return Fail("unknown escape in a quoted text (only \\\\ and \\\" are allowed)");
                }
                ++i;
            }
            out.push_back(s[i]);
        }
        if (i >= s.size()) return Fail("a quoted text has no closing '\"'");
        s.remove_prefix(i + 1);
        return true;
    }

    // Comma-separated hex bytes, continued on the next line after a trailing backslash.
    bool HexBytes(std::string_view s, std::vector<BYTE>& out) {
        std::string joined(Trim(s));
        while (!joined.empty() && joined.back() == '\\') {
            joined.pop_back();
            std::string_view next;
            if (!lines_.Next(next)) return Fail("a hex value continues past the end of the file");
            joined += Trim(next);
        }
        std::string_view rest = Trim(joined);
        // An empty list is accepted and gives a value without bytes, which is also how AppendHex
        // writes one.
        while (!rest.empty()) {
            rest = Trim(rest);
            if (rest.size() < 2 || HexDigit(rest[0]) < 0 || HexDigit(rest[1]) < 0) {
                return Fail("expected two hex digits per byte in a hex value");
            }
            out.push_back(static_cast<BYTE>(HexDigit(rest[0]) * 16 + HexDigit(rest[1])));
            rest = Trim(rest.substr(2));
            if (rest.empty()) break;
            if (rest.front() != ',') return Fail("expected ',' between the bytes of a hex value");
            rest.remove_prefix(1);
            if (Trim(rest).empty()) break;  // regedit may end a list with a comma
        }
        return true;
    }

    bool ValueLine(std::string_view line) {
        if (current_ == nullptr) return Fail("a value comes before the first [key] line");
        std::string name;
        // The name stays empty for @, and a quoted empty name gives the same result, so both set
        // the default value.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            if (!QuotedString(line, name)) return false;
        } else {
            return Fail("expected a [key] line, a \"name\"= value or @= for the default value");
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=') return Fail("expected '=' after the value name");
        line = Trim(line.substr(1));
        DWORD type = 0;
        std::vector<BYTE> data;
        if (!ValueData(line, type, data)) return false;
        // Reached only after the line and its continuations were read in full, so a bad line adds
        // no value.
        SetValue(Utf8ToUtf16(name), type, std::move(data));
        return true;
    }

    bool ValueData(std::string_view s, DWORD& type, std::vector<BYTE>& data) {
        if (s.starts_with('"')) {
            std::string text;
            if (!QuotedString(s, text)) return false;
            if (!Trim(s).empty()) return Fail("unexpected text after the closing '\"'");
            type = REG_SZ;
            data = Utf16Bytes(Utf8ToUtf16(text));
            return true;
        }
        if (s.starts_with("dword:")) {
            std::string_view digits = s.substr(6);
            // Eight digits fill 32 bits, so the sum below cannot overflow. For example, 1f gives
            // 31 and is stored low byte first as 1f 00 00 00.
            if (digits.empty() || digits.size() > 8) return Fail("dword: takes 1 to 8 hex digits");
            DWORD value = 0;
            for (char c : digits) {
                if (HexDigit(c) < 0) return Fail("dword: takes 1 to 8 hex digits");
                value = value * 16 + static_cast<DWORD>(HexDigit(c));
            }
            type = REG_DWORD;
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(value >> (8 * i)));
            return true;
        }
        if (s.starts_with("hex:")) {
            type = REG_BINARY;
            return HexBytes(s.substr(4), data);
        }
        if (s.starts_with("hex(")) {
            size_t close = s.find("):");
            // The type digits start at index 4: a close of 4 means there are none, and 12 means
            // eight, the most a DWORD holds. In hex(2): it is 5.
            if (close == std::string_view::npos || close == 4 || close > 12) {
                return Fail("expected hex(type): with the type in hex");
            }
            type = 0;
            for (char c : s.substr(4, close - 4)) {
                if (HexDigit(c) < 0) return Fail("expected hex(type): with the type in hex");
                type = type * 16 + static_cast<DWORD>(HexDigit(c));
            }
            return HexBytes(s.substr(close + 2), data);
        }
        if (s == "-") return Fail("value deletion (=-) is not supported in a store");
        return Fail("expected a value: \"text\", dword:, hex: or hex(type):");
    }

    LineReader lines_;
    RegTree& tree_;
    RegParseError& error_;
    // A later line for the same value replaces it, as regedit imports. Values are found through
    // an index per key, so a key with many values parses in linear time.
    void SetValue(std::u16string name, DWORD type, std::vector<BYTE> data) {
        auto& index = valueIndex_[current_];
        // Values the key had before this parse are indexed first; without this a repeated name
        // would be appended as a second value.
        if (index.empty() && !current_->values.empty()) {
            for (size_t i = 0; i < current_->values.size(); ++i) {
                index.emplace(FoldName(current_->values[i].name), i);
            }
        }
        // For a known name emplace changes nothing and returns the old position, so the value
        // keeps its place and the spelling of its first line. For a new name, size() is the
        // position that the push_back below fills.
        auto [it, inserted] = index.emplace(FoldName(name), current_->values.size());
        if (inserted) current_->values.push_back(RegValue{std::move(name), type, {}});
        RegValue& value = current_->values[it->second];
        value.type = type;
        value.data = std::move(data);
    }

    // The key of the latest [key] line, null until there is one.
    RegKeyNode* current_ = nullptr;
    // Node addresses hold during the parse because subkeys are owned through unique_ptr and none
    // are removed. Values are indexed by position, since push_back may move them.
    std::unordered_map<RegKeyNode*, std::unordered_map<std::u16string, size_t>> valueIndex_;
};

// The reverse of QuotedString. Working byte by byte is enough in UTF-8: the bytes of a multi-byte
// character are all 0x80 or above and cannot equal a quote or backslash.
std::string Quoted(const std::u16string& text) {
    std::string out = "\"";
    for (char c : Utf16ToUtf8(text)) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The text of a REG_SZ when the quoted form carries it exactly.
std::optional<std::u16string> PlainText(const std::vector<BYTE>& data) {
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    // Stops before the last pair, which must be the terminator and is tested after the loop, so a
    // zero found here is an inner NUL. The bytes 41 00 alone have no terminator and give no text.
    for (size_t i = 0; i + 2 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0 || c == u'\n' || c == u'\r') return std::nullopt;
        text.push_back(c);
    }
    if (data[data.size() - 2] != 0 || data.back() != 0) return std::nullopt;
    if (Utf8ToUtf16(Utf16ToUtf8(text)) != text) return std::nullopt;  // lone surrogates
    return text;
}

// hex bytes wrapped as regedit does, near 80 columns, with "," "\" line continuations.
void AppendHex(std::string& out, size_t column, const std::vector<BYTE>& data) {
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
        column += 2;
        // Nothing follows the last byte: a backslash there would make HexBytes swallow the next
        // line of the file.
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            // With "a"=hex: the data starts at column 8 and each byte with its comma takes 3, so
            // the break comes after 23 bytes, at 77.
            if (column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

// REG_SZ that PlainText accepts is quoted and a four-byte REG_DWORD becomes dword:. Everything
// else goes out as hex with its type, so a REG_DWORD of another length keeps its exact bytes.
void FormatValue(std::string& out, const RegValue& value) {
    const size_t lineStart = out.size();
    out += value.name.empty() ? "@" : Quoted(value.name);
    out += '=';
    char prefix[24];
    if (value.type == REG_SZ) {
        if (auto text = PlainText(value.data)) {
            out += Quoted(*text);
            out += '\n';
            return;
        }
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                  (static_cast<DWORD>(value.data[3]) << 24);
        std::snprintf(prefix, sizeof prefix, "dword:%08x", v);
        out += prefix;
    } else {
        if (value.type == REG_BINARY) {
            std::snprintf(prefix, sizeof prefix, "hex:");
        } else {
            std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        }
        out += prefix;
        AppendHex(out, out.size() - lineStart, value.data);
    }
    out += '\n';
}

// A key is written even without values, or it would be gone after the next load. A root without
// values gets no section, as a RegTree has its roots anyway.
void FormatKey(std::string& out, const std::string& path, const RegKeyNode& key, bool isRoot) {
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const RegValue& value : key.values) FormatValue(out, value);
    }
    for (const auto& [folded, child] : key.subkeys) {
        FormatKey(out, path + "\\" + Utf16ToUtf8(child->name), *child, false);
    }
}

}  // namespace

bool ParseRegText(std::string_view text, RegTree& tree, RegParseError& error) {
    return Parser(text, tree, error).Run();
}

std::string FormatRegText(const RegTree& tree) {
    std::string out(kRegFileHeader);
    out += '\n';
    for (int i = 0; i < kRegRootCount; ++i) {
        FormatKey(out, RegRootName(static_cast<RegRoot>(i)), tree.roots[i], true);
    }
    return out;
}

}  // namespace registry
