// The events command.
#include "tools/quorlin/events_command.h"

#include <memory>
#include <mutex>

#include "platform/opc/hresult_names.h"
#include "tools/quorlin/ClientSubscription.h"
#include "tools/quorlin/EventSink.h"
#include "tools/quorlin/event_attributes.h"
#include "tools/quorlin/event_report.h"
#include "tools/quorlin/interrupt.h"
#include "tools/quorlin/timed_run.h"

namespace {

// Prints the events of each callback; m_lock keeps a callback's lines together and in order.
class EventPrinter {
  public:
    // Keeps a reference, so the output must outlive the printer and any sink that still holds it.
    explicit EventPrinter(ClientOutput& output) : m_output(output) {}

    void OnEvents(const std::vector<ReceivedEvent>& events) {
        // Held for the whole batch and not per event, so two callbacks on different threads cannot
        // mix their lines.
        std::lock_guard guard(m_lock);
        for (const ReceivedEvent& e : events) {
            m_output.Record(m_output.Json() ? EventJson(e) : EventText(e));
        }
    }

  private:
    ClientOutput& m_output;
    std::mutex m_lock;
};

ExitStatus Fail(const CommandContext& context, const std::string& what, HRESULT hr) {
    context.output.Failure("quorlin: events: " + what + ": error " + DescribeHResult(hr));
    return kExitFailed;
}

// A revision of a setting the user chose is worth a note; of the defaults it is not.
void NoteRevisions(const CommandContext& context, const ClientSubscription& subscription) {
    const ClientOptions& o = context.options;
    // Compared only when the option was given: asking for 100 and getting 500 prints a note, while
    // a revised default passes silently. The note goes out through Failure but leaves the exit
    // status alone.
    if (o.bufferTime && subscription.RevisedBufferTime() != *o.bufferTime) {
        context.output.Failure("quorlin: events: the server revised the buffer time to " +
                               std::to_string(subscription.RevisedBufferTime()) + " ms");
    }
    if (o.maxSize && subscription.RevisedMaxSize() != *o.maxSize) {
        context.output.Failure("quorlin: events: the server revised the maximum size to " +
                               std::to_string(subscription.RevisedMaxSize()) + " events");
    }
}

ClientSubscription::Filter FilterOf(const ClientOptions& o) {
    return {.eventTypes = o.eventTypes,
            .categories = o.categories,
            .lowSeverity = o.lowSeverity,
            .highSeverity = o.highSeverity,
            .areas = o.areas,
            .sources = o.sources};
}

}  // namespace

// Sets up the subscription in a fixed order: create, filter, attributes, sink, activate. Filter
// and attributes come before Advise and Activate so that the first events delivered already follow
// both.
ExitStatus RunEvents(const CommandContext& context) {
    const ClientOptions& o = context.options;
    CatchInterrupts();
    ClientSubscription subscription;
    HRESULT hr = subscription.Create(context.eventServer,
                                     {.bufferTime = o.bufferTime.value_or(kDefaultEventBufferTime),
                                      .maxSize = o.maxSize.value_or(kDefaultEventMaxSize)});
    if (FAILED(hr)) return Fail(context, "CreateEventSubscription", hr);
    NoteRevisions(context, subscription);
    hr = subscription.SetFilter(FilterOf(o));
    if (FAILED(hr)) return Fail(context, "SetFilter", hr);
    // Filled by SelectAllAttributes and used to name the category in the error line when the
    // selection fails.
    DWORD category = 0;
    hr = subscription.SelectAllAttributes(&category);
    if (FAILED(hr)) {
        return Fail(context, "SelectReturnedAttributes of category " + HexId(category), hr);
    }
    // Shared with the sink's callback, which holds its own copy of the pointer, so the printer
    // lives as long as the sink even if that outlasts this function.
    const auto printer = std::make_shared<EventPrinter>(context.output);
    ComPtr<EventSink> sink;
    // The callback ignores its two flags; the refresh marks that reach the JSON output are read
    // from the event records themselves.
    hr = CreateComObject(sink, [printer](std::vector<ReceivedEvent>& events, bool, bool) {
        printer->OnEvents(events);
    });
    if (SUCCEEDED(hr)) hr = subscription.Advise(sink->GetUnknown());
    // Covers a failure to create the sink as well as one of Advise, since hr carries whichever
    // came first.
    if (FAILED(hr)) return Fail(context, "Advise of IOPCEventSink", hr);
    if (FAILED(hr = subscription.Activate())) return Fail(context, "SetState (active)", hr);
    if (o.refresh) {
        WaitWhileRunning(o.refreshDelay, [] { return false; });
        // An interrupt during the delay skips the refresh, and the command goes on to
        // RunWithWrites without reporting a failure.
        if (!Interrupted() && FAILED(hr = subscription.Refresh())) {
            return Fail(context, "Refresh", hr);
        }
    }
    return RunWithWrites(context, [] { return true; });
}
