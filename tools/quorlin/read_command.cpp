// The read command.
#include "tools/quorlin/read_command.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/hresult_names.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/DataCallbackSink.h"
#include "tools/quorlin/item_report.h"

namespace {

// A cache read right after AddItems would find no values yet: the first poll of every item is
// waited for, up to this long.
constexpr auto kFirstValueWait = std::chrono::seconds(10);

struct ReadAnswer {
    CVariant value;
    WORD quality = 0;
    FILETIME timestamp{};
    HRESULT error = S_OK;
};

// One IOPCSyncIO::Read of the items at `indices`; on a failed call every answer carries it.
std::vector<ReadAnswer> ReadOnce(IOPCSyncIO* io, OPCDATASOURCE source, const ClientGroup& group,
                                 const std::vector<size_t>& indices) {
    std::vector<OPCHANDLE> handles;
    for (size_t i : indices) handles.push_back(group.Items()[i].server);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr =
        io->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states, &errors);
    std::vector<ReadAnswer> answers(indices.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        if (FAILED(hr) || !states || !errors) {
            answers[i].error = FAILED(hr) ? hr : E_POINTER;
            continue;
        }
        answers[i].value = CVariant::Adopt(states[i].vDataValue);
        answers[i].quality = states[i].wQuality;
        answers[i].timestamp = states[i].ftTimeStamp;
        answers[i].error = errors[i];
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return answers;
}

// Counts the items whose first value (or failure) has come by data change. m_lock guards the
// set and the condition.
class FirstValues {
  public:
    explicit FirstValues(size_t expected) : m_expected(expected) {}

    void OnData(DWORD, std::vector<ItemUpdate>& items) {
        std::lock_guard guard(m_lock);
        for (const ItemUpdate& u : items) {
            if (FAILED(u.error) || u.quality != OPC_QUALITY_WAITING_FOR_INITIAL_DATA) {
                m_seen.insert(u.client);
            }
        }
        if (m_seen.size() >= m_expected) m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, kFirstValueWait, [&] { return m_seen.size() >= m_expected; });
    }

  private:
    const size_t m_expected;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<OPCHANDLE> m_seen;
};

// Subscribes the active group until every added item has had its first poll (or the bound
// passed); without a subscription the read goes ahead at once.
void WaitForFirstValues(ClientGroup& group) {
    const auto values = std::make_shared<FirstValues>(group.AddedItems().size());
    ComPtr<DataCallbackSink> sink;
    HRESULT hr = CreateComObject(
        sink,
        [values](DWORD transaction, std::vector<ItemUpdate>& items) {
            values->OnData(transaction, items);
        },
        DataCallbackSink::WriteHandler{});
    if (SUCCEEDED(hr)) hr = group.Advise(sink->GetUnknown());
    if (SUCCEEDED(hr)) values->Wait();
}

void PrintAnswers(const CommandContext& context, const ClientGroup& group,
                  const std::vector<ReadAnswer>& answers, ExitStatus* status) {
    size_t next = 0;
    for (const GroupItem& item : group.Items()) {
        const HRESULT error = FAILED(item.error) ? item.error : answers[next].error;
        if (FAILED(error)) {
            context.output.ItemFailure(item.id, error);
            *status = kExitFailed;
        } else {
            const ReadAnswer& a = answers[next];
            const ItemReading value{item.id, a.value, a.quality, a.timestamp, a.error};
            context.output.Record(context.output.Json() ? ItemValueJson(value)
                                                        : ItemValueText(value));
        }
        if (SUCCEEDED(item.error)) ++next;
    }
}

// The group's failure: one line for the command, and each item failed with it.
ExitStatus FailAll(const CommandContext& context, const std::vector<std::string>& ids,
                   const std::string& what, HRESULT hr) {
    context.output.Failure("quorlin: " + what + ": error " + DescribeHResult(hr));
    for (const std::string& id : ids) context.output.ItemFailure(id, hr);
    return kExitFailed;
}

}  // namespace

ExitStatus RunRead(const CommandContext& context) {
    return ReadItems(context, context.options.items,
                     context.options.device ? OPC_DS_DEVICE : OPC_DS_CACHE);
}

ExitStatus ReadItems(const CommandContext& context, const std::vector<std::string>& ids,
                     OPCDATASOURCE source) {
    ClientGroup group;
    // Cache values come from polling, which only an active group asks for.
    HRESULT hr = group.Create(context.server, {.active = source == OPC_DS_CACHE});
    if (FAILED(hr)) return FailAll(context, ids, "AddGroup", hr);
    ComPtr<IOPCSyncIO> io;
    hr = group.Get(io);
    if (FAILED(hr)) return FailAll(context, ids, "the group's IOPCSyncIO", hr);
    hr = group.AddItems(ids);
    if (FAILED(hr)) return FailAll(context, ids, "AddItems", hr);

    const std::vector<size_t> added = group.AddedItems();
    if (!added.empty() && source == OPC_DS_CACHE) WaitForFirstValues(group);
    const std::vector<ReadAnswer> answers =
        added.empty() ? std::vector<ReadAnswer>{} : ReadOnce(io.Get(), source, group, added);
    ExitStatus status = kExitOk;
    PrintAnswers(context, group, answers, &status);
    return status;
}
