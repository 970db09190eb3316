// RemoteObject: the client side of an object another process handed us, and the interface
// proxies (tear-offs) that share its identity and reference count.
#pragma once

#include <sdbus-c++/IProxy.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/InterfaceWire.h"

namespace dbus {

// Counts references locally; only the last Release crosses the bus, with the number of times
// the peer handed the object to us. QueryInterface answers from the interfaces the peer listed,
// without a round trip.
class RemoteObject final : public IUnknown {
  public:
    RemoteObject(std::shared_ptr<BusEndpoint> bus, std::string peer, std::string path,
                 std::vector<IID> interfaces);
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Another hand-out of this object; false when it is already going (the caller makes a new one).
    bool AddHandOut();

    sdbus::MethodCall NewCall(const char* opcInterface, const char* method);
    // Sends and waits for the reply; sdbus::Error when the call did not reach the object.
    sdbus::MethodReply Call(sdbus::MethodCall& call);
    // The raw proxy, for asynchronous sends.
    const std::shared_ptr<sdbus::IProxy>& Proxy() const { return m_proxy; }

    BusEndpoint& Bus() const { return *m_bus; }
    const std::string& Peer() const { return m_peer; }
    const std::string& Path() const { return m_path; }

  private:
    ~RemoteObject();

    std::shared_ptr<BusEndpoint> m_bus;
    const std::string m_peer;
    const std::string m_path;
    const std::vector<IID> m_interfaces;
    std::shared_ptr<sdbus::IProxy> m_proxy;
    std::atomic<ULONG> m_refs{1};
    std::atomic<uint32_t> m_handOuts{1};
    std::mutex m_tearOffLock;
    std::vector<std::pair<IID, std::unique_ptr<TearOffBase>>> m_tearOffs;
};

// The base of every interface proxy: IUnknown goes to the owner.
template <class I>
class TearOff : public I, public TearOffBase {
  public:
    explicit TearOff(RemoteObject& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return m_owner.QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return m_owner.AddRef(); }
    ULONG Release() override { return m_owner.Release(); }
    void* Interface() override { return static_cast<I*>(this); }

  protected:
    RemoteObject& Remote() const { return m_owner; }

  private:
    RemoteObject& m_owner;
};

// The HRESULT of a call that did not reach its object (the D-Bus error reply's meaning).
HRESULT HResultOfBusError(const std::string& errorName);

}  // namespace dbus
