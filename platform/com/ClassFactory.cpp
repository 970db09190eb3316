// Ordinary and singleton class factories.
#include "platform/com/ClassFactory.h"

namespace {

// Creates COM objects on request, either a new one per call or one shared instance, and forwards
// server lock calls to a process-wide handler. Both CreateInstance methods check their arguments
// first and turn exceptions from the creator into HRESULTs, so none reaches the COM caller. Both
// LockServer methods go through the same handler.
std::mutex handlerLock;  // guards lockServerHandler
std::function<void(BOOL)> lockServerHandler;

HRESULT CheckCreateArguments(IUnknown* pUnkOuter, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    return pUnkOuter ? CLASS_E_NOAGGREGATION : S_OK;
}

}  // namespace

void SetLockServerHandler(std::function<void(BOOL fLock)> handler) {
    std::lock_guard guard(handlerLock);
    lockServerHandler = std::move(handler);
}

namespace com {
void CallLockServerHandler(BOOL fLock) {
    std::function<void(BOOL)> handler;
    {
        // The handler is copied under the lock and called after its release, so a handler that
        // itself calls SetLockServerHandler does not deadlock.
        std::lock_guard guard(handlerLock);
        handler = lockServerHandler;
    }
    if (handler) handler(fLock);
}
}  // namespace com

HRESULT ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    HRESULT hr = CheckCreateArguments(pUnkOuter, ppvObject);
    if (hr != S_OK) return hr;
    try {
        return creator_(riid, ppvObject);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ClassFactory::LockServer(BOOL fLock) {
    com::CallLockServerHandler(fLock);
    return S_OK;
}

HRESULT SingletonClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    HRESULT hr = CheckCreateArguments(pUnkOuter, ppvObject);
    if (hr != S_OK) return hr;
    ComPtr<IUnknown> instance;
    {
        std::lock_guard guard(lock_);
        if (!instance_) {
            try {
                // Asks for IUnknown, not riid, so the kept object can serve later requests for
                // other interfaces. The creator runs under lock_ and must not call this factory's
                // CreateInstance again.
                hr = creator_(IID_IUnknown,
                              reinterpret_cast<void**>(instance_.ReleaseAndGetAddressOf()));
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            } catch (...) {
                hr = E_FAIL;
            }
            if (FAILED(hr)) {
                instance_.Reset();
                return hr;
            }
        }
        // A reference of its own lets QueryInterface run outside lock_.
        instance = instance_;
    }
    return instance->QueryInterface(riid, ppvObject);
}

HRESULT SingletonClassFactory::LockServer(BOOL fLock) {
    com::CallLockServerHandler(fLock);
    return S_OK;
}
