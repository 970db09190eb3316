// The D-Bus message fuzz target's input: method calls to the server and their replies.
#include "tests/fuzz/dbus/fuzz_call.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/dbus/InterfaceWire.h"
#include "platform/dbus/bus_names.h"

namespace fuzz {
namespace {

constexpr uint64_t kHugeCount = 1'000'000;
constexpr std::string_view kBasicTypes = "ybnqiuxtdsog";
// Variant contents a byte chooses from: the server's value form (qv) and its neighbours.
constexpr std::array<const char*, 22> kVariantTypes = {
    "y", "b",  "n",  "q",  "i",  "u",  "x",  "t",    "d",     "s",    "o",
    "g", "ai", "au", "ad", "as", "av", "ay", "(qv)", "a(qv)", "(ii)", "a{sv}"};

// The methods outside the interface table: the class objects' and Release.
struct ExtraMethod {
    const char* interface;
    const char* member;
    const char* signature;
};
constexpr ExtraMethod kExtraMethods[] = {{dbus::kClassObjectsInterface, "CreateInstance", "ss"},
                                         {dbus::kClassObjectsInterface, "GetStatus", "s"},
                                         {dbus::kUnknownInterface, "Release", "u"}};

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// The end of the complete type that starts at pos, or npos when there is none.
size_t CompleteTypeEnd(const std::string& signature, size_t pos) {
    if (pos >= signature.size()) return std::string::npos;
    const char type = signature[pos];
    if (kBasicTypes.find(type) != std::string_view::npos || type == 'v') return pos + 1;
    if (type == 'a') {
        if (pos + 1 < signature.size() && signature[pos + 1] == '{') {
            const size_t key = pos + 2;
            if (key >= signature.size() || kBasicTypes.find(signature[key]) == std::string::npos)
                return std::string::npos;
            const size_t value = CompleteTypeEnd(signature, key + 1);
            if (value == std::string::npos || value >= signature.size() || signature[value] != '}')
                return std::string::npos;
            return value + 1;
        }
        return CompleteTypeEnd(signature, pos + 1);
    }
    if (type == '(') {
        size_t next = pos + 1;
        while (next < signature.size() && signature[next] != ')') {
            next = CompleteTypeEnd(signature, next);
            if (next == std::string::npos) return next;
        }
        return next < signature.size() && next > pos + 1 ? next + 1 : std::string::npos;
    }
    return std::string::npos;
}

std::string KnownPath(uint8_t selector, const std::vector<std::string>& known) {
    const size_t index = selector % (known.size() + 1);
    return index == 0 ? dbus::kClassObjectsPath : known[index - 1];
}

std::string InterfaceName(std::string name) {
    return name.find('.') == std::string::npos ? dbus::kInterfacePrefix + name : name;
}

std::string RegisteredSignature(const std::string& interface, const std::string& member) {
    for (const ExtraMethod& extra : kExtraMethods) {
        if (interface == extra.interface && member == extra.member) return extra.signature;
    }
    for (const dbus::InterfaceWire* wire : dbus::InterfaceWires()) {
        if (interface != dbus::kInterfacePrefix + std::string(wire->name)) continue;
        for (const dbus::StubMethod& method : wire->methods) {
            if (member == method.name) return method.inSignature;
        }
    }
    return "";
}

// Writes complete types from the input; m_elements bounds the array elements of one input.
class BodyWriter {
  public:
    BodyWriter(sdbus::Message& message, FuzzBytes& input, const std::vector<std::string>& known)
        : m_message(message), m_input(input), m_known(known) {}

    // The complete types of signature, one after another.
    bool WriteAll(const std::string& signature) {
        for (size_t pos = 0; pos < signature.size();) {
            const size_t end = CompleteTypeEnd(signature, pos);
            if (end == std::string::npos) return false;
            Write(signature.substr(pos, end - pos));
            pos = end;
        }
        return true;
    }

  private:
    // type is one complete type.
    void Write(const std::string& type) {
        switch (type[0]) {
            case 'a':
                return WriteArray(type.substr(1));
            case '(':
                m_message.openStruct(type.substr(1, type.size() - 2));
                WriteAll(type.substr(1, type.size() - 2));
                m_message.closeStruct();
                return;
            case 'v':
                return WriteVariant();
            default:
                return WriteBasic(type[0]);
        }
    }

    void WriteArray(const std::string& element) {
        uint64_t count = m_input.Number(2);
        if (count == 0xFFFF) count = kHugeCount;
        count = std::min(count, m_elements);
        m_elements -= count;
        m_message.openContainer(element);
        for (uint64_t i = 0; i < count; ++i) {
            if (element[0] != '{') {
                Write(element);
                continue;
            }
            const std::string entry = element.substr(1, element.size() - 2);
            m_message.openDictEntry(entry);
            WriteBasic(entry[0]);
            Write(entry.substr(1));
            m_message.closeDictEntry();
        }
        m_message.closeContainer();
    }

    void WriteVariant() {
        const uint8_t choice = m_input.Byte();
        const std::string type =
            choice == 0xFF ? m_input.Text() : kVariantTypes[choice % kVariantTypes.size()];
        if (CompleteTypeEnd(type, 0) != type.size()) {
            throw sdbus::Error("fuzz.Refused", "not one complete type");
        }
        m_message.openVariant(type);
        Write(type);
        m_message.closeVariant();
    }

    void WriteBasic(char type) {
        switch (type) {
            case 'y':
                m_message << static_cast<uint8_t>(m_input.Byte());
                break;
            case 'b':
                m_message << ((m_input.Byte() & 1) != 0);
                break;
            case 'n':
                m_message << static_cast<int16_t>(m_input.Number(2));
                break;
            case 'q':
                m_message << static_cast<uint16_t>(m_input.Number(2));
                break;
            case 'i':
                m_message << static_cast<int32_t>(m_input.Number(4));
                break;
            case 'u':
                m_message << static_cast<uint32_t>(m_input.Number(4));
                break;
            case 'x':
                m_message << static_cast<int64_t>(m_input.Number(8));
                break;
            case 't':
                m_message << m_input.Number(8);
                break;
            case 'd': {
                const uint64_t bits = m_input.Number(8);
                double value = 0;
                static_assert(sizeof value == sizeof bits);
                std::memcpy(&value, &bits, sizeof value);
                m_message << value;
                break;
            }
            case 's':
                m_message << m_input.Text();
                break;
            case 'o': {
                const uint8_t selector = m_input.Byte();
                m_message << sdbus::ObjectPath(selector < 0x80 ? KnownPath(selector, m_known)
                                                               : m_input.Text());
                break;
            }
            case 'g':
                m_message << sdbus::Signature(m_input.Text());
                break;
        }
    }

    sdbus::Message& m_message;
    FuzzBytes& m_input;
    const std::vector<std::string>& m_known;
    uint64_t m_elements = kHugeCount;
};

template <class T>
void Skip(sdbus::Message& message) {
    T value{};
    message >> value;
}

}  // namespace

uint8_t FuzzBytes::Byte() {
    return m_position < m_size ? m_data[m_position++] : 0;
}

uint64_t FuzzBytes::Number(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(Byte()) << (8 * i);
    return value;
}

std::string FuzzBytes::Text() {
    size_t length = Byte();
    const bool repeated = length == 255;
    if (repeated) length = Number(2);
    std::string text;
    const size_t available = std::min(length, m_size - std::min(m_position, m_size));
    const size_t taken = repeated ? std::min<size_t>(available, 16) : available;
    text.assign(reinterpret_cast<const char*>(m_data + m_position), taken);
    m_position += taken;
    if (!ValidUtf8(text)) {
        for (char& c : text) c = static_cast<char>(c & 0x7F);
    }
    std::replace(text.begin(), text.end(), '\0', ' ');
    while (repeated && !text.empty() && text.size() < length) {
        text.append(text, 0, std::min(text.size(), length - text.size()));
    }
    return text;
}

CallTarget ReadTarget(FuzzBytes& input, const std::vector<std::string>& known) {
    CallTarget target;
    const uint8_t selector = input.Byte();
    target.path = selector < 0x80 ? KnownPath(selector, known) : input.Text();
    target.interface = InterfaceName(input.Text());
    target.member = input.Text();
    const bool ownSignature = (input.Byte() & 1) == 0;
    target.signature =
        ownSignature ? RegisteredSignature(target.interface, target.member) : input.Text();
    return target;
}

bool WriteBody(sdbus::Message& call, const std::string& signature, FuzzBytes& input,
               const std::vector<std::string>& known) {
    try {
        return BodyWriter(call, input, known).WriteAll(signature);
    } catch (const sdbus::Error&) {
        return false;
    }
}

void CollectPaths(sdbus::Message& message, std::vector<std::string>& paths) {
    for (;;) {
        std::string type, contents;
        message.peekType(type, contents);
        if (type.empty() || type[0] == '\0') return;
        switch (type[0]) {
            case 'o': {
                sdbus::ObjectPath path;
                message >> path;
                paths.push_back(path);
                break;
            }
            case 'a':
                message.enterContainer(contents);
                CollectPaths(message, paths);
                message.exitContainer();
                break;
            case 'r':
                message.enterStruct(contents);
                CollectPaths(message, paths);
                message.exitStruct();
                break;
            case 'e':
                message.enterDictEntry(contents);
                CollectPaths(message, paths);
                message.exitDictEntry();
                break;
            case 'v':
                message.enterVariant(contents);
                CollectPaths(message, paths);
                message.exitVariant();
                break;
            case 'y':
                Skip<uint8_t>(message);
                break;
            case 'b':
                Skip<bool>(message);
                break;
            case 'n':
                Skip<int16_t>(message);
                break;
            case 'q':
                Skip<uint16_t>(message);
                break;
            case 'i':
                Skip<int32_t>(message);
                break;
            case 'u':
                Skip<uint32_t>(message);
                break;
            case 'x':
                Skip<int64_t>(message);
                break;
            case 't':
                Skip<uint64_t>(message);
                break;
            case 'd':
                Skip<double>(message);
                break;
            case 's':
                Skip<std::string>(message);
                break;
            case 'g':
                Skip<sdbus::Signature>(message);
                break;
            default:
                return;  // a descriptor: the server sends none
        }
    }
}

}  // namespace fuzz
