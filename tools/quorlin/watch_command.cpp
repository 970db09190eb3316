// The watch command.
#include "tools/quorlin/watch_command.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/opc/hresult_names.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/DataCallbackSink.h"
#include "tools/quorlin/interrupt.h"
#include "tools/quorlin/item_report.h"
#include "tools/quorlin/timed_run.h"

namespace {

// Prints the items of each data change. m_lock makes taking the arrival time and printing one
// step, so the lines come out in arrival order with their times rising.
class WatchPrinter {
  public:
    // The position of an ID in itemIds must equal the client handle its item was added with, since
    // OnData looks names up by that index.
    WatchPrinter(ClientOutput& output, std::vector<std::string> itemIds)
        : m_output(output), m_itemIds(std::move(itemIds)) {}

    void OnData(DWORD, std::vector<ItemUpdate>& items) {
        std::lock_guard guard(m_lock);
        FILETIME arrival{};
        // Read once, under the lock, so all items of one data change carry the same arrival time.
        GetSystemTimeAsFileTime(&arrival);
        for (const ItemUpdate& u : items) {
            // The handle comes from the server, so it is checked before it is used as an index.
            // m_unknown is a member so that the reference binds to a lasting string without a
            // copy.
            const std::string& id = u.client < m_itemIds.size() ? m_itemIds[u.client] : m_unknown;
            const ItemReading value{id, u.value, u.quality, u.timestamp, u.error};
            m_output.Record(m_output.Json() ? WatchValueJson(value, arrival)
                                            : WatchValueText(value, arrival));
        }
        // Set after the loop, so Arrived turns true only once the first change has been printed.
        m_arrived = true;
    }

    bool Arrived() const { return m_arrived; }

  private:
    // Held by reference, so the output must outlive the printer.
    ClientOutput& m_output;
    const std::vector<std::string> m_itemIds;  // by client handle
    const std::string m_unknown = "(unknown client handle)";
    std::mutex m_lock;
    // Atomic because Arrived reads it without taking m_lock.
    std::atomic<bool> m_arrived{false};
};

ExitStatus Fail(const CommandContext& context, const std::string& what, HRESULT hr) {
    context.output.Failure("quorlin: watch: " + what + ": error " + DescribeHResult(hr));
    return kExitFailed;
}

}  // namespace

ExitStatus RunWatch(const CommandContext& context) {
    const ClientOptions& o = context.options;
    CatchInterrupts();
    ClientGroup group;
    HRESULT hr =
        group.Create(context.server, {.active = true, .rate = o.rate, .deadband = o.deadband});
    if (FAILED(hr)) return Fail(context, "AddGroup", hr);
    // This is a success code, so it passes the FAILED test above; the watch goes on at the revised
    // rate.
    if (hr == OPC_S_UNSUPPORTEDRATE) {
        context.output.Failure("quorlin: watch: the server revised the update rate to " +
                               std::to_string(group.RevisedRate()) + " ms");
    }
    hr = group.AddItems(o.items);
    if (FAILED(hr)) return Fail(context, "AddItems", hr);
    ExitStatus status = kExitOk;
    std::vector<std::string> ids;
    for (const GroupItem& item : group.Items()) {
        // Rejected items are kept too, so that positions still match client handles. If the second
        // of three items is refused, handle 2 must still find the third name.
        ids.push_back(item.id);
        if (FAILED(item.error)) {
            context.output.ItemFailure(item.id, item.error);
            status = kExitFailed;
        }
    }
    // With no accepted item no data could arrive. Each refusal has been reported above, so no
    // further message is needed.
    if (group.AddedItems().empty()) return kExitFailed;

    const auto printer = std::make_shared<WatchPrinter>(context.output, ids);
    ComPtr<DataCallbackSink> sink;
    hr = CreateComObject(
        sink,
        [printer](DWORD transaction, std::vector<ItemUpdate>& items) {
            printer->OnData(transaction, items);
        },
        DataCallbackSink::WriteHandler{});
    // Advise comes after the printer has its full list of names, as data may arrive from here on.
    if (SUCCEEDED(hr)) hr = group.Advise(sink->GetUnknown());
    if (FAILED(hr)) return Fail(context, "Advise of IOPCDataCallback", hr);
    const ExitStatus writes = RunWithWrites(context, [&] { return printer->Arrived(); });
    // Success needs both parts: an item refused earlier fails the command even if the writes went
    // well, and the other way round.
    return writes == kExitOk ? status : kExitFailed;
}
