// The condition command.
#include "tools/quorlin/condition_command.h"

#include <algorithm>

#include "platform/opc/hresult_names.h"
#include "tools/quorlin/ConditionState.h"
#include "tools/quorlin/ConditionWatch.h"
#include "tools/quorlin/condition_report.h"
#include "tools/quorlin/event_attributes.h"

namespace {

// Reads one condition's state from the event server and prints it as text lines or one JSON
// record. RunCondition starts a ConditionWatch and lets it settle before it fetches the state; the
// first step that fails ends the command through Fail. Attribute errors are looked at after the
// record is printed, so a partly failed answer is still shown and just changes the exit status.
ExitStatus Fail(const CommandContext& context, const std::string& what, HRESULT hr) {
    const ClientOptions& o = context.options;
    context.output.Failure("quorlin: condition: " + o.source + " " + o.condition + ": " + what +
                           ": error " + DescribeHResult(hr));
    return kExitFailed;
}

}  // namespace

ExitStatus RunCondition(const CommandContext& context) {
    const ClientOptions& o = context.options;
    ConditionWatch watch(o.source, o.condition);
    std::string call;
    HRESULT hr = watch.Start(context.eventServer, &call);
    // Settle runs only after a successful Start. Both fill call, which becomes the text of the
    // error line if either fails.
    if (SUCCEEDED(hr)) hr = watch.Settle(FirstEventWait(o), &call);
    if (FAILED(hr)) return Fail(context, call, hr);
    ConditionState state;
    hr = state.Get(context.eventServer, o.source, o.condition, o.attributes);
    if (FAILED(hr)) return Fail(context, GetConditionStateCall(hr), hr);

    const ConditionQuery query{o.source, o.condition, o.attributes};
    if (context.output.Json()) {
        context.output.Record(ConditionStateJson(query, state.Record()));
    } else {
        for (const std::string& line : ConditionStateText(query, state.Record())) {
            context.output.Record(line);
        }
    }
    const OPCCONDITIONSTATE& s = state.Record();
    ExitStatus status = kExitOk;
    // The smaller count keeps the loop inside both arrays: with three IDs asked and two answered,
    // two results are checked. Without an error array there is nothing to check and the status
    // stays kExitOk.
    const size_t answered =
        s.pErrors ? std::min<size_t>(s.dwNumEventAttrs, o.attributes.size()) : 0;
    for (size_t i = 0; i < answered; ++i) {
        if (FAILED(s.pErrors[i])) {
            // The loop goes on after a failure, so each failed attribute gets its own error line.
            status = Fail(context, "attribute " + HexId(o.attributes[i]), s.pErrors[i]);
        }
    }
    return status;
}
