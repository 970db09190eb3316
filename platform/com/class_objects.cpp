// The class-object table of this process.
#include "platform/com/class_objects.h"

#include <mutex>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/apartment.h"

namespace {

struct Registration {
    DWORD cookie;
    CLSID clsid;
    DWORD context;
    DWORD flags;
    bool suspended;
    bool used;  // a REGCLS_SINGLEUSE registration that has been handed out
    // The table's own reference, which keeps the class object alive until CoRevokeClassObject
    // takes it out.
    ComPtr<IUnknown> object;
};

// One table per process; lock guards registrations and nextCookie. Class objects are released
// and called outside the lock.
struct Table {
    std::mutex lock;
    std::vector<Registration> registrations;
    // Starts at 1 because CoRegisterClassObject leaves 0 in *lpdwRegister when it fails after the
    // argument check.
    DWORD nextCookie = 1;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: revocations may run during static teardown
    return *t;
}

// The caller must hold t.lock for as long as it uses the result, since a push_back or erase can
// move the elements. Suspended and used entries are found too; callers test those flags
// themselves.
Registration* Find(Table& t, REFCLSID clsid) {
    for (auto& r : t.registrations) {
        if (IsEqualCLSID(r.clsid, clsid)) return &r;
    }
    return nullptr;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) {
    if (!lpdwRegister || !pUnk) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!com::IsMultithreadedApartmentActive() && !com::IsThreadInitialized()) {
        return CO_E_NOTINITIALIZED;
    }
    Table& t = table();
    std::lock_guard guard(t.lock);
    if (Find(t, rclsid)) return CO_E_OBJISREG;
    try {
        // The cookie counter advances only after push_back succeeds, so running out of memory
        // leaves the output at 0 and the number unspent.
        t.registrations.push_back(Registration{t.nextCookie, rclsid, dwClsContext, flags,
                                               (flags & REGCLS_SUSPENDED) != 0, false,
                                               ComPtr<IUnknown>(pUnk)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *lpdwRegister = t.nextCookie++;
    return S_OK;
}

HRESULT CoResumeClassObjects() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    for (auto& r : t.registrations) r.suspended = false;
    return S_OK;
}

HRESULT CoSuspendClassObjects() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    // Only the flag changes: cookies stay valid, and class objects already handed out are
    // unaffected.
    for (auto& r : t.registrations) r.suspended = true;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ComPtr<IUnknown> released;  // released after the lock is dropped
    Table& t = table();
    {
        std::lock_guard guard(t.lock);
        auto& regs = t.registrations;
        for (auto it = regs.begin(); it != regs.end(); ++it) {
            if (it->cookie == dwRegister) {
                // On return the inner guard unlocks before released is destroyed, so a final
                // Release that calls back into this table does not meet its own lock.
                released = std::move(it->object);
                regs.erase(it);
                return S_OK;
            }
        }
    }
    return CO_E_OBJNOTREG;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                         REFIID riid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (pServerInfo) return E_INVALIDARG;
    if (!com::IsMultithreadedApartmentActive() && !com::IsThreadInitialized()) {
        return CO_E_NOTINITIALIZED;
    }
    ComPtr<IUnknown> object;
    {
        Table& t = table();
        std::lock_guard guard(t.lock);
        Registration* r = Find(t, rclsid);
        // One shared context bit is enough: an entry registered with 0x4 matches a request for
        // CLSCTX_ALL (0x17), but not one for 0x1.
        if (!r || (r->context & dwClsContext) == 0 || r->used) return REGDB_E_CLASSNOTREG;
        if (r->suspended) return CO_E_SERVER_STOPPING;
        // The copy takes a reference under the lock, so a concurrent revoke cannot destroy the
        // object before QueryInterface runs.
        object = r->object;
        // REGCLS_SINGLEUSE is 0 and has no bit to test, so it is recognised by both multiple-use
        // bits being clear. Flags of 4 (suspended only) are therefore single use.
        if ((r->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) r->used = true;
    }
    return object->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}
