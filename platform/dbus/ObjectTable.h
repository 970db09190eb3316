// ObjectTable: the objects this process hands to peers, each at its own path, with the
// references each peer holds.
#pragma once

#include <sdbus-c++/IObject.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dbus/InterfaceWire.h"

namespace dbus {

// An entry holds one COM reference on its object while any peer holds one; the last release
// of the last peer drops it, and so the object's own lock on the process. Only a peer that holds
// a reference may call an object. Calls run on the endpoint's workers, never in the bus loop.
// m_lock guards the maps; entries are destroyed outside it, because an object's destruction may
// hand further work to the bus.
class ObjectTable {
  public:
    ObjectTable(sdbus::IConnection& connection, BusEndpoint& bus);
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // The path of object (the same for every hand-out of one object), with one more reference of
    // peer, and the interfaces it answers on the bus.
    std::string Export(IUnknown* object, const std::string& peer, std::vector<IID>* interfaces);
    // A peer left the bus: everything it held goes.
    void ReleasePeer(const std::string& peer);
    // The bus went: everything every peer held goes.
    void ReleaseAll();

  private:
    struct Entry {
        ComPtr<IUnknown> identity;
        std::vector<ComPtr<IUnknown>> interfaces;  // one per registered interface, kept alive
        std::vector<IID> iids;
        std::unique_ptr<sdbus::IObject> object;
        std::map<std::string, uint32_t> holders;
    };

    std::unique_ptr<Entry> MakeEntry(IUnknown* identity, const std::string& path);
    // Drops count references of peer (all it has when count exceeds them); false when it has none.
    // The entry of an object that no peer holds any more goes to dropped: the caller destroys it
    // after its reply, which refers to the object's method table.
    bool Release(const std::string& path, const std::string& peer, uint32_t count,
                 std::unique_ptr<Entry>& dropped);
    // One more reference of peer on a known object: its path, or "" when it is not exported.
    std::string AddHolder(IUnknown* identity, const std::string& peer,
                          std::vector<IID>* interfaces);
    void Dispatch(const std::string& path, void* object, const StubMethod& method,
                  sdbus::MethodCall& call);
    // Takes the entry out, for the caller to destroy once m_lock is released.
    std::unique_ptr<Entry> Remove(std::map<std::string, std::unique_ptr<Entry>>::iterator it);

    sdbus::IConnection& m_connection;
    BusEndpoint& m_bus;
    mutable std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Entry>> m_byPath;
    std::map<IUnknown*, std::string> m_pathOf;
    uint64_t m_nextId = 1;
};

}  // namespace dbus
