// The status command.
#include "tools/quorlin/status_command.h"

#include <cstdint>

#include "platform/com/task_allocator.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_text.h"

namespace {

constexpr DWORD kNoBandwidth = 0xFFFFFFFF;

const char* StateName(OPCSERVERSTATE state) {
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

std::string TimeOrDash(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? "-" : text;
}

std::string TimeJson(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? json::Null() : json::Quote(text);
}

std::string Vendor(const OPCSERVERSTATUS& status) {
    return status.szVendorInfo ? Utf16ToUtf8(status.szVendorInfo) : "";
}

void PrintText(const OPCSERVERSTATUS& s, ClientOutput& output) {
    const std::string bandwidth = s.dwBandWidth == kNoBandwidth
                                      ? "unknown (too few load samples)"
                                      : std::to_string(s.dwBandWidth) + " %";
    output.Record("state         " + std::string(StateName(s.dwServerState)));
    output.Record("vendor        " + Vendor(s));
    output.Record("version       " + std::to_string(s.wMajorVersion) + "." +
                  std::to_string(s.wMinorVersion) + "." + std::to_string(s.wBuildNumber));
    output.Record("start time    " + TimeOrDash(s.ftStartTime));
    output.Record("current time  " + TimeOrDash(s.ftCurrentTime));
    output.Record("last update   " + TimeOrDash(s.ftLastUpdateTime));
    output.Record("groups        " + std::to_string(s.dwGroupCount));
    output.Record("bandwidth     " + bandwidth);
}

void PrintJson(const OPCSERVERSTATUS& s, ClientOutput& output) {
    output.Record(json::Object()
                      .Raw("startTime", TimeJson(s.ftStartTime))
                      .Raw("currentTime", TimeJson(s.ftCurrentTime))
                      .Raw("lastUpdateTime", TimeJson(s.ftLastUpdateTime))
                      .Unsigned("serverState", static_cast<std::uint64_t>(s.dwServerState))
                      .String("serverStateName", StateName(s.dwServerState))
                      .Unsigned("groupCount", s.dwGroupCount)
                      .Unsigned("bandWidth", s.dwBandWidth)
                      .Unsigned("majorVersion", s.wMajorVersion)
                      .Unsigned("minorVersion", s.wMinorVersion)
                      .Unsigned("buildNumber", s.wBuildNumber)
                      .Unsigned("reserved", s.wReserved)
                      .String("vendorInfo", Vendor(s))
                      .Text());
}

}  // namespace

ExitStatus RunStatus(const CommandContext& context) {
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = context.server->GetStatus(&status);
    if (FAILED(hr) || !status) {
        context.output.Failure("quorlin: status: error " +
                               DescribeHResult(FAILED(hr) ? hr : E_POINTER));
        return kExitFailed;
    }
    if (context.output.Json()) {
        PrintJson(*status, context.output);
    } else {
        PrintText(*status, context.output);
    }
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return kExitOk;
}
