// Event records.
#include "tools/quorlin/event_report.h"

#include "platform/opc/opcae.h"
#include "tools/quorlin/event_attributes.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_text.h"

namespace {

// Formats one received event as a single text line or a JSON object. The text form picks its
// columns by event type and leaves most fields out, while the JSON form writes the same keys for
// each event. Attribute values arrive without IDs, so AttributesJson names them by their position
// in the category's list from event_attributes.
std::string TimeOrDash(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? "-" : text;
}

std::string TimeJson(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? json::Null() : json::Quote(text);
}

std::string AttributesJson(const ReceivedEvent& e) {
    const std::vector<DWORD>* ids = AttributesOf(e.category);
    json::Object attributes;
    for (size_t i = 0; i < e.attributes.size(); ++i) {
        // An unknown category has no list, so its keys are "#0", "#1" and so on. For category
        // 0xEC000102, whose list has one ID, two values would get the keys "0xEA000000" and "#1".
        const std::string key = ids && i < ids->size() ? HexId((*ids)[i]) : "#" + std::to_string(i);
        attributes.Raw(key, ValueJson(e.attributes[i]));
    }
    return attributes.Text();
}

}  // namespace

std::string EventText(const ReceivedEvent& e) {
    std::string line = TimeOrDash(e.time) + "  " + e.source + "  ";
    // Condition name, sub-condition and state words are printed for condition events alone; other
    // types go straight to the severity.
    if (e.eventType == OPC_CONDITION_EVENT) {
        line += e.condition;
        if (!e.subcondition.empty()) line += "/" + e.subcondition;
        line += "  severity " + std::to_string(e.severity);
        line += (e.newState & OPC_CONDITION_ACTIVE) ? "  active" : "  inactive";
        line += (e.newState & OPC_CONDITION_ACKED) ? "  acked" : "  unacked";
    } else {
        line += "severity " + std::to_string(e.severity);
    }
    return line + "  " + e.message;
}

std::string EventJson(const ReceivedEvent& e) {
    // State, change mask and quality stay plain numbers, so a script can test bits that the text
    // line does not spell out.
    return json::Object()
        .String("source", e.source)
        .Raw("time", TimeJson(e.time))
        .String("message", e.message)
        .Unsigned("eventType", e.eventType)
        .Unsigned("category", e.category)
        .Unsigned("severity", e.severity)
        .String("condition", e.condition)
        .String("subcondition", e.subcondition)
        .Unsigned("changeMask", e.changeMask)
        .Unsigned("newState", e.newState)
        .Unsigned("quality", e.quality)
        .Boolean("ackRequired", e.ackRequired)
        .Raw("activeTime", TimeJson(e.activeTime))
        .Unsigned("cookie", e.cookie)
        .String("actor", e.actor)
        .Raw("attributes", AttributesJson(e))
        .Boolean("refresh", e.refresh)
        .Boolean("lastRefresh", e.lastRefresh)
        .Text();
}
