// Condition-state records.
#include "tools/quorlin/condition_report.h"

#include <algorithm>

#include "platform/opc/hresult_names.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/event_attributes.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_text.h"

namespace {

// Turns an OPCCONDITIONSTATE into the text lines or the JSON object that the condition command
// prints. Both forms walk the same record and share the helpers here, which put a neutral value in
// place of null strings, missing arrays and empty times. Attributes are matched to the asked IDs
// by position, so the query must hold the IDs in the order of the request. Nothing is kept between
// calls, and the record is only read.
std::string Utf8(const WCHAR* text) {
    return text ? Utf16ToUtf8(text) : std::string();
}

std::string TimeOrDash(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? "-" : text;
}

std::string TimeJson(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? json::Null() : json::Quote(text);
}

// Each bit is tested on its own, so the result has exactly three words. With only the enabled and
// active bits set (1 and 2, a state of 3) it reads "enabled active unacked".
std::string StateWords(WORD state) {
    std::string words = (state & OPC_CONDITION_ENABLED) ? "enabled" : "disabled";
    words += (state & OPC_CONDITION_ACTIVE) ? " active" : " inactive";
    words += (state & OPC_CONDITION_ACKED) ? " acked" : " unacked";
    return words;
}

// The server's arrays of one record may be missing when their count is 0.
template <class T>
T At(const T* array, DWORD i, T none) {
    // Callers that pass nullptr for none must name T themselves, as in At<LPWSTR>, because nullptr
    // would not deduce to the array's element type. The index is not checked here; the caller's
    // loop bounds it by the record's count.
    return array ? array[i] : none;
}

HRESULT AttributeError(const OPCCONDITIONSTATE& s, DWORD i) {
    // A record without an error array counts as having no failed attribute, so its values are
    // printed as they are.
    return s.pErrors ? s.pErrors[i] : S_OK;
}

// The asked attributes the record answers: the server gives one per ID.
DWORD AttributeCount(const ConditionQuery& q, const OPCCONDITIONSTATE& s) {
    // The smaller count bounds the index into both q.attributes and the record's arrays. With
    // three IDs asked and two answered, two attributes are reported and the third gets no entry;
    // without a value array none do.
    const DWORD asked = static_cast<DWORD>(q.attributes.size());
    return s.pEventAttributes ? std::min(asked, s.dwNumEventAttrs) : 0;
}

// Pads the name with spaces to 16 characters so that the values line up: "state" gets 11 spaces. A
// name longer than 16 would be cut by resize, so new labels must stay shorter, with room for a
// space before the value.
std::string Line(const char* name, const std::string& value) {
    std::string line = name;
    line.resize(16, ' ');
    return line + value;
}

}  // namespace

std::vector<std::string> ConditionStateText(const ConditionQuery& q, const OPCCONDITIONSTATE& s) {
    std::vector<std::string> lines = {
        Line("source", q.source),
        Line("condition", q.condition),
        Line("state", StateWords(s.wState)),
        Line("subcondition", Utf8(s.szActiveSubCondition)),
        Line("definition", Utf8(s.szASCDefinition)),
        Line("severity", std::to_string(s.dwASCSeverity)),
        Line("message", Utf8(s.szASCDescription)),
        Line("quality", QualityText(s.wQuality)),
        Line("last ack", TimeOrDash(s.ftLastAckTime)),
        Line("sub active", TimeOrDash(s.ftSubCondLastActive)),
        Line("last active", TimeOrDash(s.ftCondLastActive)),
        Line("last inactive", TimeOrDash(s.ftCondLastInactive)),
        Line("acknowledger", Utf8(s.szAcknowledgerID)),
        Line("comment", Utf8(s.szComment)),
    };
    // One line per sub-condition, in the record's order. A missing name, definition or description
    // leaves its place empty and a missing severity shows as 0, while the spacing between the
    // parts stays.
    for (DWORD i = 0; i < s.dwNumSCs; ++i) {
        lines.push_back(
            Line("sub-condition", Utf8(At<LPWSTR>(s.pszSCNames, i, nullptr)) + "  severity " +
                                      std::to_string(At(s.pdwSCSeverities, i, 0u)) + "  " +
                                      Utf8(At<LPWSTR>(s.pszSCDefinitions, i, nullptr)) + "  " +
                                      Utf8(At<LPWSTR>(s.pszSCDescriptions, i, nullptr))));
    }
    for (DWORD i = 0; i < AttributeCount(q, s); ++i) {
        const std::string key = HexId(q.attributes[i]);
        const HRESULT error = AttributeError(s, i);
        // The value is converted only when its result is a success; a failed attribute shows its
        // error in place of the value.
        lines.push_back(Line("attribute", FAILED(error)
                                              ? key + ": error " + DescribeHResult(error)
                                              : key + " = " + ValueText(s.pEventAttributes[i])));
    }
    return lines;
}

std::string ConditionStateJson(const ConditionQuery& q, const OPCCONDITIONSTATE& s) {
    // The array is built by hand because json::Object writes objects only. With no sub-conditions
    // it comes out as "[]".
    std::string subconditions = "[";
    for (DWORD i = 0; i < s.dwNumSCs; ++i) {
        if (i) subconditions += ",";
        subconditions +=
            json::Object()
                .String("name", Utf8(At<LPWSTR>(s.pszSCNames, i, nullptr)))
                .String("definition", Utf8(At<LPWSTR>(s.pszSCDefinitions, i, nullptr)))
                .Unsigned("severity", At(s.pdwSCSeverities, i, 0u))
                .String("description", Utf8(At<LPWSTR>(s.pszSCDescriptions, i, nullptr)))
                .Text();
    }
    subconditions += "]";
    json::Object attributes, errors;
    for (DWORD i = 0; i < AttributeCount(q, s); ++i) {
        const std::string key = HexId(q.attributes[i]);
        const HRESULT error = AttributeError(s, i);
        // A failed attribute keeps its key with a null value, so "attributes" and
        // "attributeErrors" hold the same keys and a reader can look up the reason under the same
        // ID.
        attributes.Raw(key, FAILED(error) ? json::Null() : ValueJson(s.pEventAttributes[i]));
        // The cast to DWORD comes before the widening to 64 bits. Without it a negative HRESULT
        // such as 0x80004005 would be sign-extended to 0xFFFFFFFF80004005 instead of being written
        // as 2147500037.
        errors.Unsigned(key, static_cast<DWORD>(error));
    }
    // Null strings become "" here, whereas times without text become null. The state is given both
    // as its raw number and as three booleans, so bits beyond those three remain visible.
    return json::Object()
        .String("source", q.source)
        .String("condition", q.condition)
        .Unsigned("state", s.wState)
        .Boolean("enabled", (s.wState & OPC_CONDITION_ENABLED) != 0)
        .Boolean("active", (s.wState & OPC_CONDITION_ACTIVE) != 0)
        .Boolean("acked", (s.wState & OPC_CONDITION_ACKED) != 0)
        .Unsigned("reserved1", s.wReserved1)
        .String("activeSubcondition", Utf8(s.szActiveSubCondition))
        .String("definition", Utf8(s.szASCDefinition))
        .Unsigned("severity", s.dwASCSeverity)
        .String("description", Utf8(s.szASCDescription))
        .Unsigned("quality", s.wQuality)
        .Unsigned("reserved2", s.wReserved2)
        .Raw("lastAckTime", TimeJson(s.ftLastAckTime))
        .Raw("subconditionLastActive", TimeJson(s.ftSubCondLastActive))
        .Raw("lastActive", TimeJson(s.ftCondLastActive))
        .Raw("lastInactive", TimeJson(s.ftCondLastInactive))
        .String("acknowledger", Utf8(s.szAcknowledgerID))
        .String("comment", Utf8(s.szComment))
        .Raw("subconditions", subconditions)
        .Raw("attributes", attributes.Text())
        .Raw("attributeErrors", errors.Text())
        .Text();
}
