// Request and reply lines.
#include "tools/quorlin-ua-feed/FeedProtocol.h"

#include <cstdio>

#include "platform/com/rpc_errors.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/event_report.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_text.h"

namespace feed {

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochFileTime = 116444736000000000ull;
constexpr long long kTicksPerMs = static_cast<long long>(kFileTimeUnitsPerMs);
constexpr DWORD kFacilityRpc = 1;

// 100-ns units since 1970-01-01, negative before it.
long long SinceUnixEpoch(const FILETIME& time) {
    return static_cast<long long>(FileTimeToUInt64(time)) -
           static_cast<long long>(kUnixEpochFileTime);
}

std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The event record as quorlin prints it, with the times as numbers and the active time's
// ticks, which an acknowledgement must give back exactly.
std::string EventWithTimes(const ReceivedEvent& e) {
    std::string record = EventJson(e);
    record.pop_back();  // the closing brace
    return record + ",\"timeMs\":" + TimeMsJson(e.time) +
           ",\"activeTimeMs\":" + TimeMsJson(e.activeTime) +
           ",\"activeTimeTicks\":" + json::Quote(std::to_string(FileTimeToUInt64(e.activeTime))) +
           "}";
}

}  // namespace

bool ParseRequest(std::string_view line, Request* request, std::string* problem) {
    request->id = kNoId;
    std::optional<json::Value> value = json::Parse(line, problem);
    if (!value) return false;
    if (!value->IsObject()) {
        *problem = "a request is a JSON object";
        return false;
    }
    const json::Value* id = value->Find("id");
    const std::optional<std::int64_t> number = id ? id->AsInt64() : std::nullopt;
    if (!number) {
        *problem = "the request has no integer \"id\"";
        return false;
    }
    request->id = *number;
    const json::Value* op = value->Find("op");
    if (!op || !op->IsString()) {
        *problem = "the request has no \"op\" string";
        return false;
    }
    request->op = op->Text();
    request->body = std::move(*value);
    return true;
}

std::string ErrorJson(HRESULT hr) {
    const HResultInfo* entry = FindHResult(hr);
    return json::Object()
        .String("hr", HexCode(hr))
        .String("name", entry ? entry->name : "")
        .String("text", entry ? entry->text : DescribeHResult(hr))
        .Text();
}

std::string ResultJson(HRESULT hr) {
    return hr == S_OK ? json::Null() : ErrorJson(hr);
}

bool IsConnectionLost(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_UNAVAILABLE ||
           (FAILED(hr) && ((static_cast<DWORD>(hr) >> 16) & 0x1FFF) == kFacilityRpc);
}

Reply::Reply(std::int64_t id) : m_id(id) {}

std::string Reply::Failure(std::int64_t id, HRESULT hr) {
    return Reply(id).Fail(hr).Text();
}

Reply& Reply::Raw(std::string_view key, std::string_view json) {
    m_fields.Raw(key, json);
    return *this;
}

std::string Reply::Result(HRESULT hr) {
    Note(hr);
    return ResultJson(hr);
}

Reply& Reply::Fail(HRESULT hr) {
    Note(hr);
    m_failure = FAILED(hr) ? hr : E_FAIL;
    return *this;
}

void Reply::Note(HRESULT hr) {
    if (m_lost == S_OK && IsConnectionLost(hr)) m_lost = hr;
}

std::string Reply::Text() const {
    json::Object head;
    head.Raw("id", json::Number(m_id));
    if (FAILED(m_failure)) {
        return head.Boolean("ok", false).Raw("error", ErrorJson(m_failure)).Text();
    }
    std::string fields = m_fields.Text();  // "{...}"
    std::string text = head.Boolean("ok", true).Text();
    if (fields.size() > 2) text.insert(text.size() - 1, "," + fields.substr(1, fields.size() - 2));
    return text;
}

std::string TimeMsJson(const FILETIME& time) {
    const ULONGLONG ticks = FileTimeToUInt64(time);
    if (ticks == 0) return json::Null();
    // Subtracted as integers, so the double keeps the 100-ns digits near the present.
    const double ms = static_cast<double>(SinceUnixEpoch(time)) / static_cast<double>(kTicksPerMs);
    return json::Number(ms);
}

DataElement MakeDataElement(OPCHANDLE key, const VARIANT& value, WORD quality, const FILETIME& time,
                            HRESULT error) {
    const bool failed = FAILED(error);
    return {.key = key,
            .value = failed ? json::Null() : ValueJson(value),
            .type = value.vt,
            .quality = failed ? WORD{0} : quality,
            .time = time,
            .error = failed ? error : S_OK};
}

std::string DataEventJson(const std::vector<DataElement>& elements) {
    // Times as small integers from a base parse far faster than 17-digit fractions.
    long long baseMs = 0;
    for (const DataElement& e : elements) {
        if (FileTimeToUInt64(e.time) == 0) continue;
        const long long sinceEpoch = SinceUnixEpoch(e.time);
        baseMs = sinceEpoch / kTicksPerMs - (sinceEpoch % kTicksPerMs < 0 ? 1 : 0);
        break;
    }
    std::string items, types, errors;
    for (const DataElement& e : elements) {
        const std::string key = json::Number(static_cast<std::uint64_t>(e.key));
        if (!items.empty()) items += ',';
        items +=
            key + ',' + e.value + ',' + json::Number(static_cast<std::uint64_t>(e.quality)) + ',';
        items += FileTimeToUInt64(e.time) == 0
                     ? json::Null()
                     : json::Number(static_cast<std::int64_t>(SinceUnixEpoch(e.time) -
                                                              baseMs * kTicksPerMs));
        if (e.typeChanged) {
            types += (types.empty() ? "" : ",") + key + ',' + json::Quote(VarTypeName(e.type));
        }
        if (FAILED(e.error)) errors += (errors.empty() ? "" : ",") + key + ',' + ErrorJson(e.error);
    }
    std::string line =
        "{\"event\":\"data\",\"time\":" + json::Number(static_cast<std::int64_t>(baseMs)) +
        ",\"items\":[" + items + "]";
    if (!types.empty()) line += ",\"types\":[" + types + "]";
    if (!errors.empty()) line += ",\"errors\":[" + errors + "]";
    return line + "}";
}

std::string AeEventJson(const std::vector<ReceivedEvent>& events, bool refresh, bool lastRefresh) {
    std::string list = "[";
    for (size_t i = 0; i < events.size(); ++i) {
        if (i) list += ",";
        list += EventWithTimes(events[i]);
    }
    return json::Object()
        .String("event", "ae")
        .Boolean("refresh", refresh)
        .Boolean("lastRefresh", lastRefresh)
        .Raw("events", list + "]")
        .Text();
}

std::string ServerLostJson(HRESULT hr) {
    return json::Object().String("event", "serverLost").Raw("error", ErrorJson(hr)).Text();
}

std::string ReadValueJson(const VARIANT& value, WORD quality, const FILETIME& time, HRESULT error) {
    return json::Object()
        .Raw("value", ValueJson(value))
        .String("type", VarTypeName(value.vt))
        .Unsigned("quality", quality)
        .Raw("time", TimeMsJson(time))
        .Raw("error", ResultJson(error))
        .Text();
}

std::string ReadFailureJson(HRESULT hr) {
    return json::Object().Raw("error", ErrorJson(hr)).Text();
}

}  // namespace feed
