// The watch command.
#include "tools/quorlin/watch_command.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/opc/hresult_names.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/DataCallbackSink.h"
#include "tools/quorlin/interrupt.h"
#include "tools/quorlin/item_report.h"
#include "tools/quorlin/write_command.h"

namespace {

constexpr DWORD kWaitSliceMs = 20;

// Prints the items of each data change. m_lock makes taking the arrival time and printing one
// step, so the lines come out in arrival order with their times rising.
class WatchPrinter {
  public:
    WatchPrinter(ClientOutput& output, std::vector<std::string> itemIds)
        : m_output(output), m_itemIds(std::move(itemIds)) {}

    void OnData(DWORD, std::vector<ItemUpdate>& items) {
        std::lock_guard guard(m_lock);
        FILETIME arrival{};
        GetSystemTimeAsFileTime(&arrival);
        for (const ItemUpdate& u : items) {
            const std::string& id = u.client < m_itemIds.size() ? m_itemIds[u.client] : m_unknown;
            const ItemValue value{id, u.value, u.quality, u.timestamp, u.error};
            m_output.Record(m_output.Json() ? WatchValueJson(value, arrival)
                                            : WatchValueText(value, arrival));
        }
        m_arrived = true;
    }

    bool Arrived() const { return m_arrived; }

  private:
    ClientOutput& m_output;
    const std::vector<std::string> m_itemIds;  // by client handle
    const std::string m_unknown = "(unknown client handle)";
    std::mutex m_lock;
    std::atomic<bool> m_arrived{false};
};

// Waits until `done`, an interrupt, or (when given) ms milliseconds have passed.
void WaitWhileWatching(std::optional<ULONGLONG> ms, const std::function<bool()>& done) {
    const ULONGLONG start = GetTickCount64();
    while (!Interrupted() && !done()) {
        if (ms && GetTickCount64() - start >= *ms) return;
        Sleep(kWaitSliceMs);
    }
}

ExitStatus Fail(const CommandContext& context, const std::string& what, HRESULT hr) {
    context.output.Failure("quorlin: watch: " + what + ": error " + DescribeHResult(hr));
    return kExitFailed;
}

// Lets the watch run, with the writes halfway through (or, without an end, after the first
// values); the writes' status.
ExitStatus RunFor(const CommandContext& context, const WatchPrinter& printer) {
    const ClientOptions& o = context.options;
    const auto never = [] { return false; };
    std::optional<ULONGLONG> firstHalf, secondHalf;
    if (o.seconds) {
        firstHalf = *o.seconds * 1000ull / 2;
        secondHalf = *o.seconds * 1000ull - *firstHalf;
    }
    WaitWhileWatching(firstHalf, [&] { return !firstHalf && printer.Arrived(); });
    ExitStatus status = kExitOk;
    if (!o.writes.empty() && !Interrupted()) status = WriteItems(context, o.writes, false);
    WaitWhileWatching(secondHalf, never);
    return status;
}

}  // namespace

ExitStatus RunWatch(const CommandContext& context) {
    const ClientOptions& o = context.options;
    CatchInterrupts();
    ClientGroup group;
    HRESULT hr =
        group.Create(context.server, {.active = true, .rate = o.rate, .deadband = o.deadband});
    if (FAILED(hr)) return Fail(context, "AddGroup", hr);
    if (hr == OPC_S_UNSUPPORTEDRATE) {
        context.output.Failure("quorlin: watch: the server revised the update rate to " +
                               std::to_string(group.RevisedRate()) + " ms");
    }
    hr = group.AddItems(o.items);
    if (FAILED(hr)) return Fail(context, "AddItems", hr);
    ExitStatus status = kExitOk;
    std::vector<std::string> ids;
    for (const GroupItem& item : group.Items()) {
        ids.push_back(item.id);
        if (FAILED(item.error)) {
            context.output.ItemFailure(item.id, item.error);
            status = kExitFailed;
        }
    }
    if (group.AddedItems().empty()) return kExitFailed;

    const auto printer = std::make_shared<WatchPrinter>(context.output, ids);
    ComPtr<DataCallbackSink> sink;
    hr = CreateComObject(
        sink,
        [printer](DWORD transaction, std::vector<ItemUpdate>& items) {
            printer->OnData(transaction, items);
        },
        DataCallbackSink::WriteHandler{});
    if (SUCCEEDED(hr)) hr = group.Advise(sink->GetUnknown());
    if (FAILED(hr)) return Fail(context, "Advise of IOPCDataCallback", hr);
    return RunFor(context, *printer) == kExitOk ? status : kExitFailed;
}
