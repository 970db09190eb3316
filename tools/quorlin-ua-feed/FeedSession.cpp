// The feed's requests.
#include "tools/quorlin-ua-feed/FeedSession.h"

#include <limits>
#include <map>
#include <optional>

#include "platform/com/task_allocator.h"
#include "tools/quorlin-ua-feed/AddressTree.h"
#include "tools/quorlin/status_command.h"

namespace {

using feed::Reply;
using feed::Request;

const json::Value* Member(const Request& request, std::string_view key) {
    return request.body.Find(key);
}

std::optional<std::string> StringAt(const json::Value* value) {
    if (!value || !value->IsString()) return std::nullopt;
    return value->Text();
}

std::optional<DWORD> DwordAt(const json::Value* value) {
    const std::optional<std::uint64_t> number = value ? value->AsUInt64() : std::nullopt;
    if (!number || *number > std::numeric_limits<DWORD>::max()) return std::nullopt;
    return static_cast<DWORD>(*number);
}

// The array member key, or null when there is none.
const std::vector<json::Value>* ArrayAt(const Request& request, std::string_view key) {
    const json::Value* value = Member(request, key);
    return value && value->IsArray() ? &value->Elements() : nullptr;
}

// A FILETIME as the decimal text of its ticks (or, leniently, as a JSON integer).
std::optional<FILETIME> TicksAt(const json::Value* value) {
    if (!value) return std::nullopt;
    std::optional<std::uint64_t> ticks = value->AsUInt64();
    if (value->IsString()) ticks = json::Value::Number(value->Text()).AsUInt64();
    if (!ticks) return std::nullopt;
    return UInt64ToFileTime(*ticks);
}

std::string ErrorList(Reply& reply, const std::vector<HRESULT>& errors) {
    std::string list = "[";
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i) list += ",";
        list += reply.Result(errors[i]);
    }
    return list + "]";
}

ComPtr<DataCallbackSink> MakeDataSink(FeedWriter& writer) {
    ComPtr<DataCallbackSink> sink;
    CreateComObject(
        sink,
        [&writer](DWORD, std::vector<ItemUpdate>& items) {
            std::vector<DataElement> elements;
            elements.reserve(items.size());
            for (const ItemUpdate& u : items) {
                elements.push_back(
                    feed::MakeDataElement(u.client, u.value, u.quality, u.timestamp, u.error));
            }
            writer.Store(elements);
        },
        DataCallbackSink::WriteHandler{});
    return sink;
}

}  // namespace

FeedSession::FeedSession(IOPCServer* server, IOPCEventServer* eventServer, FeedWriter& writer)
    : m_server(server),
      m_writer(writer),
      m_dataSink(MakeDataSink(writer)),
      m_rateGroups(server, m_dataSink ? m_dataSink->GetUnknown() : nullptr, writer),
      m_readGroup(server),
      m_events(eventServer, writer) {}

void FeedSession::Handle(const Request& request) {
    using Operation = void (FeedSession::*)(const Request&, Reply&);
    static const std::map<std::string, Operation, std::less<>> kOperations = {
        {"status", &FeedSession::Status},
        {"browse", &FeedSession::Browse},
        {"subscribe", &FeedSession::Subscribe},
        {"unsubscribe", &FeedSession::Unsubscribe},
        {"read", &FeedSession::Read},
        {"write", &FeedSession::Write},
        {"events", &FeedSession::Events},
        {"refresh", &FeedSession::Refresh},
        {"ack", &FeedSession::Ack},
        {"conditionState", &FeedSession::ConditionState},
    };
    Reply reply(request.id);
    const auto operation = kOperations.find(request.op);
    if (operation == kOperations.end()) {
        reply.Fail(E_INVALIDARG);
    } else {
        (this->*operation->second)(request, reply);
    }
    m_writer.Post(reply.Text());
    // A call the bus could not deliver may also have met a live server's faulty reply: the server
    // is lost only when it does not answer a probe either.
    if (reply.Lost() != S_OK) Probe();
}

HRESULT FeedSession::Probe() {
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = m_server->GetStatus(&status);
    if (status) {
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }
    if (FAILED(hr) && m_lost == S_OK) m_lost = hr;
    return hr;
}

void FeedSession::Status(const Request&, Reply& reply) {
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = m_server->GetStatus(&status);
    if (FAILED(hr) || !status) {
        reply.Fail(FAILED(hr) ? hr : E_POINTER);
        return;
    }
    reply.Raw("status", ServerStatusJson(*status));
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

void FeedSession::Browse(const Request&, Reply& reply) {
    std::string root;
    const HRESULT hr = BrowseAddressTree(m_server.Get(), &root);
    if (FAILED(hr)) {
        reply.Fail(hr);
    } else {
        reply.Raw("root", root);
    }
}

void FeedSession::Subscribe(const Request& request, Reply& reply) {
    const std::optional<DWORD> rate = DwordAt(Member(request, "rate"));
    const std::vector<json::Value>* list = ArrayAt(request, "items");
    if (!rate || !list) return void(reply.Fail(E_INVALIDARG));
    std::vector<KeyedItem> items;
    for (const json::Value& entry : *list) {
        const std::optional<DWORD> key = DwordAt(entry.Find("key"));
        const std::optional<std::string> itemId = StringAt(entry.Find("itemId"));
        if (!key || !itemId) return void(reply.Fail(E_INVALIDARG));
        items.push_back({*key, *itemId});
    }
    DWORD revisedRate = 0;
    std::vector<HRESULT> errors;
    const HRESULT hr = m_rateGroups.Subscribe(*rate, items, &revisedRate, &errors);
    if (FAILED(hr)) return void(reply.Fail(hr));
    reply.Raw("revisedRate", json::Number(static_cast<std::uint64_t>(revisedRate)))
        .Raw("errors", ErrorList(reply, errors));
}

void FeedSession::Unsubscribe(const Request& request, Reply& reply) {
    const std::vector<json::Value>* list = ArrayAt(request, "keys");
    if (!list) return void(reply.Fail(E_INVALIDARG));
    std::vector<OPCHANDLE> keys;
    for (const json::Value& entry : *list) {
        const std::optional<DWORD> key = DwordAt(&entry);
        if (!key) return void(reply.Fail(E_INVALIDARG));
        keys.push_back(*key);
    }
    // The items are gone from the feed's books either way; a failed removal is only reported.
    if (const HRESULT hr = m_rateGroups.Unsubscribe(keys); FAILED(hr)) reply.Fail(hr);
}

void FeedSession::Read(const Request& request, Reply& reply) {
    const std::optional<std::string> source = StringAt(Member(request, "source"));
    const std::vector<json::Value>* list = ArrayAt(request, "items");
    if (!source || (*source != "device" && *source != "cache") || !list) {
        return void(reply.Fail(E_INVALIDARG));
    }
    std::vector<std::string> ids;
    for (const json::Value& entry : *list) {
        if (!entry.IsString()) return void(reply.Fail(E_INVALIDARG));
        ids.push_back(entry.Text());
    }
    std::vector<ReadAnswer> answers;
    m_readGroup.Read(*source == "device" ? OPC_DS_DEVICE : OPC_DS_CACHE, ids, m_rateGroups,
                     &answers);
    std::string values = "[";
    for (size_t i = 0; i < answers.size(); ++i) {
        const ReadAnswer& a = answers[i];
        if (i) values += ",";
        values += FAILED(a.error) ? json::Object().Raw("error", reply.Result(a.error)).Text()
                                  : feed::ReadValueJson(a.value, a.quality, a.time, a.error);
    }
    reply.Raw("values", values + "]");
}

void FeedSession::Write(const Request& request, Reply& reply) {
    const std::vector<json::Value>* list = ArrayAt(request, "items");
    if (!list) return void(reply.Fail(E_INVALIDARG));
    std::vector<WriteItem> items;
    for (const json::Value& entry : *list) {
        const std::optional<std::string> itemId = StringAt(entry.Find("itemId"));
        const json::Value* value = entry.Find("value");
        const json::Value* type = entry.Find("type");
        if (!itemId || !value || (type && !type->IsString())) {
            return void(reply.Fail(E_INVALIDARG));
        }
        items.push_back({*itemId, *value, StringAt(type)});
    }
    std::vector<HRESULT> errors;
    m_readGroup.Write(items, &errors);
    reply.Raw("errors", ErrorList(reply, errors));
}

void FeedSession::Events(const Request&, Reply& reply) {
    std::string call;
    if (const HRESULT hr = m_events.Start(&call); FAILED(hr)) reply.Fail(hr);
}

void FeedSession::Refresh(const Request&, Reply& reply) {
    if (const HRESULT hr = m_events.Refresh(); FAILED(hr)) reply.Fail(hr);
}

void FeedSession::Ack(const Request& request, Reply& reply) {
    const std::optional<std::string> acknowledger = StringAt(Member(request, "acknowledger"));
    const json::Value* commentValue = Member(request, "comment");
    const std::optional<std::string> comment =
        commentValue ? StringAt(commentValue) : std::string();
    const std::vector<json::Value>* list = ArrayAt(request, "conditions");
    if (!acknowledger || !comment || !list) return void(reply.Fail(E_INVALIDARG));
    std::vector<AckEntry> entries;
    for (const json::Value& entry : *list) {
        const std::optional<std::string> source = StringAt(entry.Find("source"));
        const std::optional<std::string> condition = StringAt(entry.Find("condition"));
        const std::optional<FILETIME> activeTime = TicksAt(entry.Find("activeTime"));
        const std::optional<DWORD> cookie = DwordAt(entry.Find("cookie"));
        if (!source || !condition || !activeTime || !cookie) {
            return void(reply.Fail(E_INVALIDARG));
        }
        entries.push_back({*source, *condition, *activeTime, *cookie});
    }
    std::vector<HRESULT> errors;
    // A call refused as a whole answers each entry with its result.
    m_events.Ack(*acknowledger, *comment, entries, &errors);
    reply.Raw("errors", ErrorList(reply, errors));
}

void FeedSession::ConditionState(const Request& request, Reply& reply) {
    const std::optional<std::string> source = StringAt(Member(request, "source"));
    const std::optional<std::string> condition = StringAt(Member(request, "condition"));
    if (!source || !condition) return void(reply.Fail(E_INVALIDARG));
    std::string state;
    const HRESULT hr = m_events.ConditionStateJson(*source, *condition, &state);
    if (FAILED(hr)) return void(reply.Fail(hr));
    reply.Raw("state", state);
}
