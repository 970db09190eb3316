// IServerManager across the bus: its dispatch half and its held flags. The server module and
// its components are interfaces of this process only: asking for them over the bus gives
// E_NOINTERFACE.
#include "host/IServerManager_wire.h"

#include "host/IServerManager.h"
#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/object_refs.h"

namespace {

using dbus::CallRemote;
using dbus::NoArguments;
using dbus::NoResults;
using dbus::PutHResult;
using dbus::StubCall;

// The proxy's calls and the wire table share this name, so a rename reaches both ends together.
constexpr const char* kName = "IServerManager";

// The pointer must have been an IServerManager pointer before it became void, because this cast
// adjusts no address.
IServerManager& Target(void* object) {
    return *static_cast<IServerManager*>(object);
}

// The result code goes first and the count follows only on success, the reply layout that the
// other value-returning stubs use too.
void GetTypeInfoCountStub(void* object, StubCall& c) {
    UINT count = 0;
    const HRESULT hr = Target(object).GetTypeInfoCount(&count);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(count);
}

void GetTypeInfoStub(void* object, StubCall& c) {
    uint32_t index = 0, lcid = 0;
    c.in >> index >> lcid;
    ITypeInfo* info = nullptr;
    HRESULT hr = Target(object).GetTypeInfo(index, lcid, &info);
    if (info) {
        // Type information does not cross the bus.
        reinterpret_cast<IUnknown*>(info)->Release();
        // Replaces a success, so the client is not told that it received an object. When the
        // target supplied none, its own result passes through unchanged.
        hr = E_NOTIMPL;
    }
    PutHResult(c.out, hr);
}

void GetIDsOfNamesStub(void* object, StubCall& c) {
    const IID iid = dbus::GetGuid(c.in);
    std::vector<std::u16string> names = dbus::GetTexts(c.in);
    uint32_t lcid = 0;
    c.in >> lcid;
    // These pointers refer to the strings in names, which must therefore stay alive and unchanged
    // until the call returns.
    std::vector<LPOLESTR> pointers = dbus::TextPointers(names);
    // Prefilled so that an entry the target leaves alone reads as unknown; 0 would be a valid
    // member ID.
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    const HRESULT hr = Target(object).GetIDsOfNames(
        iid, pointers.data(), static_cast<UINT>(pointers.size()), lcid, ids.data());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) dbus::PutHResults(c.out, ids.data(), static_cast<DWORD>(ids.size()));
}

// Reads the arguments in the order in which Proxy::Invoke writes them: member, interface ID,
// locale, flags, argument values, named-argument IDs. A change to one side needs the same change
// to the other and to the signature in the wire table.
void InvokeStub(void* object, StubCall& c) {
    int32_t member = 0;
    c.in >> member;
    const IID iid = dbus::GetGuid(c.in);
    uint32_t lcid = 0;
    uint16_t flags = 0;
    c.in >> lcid >> flags;
    dbus::Values arguments;
    dbus::GetValues(c.in, &arguments);
    std::vector<DISPID> named = dbus::GetArray32<DISPID>(c.in, "i");
    // Each named ID belongs to the argument at the same index. Two names with one argument would
    // send the target past the end of the argument array.
    if (named.size() > arguments.items.size()) dbus::ThrowInvalidArgs("more names than arguments");
    // Only borrows the two arrays, so arguments and named must outlive the call.
    DISPPARAMS parameters{arguments.items.data(), named.data(),
                          static_cast<UINT>(arguments.items.size()),
                          static_cast<UINT>(named.size())};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT hr = Target(object).Invoke(member, iid, lcid, flags, &parameters, &result,
                                             &exception, &argumentError);
    // The target hands these strings over to its caller, here the stub. They are not put in the
    // reply, so they are freed; the zeroed structure makes this harmless when none was set, as
    // SysFreeString accepts null.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        dbus::PutVariant(c.out, result);
        c.out << static_cast<uint32_t>(argumentError);
    }
    // Runs after the value has been written to the reply, and on failure too, so nothing the
    // target left in the result leaks.
    VariantClear(&result);
}

// The getter is a template argument, so each flag gets its own plain function for the wire table
// from one body.
template <HRESULT (IServerManager::*Get)(LONG*)>
void GetFlagStub(void* object, StubCall& c) {
    LONG held = 0;
    const HRESULT hr = (Target(object).*Get)(&held);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<int32_t>(held);
}

// The setter's own result is the whole reply, so a failed acquisition reaches the client as its
// HRESULT.
template <HRESULT (IServerManager::*Put)(LONG)>
void PutFlagStub(void* object, StubCall& c) {
    int32_t held = 0;
    c.in >> held;
    PutHResult(c.out, (Target(object).*Put)(held));
}

// The in-process objects: the reply carries the result and no object.
template <class I, HRESULT (IServerManager::*Method)(I**)>
void LocalObjectStub(void* object, StubCall& c) {
    // Holds the reference the target returns and releases it when the stub ends, as the client
    // never gets the object.
    ComPtr<I> local;
    const HRESULT hr = (Target(object).*Method)(local.ReleaseAndGetAddressOf());
    // A failure such as E_FAIL for a missing instance is passed on as it is; a success turns into
    // E_NOINTERFACE.
    PutHResult(c.out, FAILED(hr) ? hr : E_NOINTERFACE);
}

// The client half: methods check their pointers locally, write the arguments in the order the
// matching stub reads them, and unpack the reply in the order it was written.
class Proxy final : public dbus::TearOff<IServerManager> {
  public:
    using TearOff::TearOff;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        return CallRemote(Remote(), kName, "GetTypeInfoCount", NoArguments, [&](sdbus::Message& r) {
            uint32_t count = 0;
            r >> count;
            *pctinfo = count;
        });
    }

    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        // The reply never carries an object, so the output is nulled before the call and stays
        // null whatever the result.
        if (ppTInfo) *ppTInfo = nullptr;
        return CallRemote(
            Remote(), kName, "GetTypeInfo",
            [&](sdbus::Message& m) {
                m << static_cast<uint32_t>(iTInfo) << static_cast<uint32_t>(lcid);
            },
            NoResults);
    }

    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override {
        // A null name array is accepted when cNames is 0, but the output array is required even
        // then.
        if ((cNames && !rgszNames) || !rgDispId) return E_POINTER;
        return CallRemote(
            Remote(), kName, "GetIDsOfNames",
            [&](sdbus::Message& m) {
                dbus::PutGuid(m, riid);
                dbus::PutTexts(m, rgszNames, cNames);
                m << static_cast<uint32_t>(lcid);
            },
            [&](sdbus::Message& r) {
                const std::vector<DISPID> ids = dbus::GetArray32<DISPID>(r, "i");
                // The caller's array has room for cNames IDs only. If two names were asked for and
                // three IDs came back, the copy below would write past its end.
                if (ids.size() != cNames) dbus::ThrowInvalidArgs("a reply of the wrong length");
                std::copy(ids.begin(), ids.end(), rgDispId);
            });
    }

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override {
        if (!pDispParams) return E_POINTER;
        // Exception details are not part of the reply, so the structure is emptied to keep the
        // caller from reading old contents.
        if (pExcepInfo) *pExcepInfo = EXCEPINFO{};
        return CallRemote(
            Remote(), kName, "Invoke",
            [&](sdbus::Message& m) {
                m << static_cast<int32_t>(dispIdMember);
                dbus::PutGuid(m, riid);
                m << static_cast<uint32_t>(lcid) << wFlags;
                dbus::PutValues(m, pDispParams->cArgs, pDispParams->rgvarg);
                // Member IDs are signed 32-bit numbers like HRESULTs, so the same writer produces
                // the "ai" part of the signature.
                dbus::PutHResults(m, pDispParams->rgdispidNamedArgs, pDispParams->cNamedArgs);
            },
            [&](sdbus::Message& r) {
                VARIANT result;
                VariantInit(&result);
                dbus::GetVariant(r, &result);
                uint32_t argumentError = 0;
                r >> argumentError;
                if (puArgErr) *puArgErr = argumentError;
                if (pVarResult) {
                    // Frees the caller's previous value, so the VARIANT passed in must be
                    // initialised. The plain structure copy then moves ownership to the caller,
                    // which is why result is not cleared on this path.
                    VariantClear(pVarResult);
                    *pVarResult = result;
                } else {
                    // The caller did not ask for the value, so whatever it holds is freed here.
                    VariantClear(&result);
                }
            });
    }

    HRESULT GetServer(IServerModule** server) override { return LocalObject("GetServer", server); }
    HRESULT get_DataAccessHeld(LONG* held) override { return GetFlag("get_DataAccessHeld", held); }
    HRESULT put_DataAccessHeld(LONG held) override { return PutFlag("put_DataAccessHeld", held); }
    HRESULT get_AlarmEventHeld(LONG* held) override { return GetFlag("get_AlarmEventHeld", held); }
    HRESULT put_AlarmEventHeld(LONG held) override { return PutFlag("put_AlarmEventHeld", held); }
    HRESULT GetDataAccess(IServerComponent** component) override {
        return LocalObject("GetDataAccess", component);
    }
    HRESULT GetAlarmEvent(IServerComponent** component) override {
        return LocalObject("GetAlarmEvent", component);
    }

  private:
    HRESULT GetFlag(const char* method, LONG* held) {
        if (!held) return E_POINTER;
        return CallRemote(Remote(), kName, method, NoArguments, [&](sdbus::Message& r) {
            int32_t value = 0;
            r >> value;
            *held = value;
        });
    }

    // The value is sent as a 32-bit integer to match the "i" signature, whatever the width of
    // LONG.
    HRESULT PutFlag(const char* method, LONG held) {
        return CallRemote(
            Remote(), kName, method, [&](sdbus::Message& m) { m << static_cast<int32_t>(held); },
            NoResults);
    }

    // Still makes the remote call, so the caller learns the target's own failure if there is one.
    // The output stays null, since the matching stub answers E_NOINTERFACE even when the target
    // succeeds.
    template <class I>
    HRESULT LocalObject(const char* method, I** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return CallRemote(Remote(), kName, method, NoArguments, NoResults);
    }
};

}  // namespace

void AddServerManagerWire() {
    // Static, so the table outlives this call. Each row gives a method name, its argument
    // signature, its reply signature and its stub; the signatures must agree with what stub and
    // proxy stream. For GetIDsOfNames, "sasu" is the interface ID as text, the names and the
    // locale, and "iai" the result code and the member IDs.
    static const dbus::InterfaceWire wire{
        &IID_IServerManager,
        kName,
        {
            {"GetTypeInfoCount", "", "iu", GetTypeInfoCountStub},
            {"GetTypeInfo", "uu", "i", GetTypeInfoStub},
            {"GetIDsOfNames", "sasu", "iai", GetIDsOfNamesStub},
            {"Invoke", "isuqa(qv)ai", "i(qv)u", InvokeStub},
            {"GetServer", "", "i", LocalObjectStub<IServerModule, &IServerManager::GetServer>},
            {"get_DataAccessHeld", "", "ii", GetFlagStub<&IServerManager::get_DataAccessHeld>},
            {"put_DataAccessHeld", "i", "i", PutFlagStub<&IServerManager::put_DataAccessHeld>},
            {"get_AlarmEventHeld", "", "ii", GetFlagStub<&IServerManager::get_AlarmEventHeld>},
            {"put_AlarmEventHeld", "i", "i", PutFlagStub<&IServerManager::put_AlarmEventHeld>},
            {"GetDataAccess", "", "i",
             LocalObjectStub<IServerComponent, &IServerManager::GetDataAccess>},
            {"GetAlarmEvent", "", "i",
             LocalObjectStub<IServerComponent, &IServerManager::GetAlarmEvent>},
        },
        [](dbus::RemoteObject& owner) -> std::unique_ptr<dbus::TearOffBase> {
            // Each call makes a new proxy bound to the given remote object and passes its
            // ownership to the caller.
            return std::make_unique<Proxy>(owner);
        }};
    dbus::AddInterfaceWire(wire);
}
