// The feed's line protocol (PROTOCOL.md beside this file): request lines in, reply and event
// lines out, one JSON object each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oleaut/variant.h"
#include "tools/quorlin-ua-feed/DataElement.h"
#include "tools/quorlin-ua-feed/json_reader.h"
#include "tools/quorlin/EventSink.h"
#include "tools/quorlin/json_writer.h"

namespace feed {

// The id of a reply to a line that has no usable id.
inline constexpr std::int64_t kNoId = -1;

struct Request {
    std::int64_t id = kNoId;
    std::string op;
    json::Value body;  // the whole request object
};

// A request object with a numeric integer "id" and a string "op"; otherwise false with the id
// (kNoId when there is none) and a reason.
bool ParseRequest(std::string_view line, Request* request, std::string* problem);

// {"hr":"0xC0040007","name":"OPC_E_UNKNOWNITEMID","text":"..."}: name "" and the described code
// as the text when the shared table does not know it.
std::string ErrorJson(HRESULT hr);
// null for S_OK, the error object for anything else (success codes included, so that an
// answer such as OPC_S_ALREADYACKED is not lost).
std::string ResultJson(HRESULT hr);

// Whether a result means the server's process or connection is gone.
bool IsConnectionLost(HRESULT hr);

// A reply under construction; it remembers whether a result it carries tells of a lost server.
class Reply {
  public:
    explicit Reply(std::int64_t id);
    static std::string Failure(std::int64_t id, HRESULT hr);

    Reply& Raw(std::string_view key, std::string_view json);
    // ResultJson(hr), remembered.
    std::string Result(HRESULT hr);
    // The reply {"id":N,"ok":true,...} when ok, else the failure reply of hr.
    std::string Text() const;
    // Turns the reply into a failure of hr.
    Reply& Fail(HRESULT hr);

    HRESULT Lost() const { return m_lost; }

  private:
    void Note(HRESULT hr);

    std::int64_t m_id;
    json::Object m_fields;
    HRESULT m_failure = S_OK;
    HRESULT m_lost = S_OK;
};

// Milliseconds since 1970-01-01 UTC, null for a zero time.
std::string TimeMsJson(const FILETIME& time);

// The element of an update: its value as JSON, and for an item the server failed, value null,
// quality 0 and the error.
DataElement MakeDataElement(OPCHANDLE key, const VARIANT& value, WORD quality, const FILETIME& time,
                            HRESULT error);
// {"event":"data","time":T0,"items":[key,value,quality,ticks, ...]} with four positions per
// element: ticks are the element's time in 100 ns since T0 (whole ms since 1970) or null. Then
// "types":[key,"VT_R4", ...] for the elements whose type changed and "errors":[key,ERR, ...]
// for the failed ones, each only when there are any.
std::string DataEventJson(const std::vector<DataElement>& elements);
// {"event":"ae","refresh":...,"lastRefresh":...,"events":[...]}.
std::string AeEventJson(const std::vector<ReceivedEvent>& events, bool refresh, bool lastRefresh);
// {"event":"serverLost","error":ERR}.
std::string ServerLostJson(HRESULT hr);

// {"value":...,"type":"VT_R4","quality":192,"time":...,"error":null} of a read that succeeded
// (error S_OK or a success code).
std::string ReadValueJson(const VARIANT& value, WORD quality, const FILETIME& time, HRESULT error);
// {"error":ERR} of an item whose read failed.
std::string ReadFailureJson(HRESULT hr);

}  // namespace feed
