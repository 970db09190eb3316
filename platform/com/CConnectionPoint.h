// CConnectionPoint: an IConnectionPoint kept inside its container object, with the advised
// sinks by cookie; plus helpers for the container's two methods.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/IConnectionPoint.h"

// A member of the container: AddRef and Release go to the container, so a client that holds the
// connection point keeps the container alive. Sinks are kept queried for the sink interface.
// Cookies start at 1 and are never reused within one connection point. The object calls its
// sinks from a snapshot (Sinks, Sink) taken under lock_, never while holding it.
class CConnectionPoint : public IConnectionPoint {
  public:
    // maxConnections 0 means no limit; above it Advise answers CONNECT_E_ADVISELIMIT.
    CConnectionPoint(IConnectionPointContainer* container, REFIID sinkIid,
                     size_t maxConnections = 0);
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;
    ~CConnectionPoint();

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // CONNECT_E_CANNOTCONNECT when the sink does not answer the sink interface.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    REFIID SinkIid() const { return sinkIid_; }
    bool HasConnections() const;
    // The advised sinks, each add-referenced, in cookie order; throws std::bad_alloc.
    std::vector<ComPtr<IUnknown>> Sinks() const;
    // The sink of one cookie, or empty.
    ComPtr<IUnknown> Sink(DWORD cookie) const;
    // Drops every connection (the container is going away or was removed).
    void UnadviseAll();

  private:
    IConnectionPointContainer* const container_;
    const IID sinkIid_;
    const size_t maxConnections_;
    mutable std::mutex lock_;  // guards sinks_ and nextCookie_
    std::map<DWORD, ComPtr<IUnknown>> sinks_;
    DWORD nextCookie_ = 1;
};

// The same, with the sinks typed as the sink interface TSink.
template <class TSink>
class CConnectionPointFor : public CConnectionPoint {
  public:
    explicit CConnectionPointFor(IConnectionPointContainer* container, size_t maxConnections = 0)
        : CConnectionPoint(container, IidOf<TSink>(), maxConnections) {}

    // The pointers were queried for TSink, so the casts are exact.
    std::vector<ComPtr<TSink>> TypedSinks() const {
        std::vector<ComPtr<TSink>> typed;
        for (auto& s : Sinks()) typed.push_back(ComPtr<TSink>(static_cast<TSink*>(s.Get())));
        return typed;
    }
    ComPtr<TSink> TypedSink(DWORD cookie) const {
        return ComPtr<TSink>(static_cast<TSink*>(Sink(cookie).Get()));
    }
};

namespace com {
// IConnectionPointContainer::FindConnectionPoint over the container's points:
// CONNECT_E_NOCONNECTION when none has that sink interface.
HRESULT FindConnectionPointIn(std::initializer_list<CConnectionPoint*> points, REFIID riid,
                              IConnectionPoint** ppCP);
// IConnectionPointContainer::EnumConnectionPoints over the container's points.
HRESULT EnumConnectionPointsOf(std::initializer_list<CConnectionPoint*> points,
                               IEnumConnectionPoints** ppEnum);
}  // namespace com
