// A connection point embedded in its container.
#include "platform/com/CConnectionPoint.h"

#include "platform/com/CEnumerator.h"

// Keeps the advised sinks in a map keyed by cookie and gives out copies of its entries for calling
// or listing them. The point has no lifetime of its own: AddRef and Release go to the container,
// so a reference to the point keeps the container alive. Advise files a sink under a new cookie,
// and Unadvise or UnadviseAll takes it out again. The map is read and changed under lock_, while
// querying a sink and dropping the map's reference to it happen outside the lock.
CConnectionPoint::CConnectionPoint(IConnectionPointContainer* container, REFIID sinkIid,
                                   size_t maxConnections)
    : container_(container), sinkIid_(sinkIid), maxConnections_(maxConnections) {}

CConnectionPoint::~CConnectionPoint() = default;

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    // The point answers for its own two interfaces only and does not forward to the container,
    // which is reached through GetConnectionPointContainer.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG CConnectionPoint::AddRef() {
    return container_->AddRef();
}

ULONG CConnectionPoint::Release() {
    return container_->Release();
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = sinkIid_;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    ComPtr<IUnknown> sink;
    // This runs the client's code, so it comes before the lock is taken. The pointer kept is the
    // one the sink returned for sinkIid_, although it is typed as IUnknown.
    if (FAILED(pUnkSink->QueryInterface(sinkIid_,
                                        reinterpret_cast<void**>(sink.ReleaseAndGetAddressOf())))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard guard(lock_);
    // A maximum of 0 means no limit; with 1, a second Advise is refused until the first sink has
    // been taken out.
    if (maxConnections_ != 0 && sinks_.size() >= maxConnections_) return CONNECT_E_ADVISELIMIT;
    try {
        sinks_.emplace(nextCookie_, std::move(sink));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *pdwCookie = nextCookie_++;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
    ComPtr<IUnknown> released;  // released once the lock is dropped
    {
        std::lock_guard guard(lock_);
        auto it = sinks_.find(dwCookie);
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        released = std::move(it->second);
        sinks_.erase(it);
    }
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        // The enumerator gets a snapshot, so later Advise and Unadvise calls do not change what it
        // lists.
        std::vector<com::Connection> list;
        {
            std::lock_guard guard(lock_);
            for (auto& [cookie, sink] : sinks_) list.push_back({sink, cookie});
        }
        return CEnumConnections::Create(std::move(list), ppEnum);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool CConnectionPoint::HasConnections() const {
    std::lock_guard guard(lock_);
    return !sinks_.empty();
}

// The copies hold references, so a caller can use the sinks without the lock. A sink unadvised in
// the meantime stays alive until the list goes, and may still be called.
std::vector<ComPtr<IUnknown>> CConnectionPoint::Sinks() const {
    std::vector<ComPtr<IUnknown>> list;
    std::lock_guard guard(lock_);
    list.reserve(sinks_.size());
    for (auto& entry : sinks_) list.push_back(entry.second);
    return list;
}

ComPtr<IUnknown> CConnectionPoint::Sink(DWORD cookie) const {
    std::lock_guard guard(lock_);
    auto it = sinks_.find(cookie);
    return it == sinks_.end() ? ComPtr<IUnknown>() : it->second;
}

void CConnectionPoint::UnadviseAll() {
    // Declared before the guard and therefore destroyed after it, so the sinks are released once
    // the lock is dropped.
    std::map<DWORD, ComPtr<IUnknown>> released;
    std::lock_guard guard(lock_);
    released.swap(sinks_);
}

namespace com {

HRESULT FindConnectionPointIn(std::initializer_list<CConnectionPoint*> points, REFIID riid,
                              IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    for (CConnectionPoint* point : points) {
        if (IsEqualIID(point->SinkIid(), riid)) {
            *ppCP = point;
            // This reference is the caller's, and it lands on the container.
            point->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsOf(std::initializer_list<CConnectionPoint*> points,
                               IEnumConnectionPoints** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::vector<ComPtr<IConnectionPoint>> list(points.begin(), points.end());
        return CEnumConnectionPoints::Create(std::move(list), ppEnum);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace com
