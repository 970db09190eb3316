// IOPCEventSink across the bus: the event server calls a sink the client exported, through a
// SinkChannel, so a client that does not answer never holds up a subscription.
#include "platform/dbus/SinkChannel.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/opc/opcae.h"

namespace dbus {
namespace {

constexpr const char* kName = "IOPCEventSink";
// Fields of one event in wire order, without the outer parentheses: openStruct and enterStruct
// take it bare, while the array calls wrap it as "(...)". PutEvents, GetEvents and the OnEvent row
// in the table below must all keep to this order. It begins with change mask q, new state q,
// source s, time t, message s.
constexpr const char* kEvent = "qqstsuuussqbtua(qv)s";

// The void pointer must have been made from an IOPCEventSink*, because a static_cast from void*
// cannot adjust for another base class.
IOPCEventSink& Target(void* object) {
    return *static_cast<IOPCEventSink*>(object);
}

// Events with the storage their pointers refer to.
struct Events {
    struct Texts {
        std::u16string source, message, condition, subcondition, actor;
    };
    // The three vectors run in parallel: entry i of each belongs to the same event, so they must
    // grow together.
    std::vector<ONEVENTSTRUCT> events;
    std::vector<Texts> texts;
    std::vector<std::unique_ptr<Values>> attributes;

    // Points every event at its texts and attributes, once all are in.
    void Link() {
        // Linking waits until the vectors stop growing because a short string keeps its characters
        // inside the string object, so moving a Texts would leave earlier pointers dangling. An
        // empty text still gives a valid pointer to a terminator, not null.
        for (size_t i = 0; i < events.size(); ++i) {
            ONEVENTSTRUCT& e = events[i];
            e.szSource = texts[i].source.data();
            e.szMessage = texts[i].message.data();
            e.szConditionName = texts[i].condition.data();
            e.szSubconditionName = texts[i].subcondition.data();
            e.szActorID = texts[i].actor.data();
            e.dwNumEventAttrs = static_cast<DWORD>(attributes[i]->items.size());
            e.pEventAttributes = attributes[i]->items.data();
        }
    }
};

// Null becomes an empty string, so the receiving side cannot tell the two apart.
std::u16string Copy(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

std::shared_ptr<Events> CopyEvents(DWORD count, const ONEVENTSTRUCT* events) {
    auto copy = std::make_shared<Events>();
    for (DWORD i = 0; i < count; ++i) {
        const ONEVENTSTRUCT& e = events[i];
        // A shallow copy: its pointers still refer to the caller's memory until Link replaces
        // them.
        copy->events.push_back(e);
        copy->texts.push_back({Copy(e.szSource), Copy(e.szMessage), Copy(e.szConditionName),
                               Copy(e.szSubconditionName), Copy(e.szActorID)});
        auto attributes = std::make_unique<Values>();
        // A null attribute array counts as empty whatever dwNumEventAttrs says. With a count of 3
        // and a null pointer nothing is copied, and Link sets the count to 0.
        for (DWORD k = 0; e.pEventAttributes && k < e.dwNumEventAttrs; ++k) {
            VARIANT v;
            VariantInit(&v);
            // Any failed copy surfaces as bad_alloc, which Proxy::OnEvent returns as
            // E_OUTOFMEMORY.
            if (FAILED(VariantCopy(&v, &e.pEventAttributes[k]))) throw std::bad_alloc();
            attributes->items.push_back(v);
        }
        copy->attributes.push_back(std::move(attributes));
    }
    copy->Link();
    return copy;
}

void PutEvents(sdbus::Message& m, const Events& events) {
    // The array is opened even for zero events, since the signature requires it to be present.
    m.openContainer(std::string("(") + kEvent + ")");
    for (const ONEVENTSTRUCT& e : events.events) {
        m.openStruct(kEvent);
        m << e.wChangeMask << e.wNewState;
        PutText(m, e.szSource);
        PutFileTime(m, e.ftTime);
        PutText(m, e.szMessage);
        m << static_cast<uint32_t>(e.dwEventType) << static_cast<uint32_t>(e.dwEventCategory)
          << static_cast<uint32_t>(e.dwSeverity);
        PutText(m, e.szConditionName);
        PutText(m, e.szSubconditionName);
        m << e.wQuality << (e.bAckRequired != FALSE);
        PutFileTime(m, e.ftActiveTime);
        m << static_cast<uint32_t>(e.dwCookie);
        PutValues(m, e.dwNumEventAttrs, e.pEventAttributes);
        PutText(m, e.szActorID);
        m.closeStruct();
    }
    m.closeContainer();
}

void GetEvents(sdbus::Message& m, Events* events) {
    if (!m.enterContainer(std::string("(") + kEvent + ")")) ThrowInvalidArgs("no events");
    // The array is read to its end, as no separate event count is sent.
    while (!AtContainerEnd(m)) {
        ONEVENTSTRUCT e{};
        Events::Texts texts;
        m.enterStruct(kEvent);
        m >> e.wChangeMask >> e.wNewState;
        texts.source = GetText(m);
        e.ftTime = GetFileTime(m);
        texts.message = GetText(m);
        // These are read at their wire types, u and b, and then assigned to the DWORD and BOOL
        // fields.
        uint32_t type = 0, category = 0, severity = 0, cookie = 0;
        bool ackRequired = false;
        m >> type >> category >> severity;
        texts.condition = GetText(m);
        texts.subcondition = GetText(m);
        m >> e.wQuality >> ackRequired;
        e.ftActiveTime = GetFileTime(m);
        m >> cookie;
        auto attributes = std::make_unique<Values>();
        GetValues(m, attributes.get());
        texts.actor = GetText(m);
        m.exitStruct();
        e.dwEventType = type;
        e.dwEventCategory = category;
        e.dwSeverity = severity;
        e.bAckRequired = ackRequired;
        e.dwCookie = cookie;
        // The text and attribute pointers in e are still null here; Link fills them after the
        // loop.
        events->events.push_back(e);
        events->texts.push_back(std::move(texts));
        events->attributes.push_back(std::move(attributes));
    }
    m.exitContainer();
    events->Link();
}

void OnEventStub(void* object, StubCall& c) {
    uint32_t subscription = 0;
    bool refresh = false, last = false;
    c.in >> subscription >> refresh >> last;
    // Owns all the memory the sink is shown, and is released when the stub returns.
    Events events;
    GetEvents(c.in, &events);
    PutHResult(c.out, Target(object).OnEvent(subscription, refresh, last,
                                             static_cast<DWORD>(events.events.size()),
                                             events.events.data()));
}

class Proxy final : public TearOff<IOPCEventSink> {
  public:
    explicit Proxy(RemoteObject& owner) : TearOff(owner), m_channel(owner) {}

    HRESULT OnEvent(OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount,
                    ONEVENTSTRUCT* pEvents) override {
        // A null array is accepted when dwCount is 0.
        if (dwCount && !pEvents) return E_INVALIDARG;
        try {
            auto events = CopyEvents(dwCount, pEvents);
            // Capturing by value copies the shared_ptr, so the copied events live as long as the
            // lambda does and do not depend on the caller's pEvents.
            return m_channel.Send(kName, "OnEvent", [=](sdbus::Message& m) {
                m << static_cast<uint32_t>(hClientSubscription) << (bRefresh != FALSE)
                  << (bLastRefresh != FALSE);
                PutEvents(m, *events);
            });
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    SinkChannel m_channel;
};

}  // namespace

const InterfaceWire& IOPCEventSinkWire() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const InterfaceWire wire{&IID_IOPCEventSink,
                                    kName,
                                    {
                                        {"OnEvent", "ubba(qqstsuuussqbtua(qv)s)", "i", OnEventStub},
                                    },
                                    [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
                                        return std::make_unique<Proxy>(owner);
                                    }};
    return wire;
}

}  // namespace dbus
