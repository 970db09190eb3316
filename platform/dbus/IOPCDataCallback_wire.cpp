// IOPCDataCallback across the bus: the server calls a sink the client exported. The proxy (in the
// server) sends through a SinkChannel, so a client that does not answer never holds up a group.
#include "platform/dbus/SinkChannel.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Carries data callbacks from the server to a sink exported by the client. In the server, the
// proxy checks the arrays, copies them and hands a message builder to its channel, so the caller's
// buffers are no longer needed once the call returns. In the client, a stub rebuilds parallel
// arrays from the message and calls the real sink. Value callbacks travel as one array of
// structures, one per item, which keeps the five arrays at equal length by construction; write
// completions travel as two lists whose lengths the stub compares.
constexpr const char* kName = "IOPCDataCallback";
// One item on the wire: client handle, typed value, quality, 64-bit time and error. Reader and
// writer both use this constant, and the method table repeats it inside "a(...)", so the three
// must change together.
constexpr const char* kItemValue = "u(qv)qti";

IOPCDataCallback& Target(void* object) {
    return *static_cast<IOPCDataCallback*>(object);
}

// The per-item arrays of a value callback, owned.
struct ItemValues {
    std::vector<OPCHANDLE> clients;
    Values values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<HRESULT> errors;
};

// Turns the array of structures back into parallel arrays. One element is appended to each array
// per structure, so after a normal return all five have the same size. If a field cannot be read,
// the exception leaves them uneven and the whole set has to be dropped.
void GetItemValues(sdbus::Message& m, ItemValues* items) {
    if (!m.enterContainer(std::string("(") + kItemValue + ")")) ThrowInvalidArgs("no items");
    while (!AtContainerEnd(m)) {
        m.enterStruct(kItemValue);
        uint32_t client = 0;
        m >> client;
        VARIANT v;
        VariantInit(&v);
        GetVariant(m, &v);
        // Handed to the owning list as soon as it is read. The reads that follow can throw, and by
        // then a string or array inside the VARIANT must already have an owner.
        items->values.items.push_back(v);
        uint16_t quality = 0;
        m >> quality;
        const FILETIME time = GetFileTime(m);
        int32_t error = 0;
        m >> error;
        m.exitStruct();
        items->clients.push_back(client);
        items->qualities.push_back(quality);
        items->times.push_back(time);
        items->errors.push_back(error);
    }
    m.exitContainer();
}

// A copy taken on the caller's thread, written on the sending thread.
std::shared_ptr<ItemValues> CopyItemValues(DWORD count, const OPCHANDLE* clients,
                                           const VARIANT* values, const WORD* qualities,
                                           const FILETIME* times, const HRESULT* errors) {
    auto items = std::make_shared<ItemValues>();
    // With a count of zero the pointers may be null; each range is then empty and nothing is read.
    items->clients.assign(clients, clients + count);
    items->qualities.assign(qualities, qualities + count);
    items->times.assign(times, times + count);
    items->errors.assign(errors, errors + count);
    // Room is made before the first copy so that push_back does not have to allocate. A failure
    // there would leave a finished VARIANT copy without an owner.
    items->values.items.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        VARIANT copy;
        VariantInit(&copy);
        // VariantCopy duplicates strings and arrays, so the copy outlives the caller's value. Any
        // failure of it is reported as out of memory, which SendValues turns into E_OUTOFMEMORY.
        if (FAILED(VariantCopy(&copy, &values[i]))) throw std::bad_alloc();
        items->values.items.push_back(copy);
    }
    return items;
}

// Writes the items in the order in which GetItemValues reads them. The number of clients drives
// the loop, so the other arrays must be at least as long.
void PutItemValues(sdbus::Message& m, const ItemValues& items) {
    m.openContainer(std::string("(") + kItemValue + ")");
    for (size_t i = 0; i < items.clients.size(); ++i) {
        m.openStruct(kItemValue);
        m << static_cast<uint32_t>(items.clients[i]);
        PutVariant(m, items.values.items[i]);
        m << items.qualities[i];
        PutFileTime(m, items.times[i]);
        m << static_cast<int32_t>(items.errors[i]);
        m.closeStruct();
    }
    m.closeContainer();
}

// Data changes and read completions have the same parameters and wire form, so one body serves
// both and the template argument picks the sink method. The count passed on is the number of
// structures received. The arrays belong to the stub and are gone when it returns, so a sink has
// to copy what it wants to keep.
template <HRESULT (IOPCDataCallback::*Method)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*,
                                              VARIANT*, WORD*, FILETIME*, HRESULT*)>
void ValuesStub(void* object, StubCall& c) {
    uint32_t transaction = 0, group = 0;
    int32_t quality = 0, error = 0;
    c.in >> transaction >> group >> quality >> error;
    ItemValues items;
    GetItemValues(c.in, &items);
    const HRESULT hr = (Target(object).*Method)(
        transaction, group, quality, error, static_cast<DWORD>(items.clients.size()),
        items.clients.data(), items.values.items.data(), items.qualities.data(), items.times.data(),
        items.errors.data());
    PutHResult(c.out, hr);
}

void OnWriteCompleteStub(void* object, StubCall& c) {
    uint32_t transaction = 0, group = 0;
    int32_t error = 0;
    c.in >> transaction >> group >> error;
    std::vector<DWORD> clients = GetDwords(c.in);
    std::vector<HRESULT> errors = GetArray32<HRESULT>(c.in, "i");
    // The sink gets a single count for both lists. With 4 handles and 3 errors it would read past
    // the errors, so the message is refused instead.
    if (clients.size() != errors.size()) ThrowInvalidArgs("lists of different lengths");
    PutHResult(c.out, Target(object).OnWriteComplete(transaction, group, error,
                                                     static_cast<DWORD>(clients.size()),
                                                     clients.data(), errors.data()));
}

void OnCancelCompleteStub(void* object, StubCall& c) {
    uint32_t transaction = 0, group = 0;
    c.in >> transaction >> group;
    PutHResult(c.out, Target(object).OnCancelComplete(transaction, group));
}

class Proxy final : public TearOff<IOPCDataCallback> {
  public:
    explicit Proxy(RemoteObject& owner) : TearOff(owner), m_channel(owner) {}

    HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                         HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                         HRESULT* pErrors) override {
        return SendValues("OnDataChange", dwTransid, hGroup, hrMasterquality, hrMastererror,
                          dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
    }

    HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                           HRESULT* pErrors) override {
        return SendValues("OnReadComplete", dwTransid, hGroup, hrMasterquality, hrMastererror,
                          dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
    }

    // Handles and errors are copied into shared vectors before sending. The builder captures by
    // value, so copies of it share the same two vectors, and these live until the last copy is
    // gone. A failed allocation becomes E_OUTOFMEMORY and does not leave the method as an
    // exception.
    HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                            OPCHANDLE* pClienthandles, HRESULT* pErrors) override {
        if (dwCount && (!pClienthandles || !pErrors)) return E_INVALIDARG;
        try {
            auto clients =
                std::make_shared<std::vector<DWORD>>(pClienthandles, pClienthandles + dwCount);
            auto errors = std::make_shared<std::vector<HRESULT>>(pErrors, pErrors + dwCount);
            return m_channel.Send(kName, "OnWriteComplete", [=](sdbus::Message& m) {
                m << static_cast<uint32_t>(dwTransid) << static_cast<uint32_t>(hGroup)
                  << static_cast<int32_t>(hrMastererr);
                PutDwords(m, clients->data(), dwCount);
                PutHResults(m, errors->data(), dwCount);
            });
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Two numbers make up the whole message, and the capture by value already copies them, so no
    // shared storage is needed.
    HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override {
        return m_channel.Send(kName, "OnCancelComplete", [=](sdbus::Message& m) {
            m << static_cast<uint32_t>(dwTransid) << static_cast<uint32_t>(hGroup);
        });
    }

  private:
    // Common path of the two value callbacks; the method name decides which sink method is
    // reached. The null checks apply only when there are items, so an empty callback with null
    // arrays is still sent.
    HRESULT SendValues(const char* method, DWORD transaction, OPCHANDLE group, HRESULT quality,
                       HRESULT error, DWORD count, OPCHANDLE* clients, VARIANT* values,
                       WORD* qualities, FILETIME* times, HRESULT* errors) {
        if (count && (!clients || !values || !qualities || !times || !errors)) {
            return E_INVALIDARG;
        }
        try {
            auto items = CopyItemValues(count, clients, values, qualities, times, errors);
            // Captures by value, including the shared pointer to the items. A capture by reference
            // would point into a stack frame that may have ended by the time the message is built.
            return m_channel.Send(kName, method, [=](sdbus::Message& m) {
                m << static_cast<uint32_t>(transaction) << static_cast<uint32_t>(group)
                  << static_cast<int32_t>(quality) << static_cast<int32_t>(error);
                PutItemValues(m, *items);
            });
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // One channel per proxy, shared by all four callbacks.
    SinkChannel m_channel;
};

}  // namespace

const InterfaceWire& IOPCDataCallbackWire() {
    // OnWriteComplete has "auai", two separate lists, where the value callbacks have one array of
    // structures. The int32 fields hold HRESULTs, which are signed.
    static const InterfaceWire wire{
        &IID_IOPCDataCallback,
        kName,
        {
            {"OnDataChange", "uuiia(u(qv)qti)", "i", ValuesStub<&IOPCDataCallback::OnDataChange>},
            {"OnReadComplete", "uuiia(u(qv)qti)", "i",
             ValuesStub<&IOPCDataCallback::OnReadComplete>},
            {"OnWriteComplete", "uuiauai", "i", OnWriteCompleteStub},
            {"OnCancelComplete", "uu", "i", OnCancelCompleteStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
