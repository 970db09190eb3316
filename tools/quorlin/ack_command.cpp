// The ack command.
#include "tools/quorlin/ack_command.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/com/task_allocator.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/ConditionState.h"
#include "tools/quorlin/ConditionWatch.h"
#include "tools/quorlin/event_report.h"
#include "tools/quorlin/json_writer.h"

namespace {

// The acknowledger when --user is not given: the user this process runs as.
std::string LoginName() {
    passwd entry{}, *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return found->pw_name;
    }
    const char* user = std::getenv("USER");
    return user && *user ? user : "uid " + std::to_string(geteuid());
}

std::string Who(const ClientOptions& o) {
    return o.source + " " + o.condition;
}

ExitStatus Fail(const CommandContext& context, const std::string& what, HRESULT hr) {
    context.output.Failure("quorlin: ack: " + Who(context.options) + ": " + what + ": error " +
                           DescribeHResult(hr));
    return kExitFailed;
}

// The cookie and active time of the condition's current event.
struct AckTarget {
    FILETIME activeTime{};
    DWORD cookie = 0;
};

// From the watched event; without one the condition is neither active nor unacknowledged (a
// refresh reports those), so the server's answer decides, given the last active time it keeps.
HRESULT FindTarget(const CommandContext& context, const ConditionWatch& watch, AckTarget* target,
                   std::string* call) {
    if (const std::optional<ReceivedEvent> current = watch.Current()) {
        *target = {current->activeTime, current->cookie};
        return S_OK;
    }
    const ClientOptions& o = context.options;
    ConditionState state;
    const HRESULT hr = state.Get(context.eventServer, o.source, o.condition, {});
    *call = GetConditionStateCall(hr);
    if (SUCCEEDED(hr)) *target = {state.Record().ftCondLastActive, 0};
    return hr;
}

HRESULT Acknowledge(const CommandContext& context, AckTarget target, HRESULT* entry) {
    const ClientOptions& o = context.options;
    std::u16string user = Utf8ToUtf16(o.user.value_or(LoginName()));
    std::u16string comment = Utf8ToUtf16(o.comment);
    std::u16string source = Utf8ToUtf16(o.source), condition = Utf8ToUtf16(o.condition);
    LPWSTR sources[] = {source.data()};
    LPWSTR conditions[] = {condition.data()};
    HRESULT* errors = nullptr;
    const HRESULT hr =
        context.eventServer->AckCondition(1, user.data(), comment.data(), sources, conditions,
                                          &target.activeTime, &target.cookie, &errors);
    *entry = FAILED(hr) ? hr : errors ? errors[0] : E_POINTER;
    CoTaskMemFree(errors);
    return hr;
}

// The acknowledgement's own event is sent within a buffer time; this bound only catches a server
// that never sends it.
constexpr DWORD kAckEventWait = 5000;

ExitStatus Report(const CommandContext& context, const ConditionWatch& watch, HRESULT entry) {
    const ClientOptions& o = context.options;
    if (context.output.Json()) {
        context.output.Record(json::Object()
                                  .String("source", o.source)
                                  .String("condition", o.condition)
                                  .Unsigned("error", static_cast<DWORD>(entry))
                                  .Text());
    }
    if (entry == S_OK) {
        if (!context.output.Json()) context.output.Record(Who(o) + ": acknowledged");
        // What every client of the condition now receives.
        if (const auto event = watch.WaitForAcknowledgement(kAckEventWait))
            context.output.Record(context.output.Json() ? EventJson(*event) : EventText(*event));
        return kExitOk;
    }
    // Nothing was acknowledged: not what was asked for, though the server calls it a success.
    const std::string reason = entry == OPC_S_ALREADYACKED ? "already acknowledged: " : "error ";
    context.output.Failure("quorlin: ack: " + Who(o) + ": " + reason + DescribeHResult(entry));
    return kExitFailed;
}

}  // namespace

ExitStatus RunAck(const CommandContext& context) {
    const ClientOptions& o = context.options;
    ConditionWatch watch(o.source, o.condition);
    std::string call;
    HRESULT hr = watch.Start(context.eventServer, &call);
    if (SUCCEEDED(hr)) hr = watch.Settle(FirstEventWait(o), &call);
    AckTarget target;
    if (SUCCEEDED(hr)) hr = FindTarget(context, watch, &target, &call);
    if (FAILED(hr)) return Fail(context, call, hr);
    HRESULT entry = S_OK;
    if (FAILED(hr = Acknowledge(context, target, &entry))) return Fail(context, "AckCondition", hr);
    return Report(context, watch, entry);
}
