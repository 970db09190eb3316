// Empty values for the rest of a reply.
#include "platform/dbus/complete_reply.h"

#include <sdbus-c++/Types.h>
#include <systemd/sd-bus.h>

#include <string>

namespace dbus {
namespace {

// sdbus-c++ 1.2 does not tell the signature written so far; its sd-bus message does.
struct RawMessage : sdbus::Message {
    static const char* WrittenSignature(const sdbus::Message& message) {
        auto* raw = static_cast<sd_bus_message*>(message.*(&RawMessage::msg_));
        const char* signature = sd_bus_message_get_signature(raw, 1);
        return signature ? signature : "";
    }
};

// The length of the complete type at the start of signature.
size_t CompleteTypeLength(std::string_view signature) {
    if (signature.starts_with('a')) return 1 + CompleteTypeLength(signature.substr(1));
    if (!signature.starts_with('(') && !signature.starts_with('{')) return 1;
    int depth = 0;
    for (size_t i = 0; i < signature.size(); ++i) {
        if (signature[i] == '(' || signature[i] == '{') ++depth;
        if ((signature[i] == ')' || signature[i] == '}') && --depth == 0) return i + 1;
    }
    return signature.size();  // sd-bus registers only balanced signatures
}

void PutEmptyValues(sdbus::Message& m, std::string_view types);

void PutEmptyValue(sdbus::Message& m, std::string_view type) {
    switch (type.front()) {
        case 'y':
            m << uint8_t{0};
            break;
        case 'b':
            m << false;
            break;
        case 'n':
            m << int16_t{0};
            break;
        case 'q':
            m << uint16_t{0};
            break;
        case 'i':
            m << int32_t{0};
            break;
        case 'u':
            m << uint32_t{0};
            break;
        case 'x':
            m << int64_t{0};
            break;
        case 't':
            m << uint64_t{0};
            break;
        case 'd':
            m << 0.0;
            break;
        case 's':
            m << "";
            break;
        case 'o':
            m << sdbus::ObjectPath("/");
            break;
        case 'g':
            m << sdbus::Signature("");
            break;
        case 'v':
            m.openVariant("y") << uint8_t{0};
            m.closeVariant();
            break;
        case 'a':
            m.openContainer(std::string(type.substr(1))).closeContainer();
            break;
        case '(': {
            const std::string_view fields = type.substr(1, type.size() - 2);
            m.openStruct(std::string(fields));
            PutEmptyValues(m, fields);
            m.closeStruct();
            break;
        }
        default:  // 'h': no interface passes file descriptors
            break;
    }
}

void PutEmptyValues(sdbus::Message& m, std::string_view types) {
    while (!types.empty()) {
        const size_t length = CompleteTypeLength(types);
        PutEmptyValue(m, types.substr(0, length));
        types.remove_prefix(length);
    }
}

}  // namespace

void CompleteReply(sdbus::MethodReply& reply, std::string_view declared) {
    const std::string_view written = RawMessage::WrittenSignature(reply);
    if (written.size() < declared.size() && declared.starts_with(written)) {
        PutEmptyValues(reply, declared.substr(written.size()));
    }
}

}  // namespace dbus
