// The write command.
#include "tools/quorlin/write_command.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/hresult_names.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/DataCallbackSink.h"
#include "tools/quorlin/item_report.h"
#include "tools/quorlin/value_parse.h"

namespace {

// The values go to Write as an array of VARIANT.
static_assert(sizeof(CVariant) == sizeof(VARIANT));

// WriteItems makes a new group for each call and starts at most one asynchronous write on it, so a
// constant is enough for Complete to recognise its own transaction.
constexpr DWORD kTransactionId = 1;
// A started asynchronous request always completes; this bound only catches a server that hangs.
constexpr auto kCompletionWait = std::chrono::seconds(60);

// The items' results, by client handle (the item's index), in the order they were asked for.
struct WriteOutcome {
    // Both vectors are sized to the number of requests before use, because the functions below
    // assign by index and never grow them.
    std::vector<HRESULT> errors;
    std::vector<std::string> details;
};

// The values to send: the accepted items and their values changed to the canonical types.
struct WriteBatch {
    // The three vectors run in parallel: entry k of each belongs to the same item. The clients
    // entry leads from k back to the request's index, as refused requests leave gaps.
    std::vector<OPCHANDLE> handles;
    std::vector<OPCHANDLE> clients;
    std::vector<CVariant> values;
};

// Filters out what can't be sent and records why. If request 1 of three is refused, clients
// becomes {0, 2} and errors[1] keeps the refusal.
WriteBatch Prepare(const ClientGroup& group, const std::vector<WriteRequest>& writes,
                   WriteOutcome* outcome) {
    WriteBatch batch;
    for (size_t i = 0; i < writes.size(); ++i) {
        // Relies on the group listing one item per request in the same order, refused items
        // included.
        const GroupItem& item = group.Items()[i];
        outcome->errors[i] = item.error;
        if (FAILED(item.error)) continue;
        CVariant value;
        const HRESULT hr =
            ParseValue(writes[i].value, item.canonical, &value, &outcome->details[i]);
        outcome->errors[i] = hr;
        if (FAILED(hr)) continue;
        batch.handles.push_back(item.server);
        batch.clients.push_back(static_cast<OPCHANDLE>(i));
        batch.values.push_back(std::move(value));
    }
    return batch;
}

void TakeErrors(const WriteBatch& batch, HRESULT callResult, const HRESULT* errors,
                WriteOutcome* outcome) {
    for (size_t k = 0; k < batch.clients.size(); ++k) {
        // A failed call applies to the whole batch and its array isn't read. A call that succeeds
        // without giving an array counts as E_POINTER for each item. With clients {0, 2},
        // errors[1] goes to outcome entry 2.
        const HRESULT error = FAILED(callResult) ? callResult : errors ? errors[k] : E_POINTER;
        outcome->errors[batch.clients[k]] = error;
    }
}

void WriteSync(const ClientGroup& group, WriteBatch& batch, WriteOutcome* outcome) {
    ComPtr<IOPCSyncIO> io;
    HRESULT hr = group.Get(io);
    // Starts as null so that, if the interface can't be had, TakeErrors sees no array and
    // CoTaskMemFree has nothing to do.
    HRESULT* errors = nullptr;
    if (SUCCEEDED(hr)) {
        hr = io->Write(static_cast<DWORD>(batch.handles.size()), batch.handles.data(),
                       batch.values.data(), &errors);
    }
    TakeErrors(batch, hr, errors, outcome);
    // The server allocates the array and the caller frees it, after TakeErrors has copied the
    // codes out.
    CoTaskMemFree(errors);
}

// Waits for OnWriteComplete of our transaction.
class WriteCompletion {
  public:
    // May run before Wait is called; m_done then remembers the completion, so the notification
    // isn't needed.
    void Complete(DWORD transaction, const std::vector<WriteResult>& results) {
        std::lock_guard guard(m_lock);
        if (transaction != kTransactionId) return;
        // Copied because the results belong to the caller of the callback, while Wait reads them
        // later from another stack.
        m_results = results;
        m_done = true;
        m_changed.notify_all();
    }
    bool Wait(std::vector<WriteResult>* results) {
        std::unique_lock guard(m_lock);
        // The predicate covers both a spurious wakeup and a completion that came first. False
        // means only that none came in time, not that the values weren't written.
        if (!m_changed.wait_for(guard, kCompletionWait, [&] { return m_done; })) return false;
        *results = m_results;
        return true;
    }

  private:
    std::mutex m_lock;  // guards the fields below
    std::condition_variable m_changed;
    bool m_done = false;
    std::vector<WriteResult> m_results;
};

void WriteAsync(ClientGroup& group, WriteBatch& batch, WriteOutcome* outcome) {
    // Shared with the sink: a completion that comes after we gave up must find it alive.
    const auto completion = std::make_shared<WriteCompletion>();
    ComPtr<DataCallbackSink> sink;
    HRESULT hr =
        CreateComObject(sink, DataCallbackSink::DataHandler{},
                        [completion](DWORD transaction, const std::vector<WriteResult>& results) {
                            completion->Complete(transaction, results);
                        });
    ComPtr<IOPCAsyncIO2> io;
    // The sink is connected before Write, since the completion can arrive before Write has even
    // returned.
    if (SUCCEEDED(hr)) hr = group.Advise(sink->GetUnknown());
    if (SUCCEEDED(hr)) hr = group.Get(io);
    HRESULT* errors = nullptr;
    DWORD cancelId = 0;
    if (SUCCEEDED(hr)) {
        hr = io->Write(static_cast<DWORD>(batch.handles.size()), batch.handles.data(),
                       batch.values.data(), kTransactionId, &cancelId, &errors);
    }
    // At this point the codes tell only whether each item was accepted for writing; the completion
    // replaces them with the final results.
    TakeErrors(batch, hr, errors, outcome);
    CoTaskMemFree(errors);
    bool started = false;
    // If Write accepted no item there is no completion to expect, and waiting would just use up
    // the full time limit.
    for (OPCHANDLE client : batch.clients) started = started || SUCCEEDED(outcome->errors[client]);
    std::vector<WriteResult> results;
    if (!started) return;
    if (!completion->Wait(&results)) {
        for (OPCHANDLE client : batch.clients) outcome->errors[client] = E_ABORT;
        outcome->details.assign(outcome->details.size(), "no OnWriteComplete within 60 s");
        return;
    }
    for (const WriteResult& r : results) {
        // The handle comes back from the server, so it is checked against the number of requests.
        // An item the completion doesn't list keeps the code Write gave it.
        if (r.client < outcome->errors.size()) outcome->errors[r.client] = r.error;
    }
}

ExitStatus Report(const CommandContext& context, const std::vector<WriteRequest>& writes,
                  const WriteOutcome& outcome) {
    ExitStatus status = kExitOk;
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::string& item = writes[i].item;
        if (FAILED(outcome.errors[i])) {
            status = kExitFailed;
            // In JSON mode a failed item yields two outputs, the record and the failure text; in
            // text mode only the failure text.
            if (context.output.Json()) context.output.Record(WriteJson(item, outcome.errors[i]));
            context.output.Failure(ItemErrorText(item, outcome.errors[i], outcome.details[i]));
        } else {
            context.output.Record(context.output.Json() ? WriteJson(item, outcome.errors[i])
                                                        : WriteText(item, outcome.errors[i]));
        }
    }
    return status;
}

}  // namespace

ExitStatus RunWrite(const CommandContext& context) {
    return WriteItems(context, context.options.writes, context.options.async);
}

ExitStatus WriteItems(const CommandContext& context, const std::vector<WriteRequest>& writes,
                      bool async) {
    WriteOutcome outcome{std::vector<HRESULT>(writes.size(), S_OK),
                         std::vector<std::string>(writes.size())};
    std::vector<std::string> ids;
    for (const WriteRequest& w : writes) ids.push_back(w.item);
    ClientGroup group;
    HRESULT hr = group.Create(context.server, {});
    if (SUCCEEDED(hr)) hr = group.AddItems(ids);
    if (FAILED(hr)) {
        context.output.Failure("quorlin: write: the group: error " + DescribeHResult(hr));
        // The group's error is given to every request, so Report still accounts for each item
        // after the general message.
        outcome.errors.assign(writes.size(), hr);
        return Report(context, writes, outcome);
    }
    WriteBatch batch = Prepare(group, writes, &outcome);
    // The batch is empty when every request was refused or its value didn't parse; the server
    // isn't called then, and Report prints the reasons already recorded.
    if (!batch.handles.empty()) {
        if (async) {
            WriteAsync(group, batch, &outcome);
        } else {
            WriteSync(group, batch, &outcome);
        }
    }
    return Report(context, writes, outcome);
}
