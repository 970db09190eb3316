// The status command.
#include "tools/quorlin/status_command.h"

#include <cstdint>

#include "platform/com/task_allocator.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_text.h"

namespace {

// Fetches a server's status record and prints it as aligned text lines or as one JSON object. Each
// entry function asks its own server interface and hands the result to Print, which reports a
// failure or picks the form and then frees the record. The PrintText and PrintJson overloads are
// chosen by the record's type. The shared templates hold the fields both records have, so the DA
// overloads add just the group count and the bandwidth, and in JSON these sit between the shared
// head and tail.
constexpr DWORD kNoBandwidth = 0xFFFFFFFF;

// The DA and AE server states share their numbers.
const char* StateName(DWORD state) {
    // Event server states come through here as well, tested against the DA constants; a number
    // outside the list falls through to "unknown".
    switch (state) {
        case OPC_STATUS_RUNNING:
            return "running";
        case OPC_STATUS_FAILED:
            return "failed";
        case OPC_STATUS_NOCONFIG:
            return "no configuration";
        case OPC_STATUS_SUSPENDED:
            return "suspended";
        case OPC_STATUS_TEST:
            return "test";
        case OPC_STATUS_COMM_FAULT:
            return "communication fault";
    }
    return "unknown";
}
// The two ends of the range stand for the states between them, which both standards number
// consecutively.
static_assert(OPCAE_STATUS_RUNNING == static_cast<DWORD>(OPC_STATUS_RUNNING) &&
              OPCAE_STATUS_COMM_FAULT == static_cast<DWORD>(OPC_STATUS_COMM_FAULT));

// An empty text means there is no time to show; the dash keeps the line from ending after its
// label.
std::string TimeOrDash(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? "-" : text;
}

std::string TimeJson(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? json::Null() : json::Quote(text);
}

std::string Vendor(const WCHAR* vendorInfo) {
    return vendorInfo ? Utf16ToUtf8(vendorInfo) : "";
}

// A WORD prints as a number here: 3, 0 and 12 give "3.0.12".
std::string Version(WORD major, WORD minor, WORD build) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

// The lines both status records share, in their order.
template <class Status>
void PrintSharedText(const Status& s, ClientOutput& output) {
    // Labels are padded to 14 characters so the values line up; the DA lines in PrintText use the
    // same width.
    output.Record("state         " + std::string(StateName(s.dwServerState)));
    output.Record("vendor        " + Vendor(s.szVendorInfo));
    output.Record("version       " + Version(s.wMajorVersion, s.wMinorVersion, s.wBuildNumber));
    output.Record("start time    " + TimeOrDash(s.ftStartTime));
    output.Record("current time  " + TimeOrDash(s.ftCurrentTime));
    output.Record("last update   " + TimeOrDash(s.ftLastUpdateTime));
}

// The fields both records share that come before the DA record's own.
template <class Status>
json::Object& SharedHead(json::Object& object, const Status& s) {
    // Returns the object so that a caller can chain its own fields before the tail.
    return object.Raw("startTime", TimeJson(s.ftStartTime))
        .Raw("currentTime", TimeJson(s.ftCurrentTime))
        .Raw("lastUpdateTime", TimeJson(s.ftLastUpdateTime))
        .Unsigned("serverState", static_cast<std::uint64_t>(s.dwServerState))
        .String("serverStateName", StateName(s.dwServerState));
}

// ... and those after them.
template <class Status>
json::Object& SharedTail(json::Object& object, const Status& s) {
    return object.Unsigned("majorVersion", s.wMajorVersion)
        .Unsigned("minorVersion", s.wMinorVersion)
        .Unsigned("buildNumber", s.wBuildNumber)
        .Unsigned("reserved", s.wReserved)
        .String("vendorInfo", Vendor(s.szVendorInfo));
}

void PrintText(const OPCSERVERSTATUS& s, ClientOutput& output) {
    PrintSharedText(s, output);
    output.Record("groups        " + std::to_string(s.dwGroupCount));
    output.Record("bandwidth     " + (s.dwBandWidth == kNoBandwidth
                                          ? std::string("unknown (too few load samples)")
                                          : std::to_string(s.dwBandWidth) + " %"));
}

void PrintJson(const OPCSERVERSTATUS& s, ClientOutput& output) {
    output.Record(ServerStatusJson(s));
}

void PrintText(const OPCEVENTSERVERSTATUS& s, ClientOutput& output) {
    PrintSharedText(s, output);
}

void PrintJson(const OPCEVENTSERVERSTATUS& s, ClientOutput& output) {
    json::Object object;
    output.Record(SharedTail(SharedHead(object, s), s).Text());
}

// Prints the record in the chosen form and frees it.
template <class Status>
ExitStatus Print(const CommandContext& context, HRESULT hr, Status* status) {
    // A call that succeeds but leaves the pointer null is reported as E_POINTER.
    if (FAILED(hr) || !status) {
        context.output.Failure(std::string("quorlin: status") +
                               (context.options.ae ? " --ae" : "") + ": error " +
                               DescribeHResult(FAILED(hr) ? hr : E_POINTER));
        return kExitFailed;
    }
    if (context.output.Json()) {
        PrintJson(*status, context.output);
    } else {
        PrintText(*status, context.output);
    }
    // The vendor text goes first, since its pointer is lost once the record is freed.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return kExitOk;
}

}  // namespace

std::string ServerStatusJson(const OPCSERVERSTATUS& s) {
    json::Object object;
    SharedHead(object, s)
        .Unsigned("groupCount", s.dwGroupCount)
        .Unsigned("bandWidth", s.dwBandWidth);
    return SharedTail(object, s).Text();
}

ExitStatus RunStatus(const CommandContext& context) {
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = context.server->GetStatus(&status);
    return Print(context, hr, status);
}

ExitStatus RunEventServerStatus(const CommandContext& context) {
    OPCEVENTSERVERSTATUS* status = nullptr;
    // Uses context.eventServer, which has to be connected before this call.
    const HRESULT hr = context.eventServer->GetStatus(&status);
    return Print(context, hr, status);
}
