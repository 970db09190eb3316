// BusEndpoint: one process's connection to the bus, with the objects it exports and the remote
// objects it holds.
#pragma once

#include <sdbus-c++/IConnection.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dbus/CallDispatcher.h"
#include "platform/dbus/ObjectTable.h"
#include "platform/dbus/Outbox.h"

namespace dbus {

class RemoteObject;

// Runs the connection's event loop on its own thread: it takes incoming calls and hands them to
// the dispatcher's workers, and replies of asynchronous calls run there; synchronous calls may
// come from any thread. When a peer leaves the bus (NameOwnerChanged), every reference it held
// on our objects is released once its calls in flight have ended; when the bus itself goes,
// every reference of every peer is.
class BusEndpoint : public std::enable_shared_from_this<BusEndpoint> {
  public:
    // address: "" or "session" for the session bus, "system" for the system bus, else a D-Bus
    // address.
    // sdbus::Error when the bus cannot be reached.
    static std::shared_ptr<BusEndpoint> Connect(const std::string& address);
    // Starts the event loop. A synchronous call on the connection itself (RequestName) that
    // ran while the loop waited could read a message the loop would then never wake for, so
    // a server takes its name first and starts the loop after.
    void StartLoop();
    ~BusEndpoint();
    BusEndpoint(const BusEndpoint&) = delete;
    BusEndpoint& operator=(const BusEndpoint&) = delete;

    sdbus::IConnection& Connection() { return *m_connection; }
    ObjectTable& Exports() { return *m_exports; }
    Outbox& GetOutbox() { return *m_outbox; }

    // The proxy of peer's object at path (one per object: a second hand-out reuses it).
    ComPtr<IUnknown> Import(const std::string& peer, const std::string& path,
                            std::vector<IID> interfaces);
    // Called by a RemoteObject whose last reference went.
    void Forget(RemoteObject* object);

    // Runs handler for an incoming call on a worker, after the caller's earlier calls; an
    // exception it throws becomes the call's error reply.
    void Serve(sdbus::MethodCall call, std::function<void(sdbus::MethodCall&)> handler);
    // Writes out what a send from a thread other than the loop's left queued. sdbus-c++ 1.2
    // writes what the socket takes at once and leaves the rest to its loop, which does not wake
    // for it; so a large reply or callback could wait for the next incoming message.
    void Flush();

  private:
    explicit BusEndpoint(std::unique_ptr<sdbus::IConnection> connection);
    void WatchPeers();
    void RunLoop();

    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<ObjectTable> m_exports;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<CallDispatcher> m_calls;
    sdbus::Slot m_peerWatch;
    std::mutex m_importLock;
    std::map<std::pair<std::string, std::string>, RemoteObject*> m_imports;
    std::thread m_loop;
};

}  // namespace dbus
