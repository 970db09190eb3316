// The connection, its loop and its peers.
#include "platform/dbus/BusEndpoint.h"

#include <poll.h>
#include <sdbus-c++/Error.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/bus_names.h"

namespace dbus {
namespace {

// The socket an address names when it is one unix:path= entry, else "".
std::string SocketOf(const std::string& address) {
    std::string effective = address;
    if (address.empty() || address == "system") {
        const char* variable =
            std::getenv(address.empty() ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS");
        if (variable && *variable) {
            effective = variable;
        } else if (address == "system") {
            return "/run/dbus/system_bus_socket";
        } else {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            // With XDG_RUNTIME_DIR set to /run/user/1000 this gives /run/user/1000/bus. Without
            // it, the made-up path makes the existence check in Connect fail, so Connect throws
            // instead of trying a connection.
            return runtime && *runtime ? std::string(runtime) + "/bus" : "/nonexistent/bus";
        }
    }
    constexpr std::string_view kPrefix = "unix:path=";
    // A comma adds further keys and a semicolon adds alternative addresses, so no single path can
    // be checked. For "unix:path=/tmp/b;unix:path=/tmp/c" the result is empty, and Connect skips
    // its check.
    if (!effective.starts_with(kPrefix) || effective.find_first_of(",;") != std::string::npos) {
        return "";
    }
    return effective.substr(kPrefix.size());
}

}  // namespace

std::shared_ptr<BusEndpoint> BusEndpoint::Connect(const std::string& given) {
    // SocketOf and the branches below know the session bus only as the empty string; "session"
    // itself would be taken for a bus address.
    const std::string address = given == "session" ? "" : given;
    // sdbus-c++ 1.2 leaks its bus object when the connection fails; a missing socket is caught
    // here first.
    const std::string socket = SocketOf(address);
    if (!socket.empty() && ::access(socket.c_str(), F_OK) != 0) {
        throw sdbus::Error("org.freedesktop.DBus.Error.FileNotFound", "no bus at " + socket);
    }
    std::unique_ptr<sdbus::IConnection> connection;
    if (address.empty()) {
        connection = sdbus::createSessionBusConnection();
    } else if (address == "system") {
        connection = sdbus::createSystemBusConnection();
    } else {
        connection = sdbus::createSessionBusConnectionWithAddress(address);
    }
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<BusEndpoint> endpoint(new BusEndpoint(std::move(connection)));
    endpoint->WatchPeers();
    return endpoint;
}

void BusEndpoint::StartLoop() {
    m_loop = std::thread([this] { RunLoop(); });
}

BusEndpoint::BusEndpoint(std::unique_ptr<sdbus::IConnection> connection)
    : m_connection(std::move(connection)),
      m_exports(std::make_unique<ObjectTable>(*m_connection, *this)),
      m_outbox(std::make_unique<Outbox>(*this)),
      m_calls(std::make_unique<CallDispatcher>()) {}

BusEndpoint::~BusEndpoint() {
    if (m_loop.joinable()) m_connection->leaveEventLoop();
    // The last proxy may go in a reply handler, on the loop's own thread.
    if (m_loop.get_id() == std::this_thread::get_id()) {
        m_loop.detach();
    } else if (m_loop.joinable()) {
        m_loop.join();
    }
    m_calls.reset();   // runs the calls that came, whose work may still send
    m_outbox.reset();  // sends what is queued
    m_peerWatch.reset();
    m_exports.reset();
}

void BusEndpoint::WatchPeers() {
    m_peerWatch = m_connection->addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged'",
        [this](sdbus::Message& signal) {
            std::string name, oldOwner, newOwner;
            signal >> name >> oldOwner >> newOwner;
            if (!name.empty() && name[0] == ':' && newOwner.empty()) {
                m_calls->Post(name, [this, name] { m_exports->ReleasePeer(name); });
            }
        });
}

void BusEndpoint::RunLoop() {
    try {
        // Returns normally after leaveEventLoop; the handler below is for a loop that ends with an
        // error.
        m_connection->enterEventLoop();
    } catch (const sdbus::Error&) {
        m_exports->ReleaseAll();  // the bus is gone, and with it every peer
    }
}

void BusEndpoint::Serve(sdbus::MethodCall call, std::function<void(sdbus::MethodCall&)> handler) {
    const std::string peer = call.getSender();
    m_calls->Post(peer, [this, call = std::move(call), handler = std::move(handler)]() mutable {
        try {
            try {
                handler(call);
            } catch (const sdbus::Error& error) {
                call.createErrorReply(error).send();
            } catch (const std::bad_alloc&) {
                call.createErrorReply(sdbus::Error(kErrorNoMemory, "out of memory")).send();
            } catch (const std::exception& error) {
                call.createErrorReply(sdbus::Error(kErrorInvalidArgs, error.what())).send();
            }
            Flush();
        } catch (const sdbus::Error&) {
            // The caller or the connection is gone; there is nobody to answer.
        }
    });
}

void BusEndpoint::Flush() {
    constexpr int kWritableWaitMs = 1000;
    for (;;) {
        const sdbus::IConnection::PollData data = m_connection->getEventLoopPollData();
        if (!(data.events & POLLOUT)) return;
        pollfd socket{data.fd, POLLOUT, 0};
        // The bus daemon reads steadily; one that does not within the bound is stuck, and the
        // loop writes the rest when it next wakes.
        if (::poll(&socket, 1, kWritableWaitMs) <= 0) return;
        m_connection->processPendingRequest();
    }
}

ComPtr<IUnknown> BusEndpoint::Import(const std::string& peer, const std::string& path,
                                     std::vector<IID> interfaces) {
    std::lock_guard<std::mutex> guard(m_importLock);
    auto key = std::make_pair(peer, path);
    auto it = m_imports.find(key);
    // A reused proxy keeps the interface list it was created with, and the one passed in is
    // dropped. If AddHandOut refuses, a new object takes over the map entry.
    if (it != m_imports.end() && it->second->AddHandOut()) {
        return ComPtr<IUnknown>::Adopt(it->second);
    }
    auto* object = new RemoteObject(shared_from_this(), peer, path, std::move(interfaces));
    m_imports[key] = object;
    return ComPtr<IUnknown>::Adopt(object);
}

void BusEndpoint::Forget(RemoteObject* object) {
    std::lock_guard<std::mutex> guard(m_importLock);
    auto it = m_imports.find({object->Peer(), object->Path()});
    // Import may already have put a newer object under the same key, so the entry is erased only
    // if it still points to this one.
    if (it != m_imports.end() && it->second == object) m_imports.erase(it);
}

}  // namespace dbus
