// Exported objects and their holders.
#include "platform/dbus/ObjectTable.h"

#include <sdbus-c++/Error.h>

#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/complete_reply.h"
#include "platform/dbus/wire.h"

namespace dbus {

// Publishes COM objects on the bus and counts, for each peer, how many references it holds. Export
// finds or builds an object's entry and adds a reference; incoming calls pass through Dispatch,
// which admits only holders. Release, ReleasePeer and ReleaseAll take references away, and an
// entry without holders goes through Remove into m_retired, from where DestroyRetired destroys it
// later. m_byPath and m_pathOf describe the same entries and change together under m_lock.
ObjectTable::ObjectTable(sdbus::IConnection& connection, BusEndpoint& bus)
    : m_connection(connection), m_bus(bus) {}

ObjectTable::~ObjectTable() = default;

std::unique_ptr<ObjectTable::Entry> ObjectTable::MakeEntry(IUnknown* identity,
                                                           const std::string& path) {
    auto entry = std::make_unique<Entry>();
    entry->identity = identity;
    entry->object = sdbus::createObject(m_connection, path);
    // Release goes through the caller's strand too, so it stays behind the calls it sent before.
    entry->object->registerMethod(
        kUnknownInterface, "Release", "u", "u", [this, path](sdbus::MethodCall call) {
            m_bus.Serve(std::move(call), [this, path](sdbus::MethodCall& in) {
                uint32_t count = 0;
                in >> count;
                std::unique_ptr<Entry> dropped;
                const bool held = Release(path, in.getSender(), count, dropped);
                auto reply = in.createReply();
                reply << uint32_t{held ? 1u : 0u};
                reply.send();
            });
        });
    for (const InterfaceWire* wire : InterfaceWires()) {
        void* raw = nullptr;
        if (FAILED(identity->QueryInterface(*wire->iid, &raw)) || !raw) continue;
        entry->interfaces.push_back(ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(raw)));
        entry->iids.push_back(*wire->iid);
        const std::string name = std::string(kInterfacePrefix) + wire->name;
        for (const StubMethod& method : wire->methods) {
            entry->object->registerMethod(
                name, method.name, method.inSignature, method.outSignature,
                [this, path, raw, &method](sdbus::MethodCall call) {
                    m_bus.Serve(std::move(call), [this, path, raw, &method](sdbus::MethodCall& in) {
                        Dispatch(path, raw, method, in);
                    });
                });
        }
    }
    entry->object->finishRegistration();
    return entry;
}

// Looks the object up by its IUnknown pointer, which COM requires to be the same whichever
// interface is asked, so two interfaces of one object share a path.
std::string ObjectTable::Export(IUnknown* object, const std::string& peer,
                                std::vector<IID>* interfaces) {
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(
            IID_IUnknown, reinterpret_cast<void**>(identity.ReleaseAndGetAddressOf())))) {
        ThrowInvalidArgs("an object without IUnknown");
    }
    if (std::string path = AddHolder(identity.Get(), peer, interfaces); !path.empty()) return path;
    // Registering on the connection takes sdbus-c++'s lock, which a handler holds while it waits
    // for m_lock: so the entry is made outside m_lock.
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = std::string(kObjectPaths) + std::to_string(m_nextId++);
    }
    std::unique_ptr<Entry> made = MakeEntry(identity.Get(), path);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Looked up again because m_lock was free while the entry was made. The loser of a race
        // leaves the maps alone and its path number goes unused.
        if (!m_pathOf.count(identity.Get())) {
            m_byPath.emplace(path, std::move(made));
            m_pathOf.emplace(identity.Get(), path);
        }
    }
    made.reset();  // another thread exported the same object meanwhile
    // The new entry has no holders yet; the peer's reference is counted here, whichever thread's
    // entry was inserted.
    return AddHolder(identity.Get(), peer, interfaces);
}

// Lookup and count happen under one lock, so the entry can't be removed between them. A peer seen
// for the first time starts at zero and ends up with 1.
std::string ObjectTable::AddHolder(IUnknown* identity, const std::string& peer,
                                   std::vector<IID>* interfaces) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto known = m_pathOf.find(identity);
    if (known == m_pathOf.end()) return "";
    Entry& entry = *m_byPath.at(known->second);
    ++entry.holders[peer];
    if (interfaces) *interfaces = entry.iids;
    return known->second;
}

std::unique_ptr<ObjectTable::Entry> ObjectTable::Remove(
    std::map<std::string, std::unique_ptr<Entry>>::iterator it) {
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_byPath.erase(it);
    m_pathOf.erase(entry->identity.Get());
    return entry;
}

bool ObjectTable::Release(const std::string& path, const std::string& peer, uint32_t count,
                          std::unique_ptr<Entry>& dropped) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_byPath.find(path);
    if (it == m_byPath.end()) return false;
    auto holder = it->second->holders.find(peer);
    if (holder == it->second->holders.end()) return false;
    if (count >= holder->second) {
        it->second->holders.erase(holder);
    } else {
        holder->second -= count;
    }
    if (it->second->holders.empty()) dropped = Remove(it);
    return true;
}

void ObjectTable::ReleasePeer(const std::string& peer) {
    std::vector<std::unique_ptr<Entry>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_byPath.begin(); it != m_byPath.end();) {
            auto next = std::next(it);
            if (it->second->holders.erase(peer) && it->second->holders.empty()) {
                dropped.push_back(Remove(it));
            }
            it = next;
        }
    }
}

void ObjectTable::ReleaseAll() {
    std::vector<std::unique_ptr<Entry>> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_byPath.empty()) dropped.push_back(Remove(m_byPath.begin()));
}

void ObjectTable::Dispatch(const std::string& path, void* object, const StubMethod& method,
                           sdbus::MethodCall& call) {
    const std::string peer = call.getSender();
    ComPtr<IUnknown> keep;  // the object stays alive through the call
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_byPath.find(path);
        if (it != m_byPath.end() && it->second->holders.count(peer)) keep = it->second->identity;
    }
    if (!keep) throw sdbus::Error(kErrorUnknownObject, "the caller holds no reference to " + path);
    auto reply = call.createReply();
    StubCall stubCall{call, reply, m_bus, peer};
    try {
        method.invoke(object, stubCall);
    } catch (const std::bad_alloc&) {
        reply = call.createReply();
        reply << static_cast<int32_t>(E_OUTOFMEMORY);
    }
    CompleteReply(reply, method.outSignature);
    reply.send();
}

}  // namespace dbus
