// The configuration loader's diagnostic messages and the sink that receives them.
#include "config/ConfigurationMessage.h"

std::string FormatConfigurationMessage(const ConfigurationMessage& message) {
    std::string out = message.table;
    if (message.row != 0) out += " row " + std::to_string(message.row);
    if (message.line != 0) out += " (line " + std::to_string(message.line) + ")";
    if (!out.empty()) out += ": ";
    if (message.kind == ConfigurationMessageKind::Note) out += "note: ";
    out += message.text;
    if (!message.detail.empty()) out += " " + message.detail;
    return out;
}
