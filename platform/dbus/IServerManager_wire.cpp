// IServerManager across the bus: its dispatch half and its held flags. The server module and
// its components are interfaces of the server's process only: asking for them over the bus gives
// E_NOINTERFACE.
#include "platform/com/IServerManager.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"

namespace dbus {
namespace {

constexpr const char* kName = "IServerManager";

IServerManager& Target(void* object) {
    return *static_cast<IServerManager*>(object);
}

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
        hr = E_NOTIMPL;
    }
    PutHResult(c.out, hr);
}

void GetIDsOfNamesStub(void* object, StubCall& c) {
    const IID iid = GetGuid(c.in);
    std::vector<std::u16string> names = GetTexts(c.in);
    uint32_t lcid = 0;
    c.in >> lcid;
    std::vector<LPOLESTR> pointers = TextPointers(names);
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    const HRESULT hr = Target(object).GetIDsOfNames(
        iid, pointers.data(), static_cast<UINT>(pointers.size()), lcid, ids.data());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutHResults(c.out, ids.data(), static_cast<DWORD>(ids.size()));
}

void InvokeStub(void* object, StubCall& c) {
    int32_t member = 0;
    c.in >> member;
    const IID iid = GetGuid(c.in);
    uint32_t lcid = 0;
    uint16_t flags = 0;
    c.in >> lcid >> flags;
    Values arguments;
    GetValues(c.in, &arguments);
    std::vector<DISPID> named = GetArray32<DISPID>(c.in, "i");
    if (named.size() > arguments.items.size()) ThrowInvalidArgs("more names than arguments");
    DISPPARAMS parameters{arguments.items.data(), named.data(),
                          static_cast<UINT>(arguments.items.size()),
                          static_cast<UINT>(named.size())};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT hr = Target(object).Invoke(member, iid, lcid, flags, &parameters, &result,
                                             &exception, &argumentError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        PutVariant(c.out, result);
        c.out << static_cast<uint32_t>(argumentError);
    }
    VariantClear(&result);
}

template <HRESULT (IServerManager::*Get)(LONG*)>
void GetFlagStub(void* object, StubCall& c) {
    LONG held = 0;
    const HRESULT hr = (Target(object).*Get)(&held);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<int32_t>(held);
}

template <HRESULT (IServerManager::*Put)(LONG)>
void PutFlagStub(void* object, StubCall& c) {
    int32_t held = 0;
    c.in >> held;
    PutHResult(c.out, (Target(object).*Put)(held));
}

// The in-process objects: the reply carries the result and no object. They are the host's
// interfaces, known here by name only; each derives from IUnknown alone.
template <class I, HRESULT (IServerManager::*Method)(I**)>
void LocalObjectStub(void* object, StubCall& c) {
    I* local = nullptr;
    const HRESULT hr = (Target(object).*Method)(&local);
    if (local) reinterpret_cast<IUnknown*>(local)->Release();
    PutHResult(c.out, FAILED(hr) ? hr : E_NOINTERFACE);
}

class Proxy final : public TearOff<IServerManager> {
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
        if ((cNames && !rgszNames) || !rgDispId) return E_POINTER;
        return CallRemote(
            Remote(), kName, "GetIDsOfNames",
            [&](sdbus::Message& m) {
                PutGuid(m, riid);
                PutTexts(m, rgszNames, cNames);
                m << static_cast<uint32_t>(lcid);
            },
            [&](sdbus::Message& r) {
                const std::vector<DISPID> ids = GetArray32<DISPID>(r, "i");
                if (ids.size() != cNames) ThrowInvalidArgs("a reply of the wrong length");
                std::copy(ids.begin(), ids.end(), rgDispId);
            });
    }

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override {
        if (!pDispParams) return E_POINTER;
        if (pExcepInfo) *pExcepInfo = EXCEPINFO{};
        return CallRemote(
            Remote(), kName, "Invoke",
            [&](sdbus::Message& m) {
                m << static_cast<int32_t>(dispIdMember);
                PutGuid(m, riid);
                m << static_cast<uint32_t>(lcid) << wFlags;
                PutValues(m, pDispParams->cArgs, pDispParams->rgvarg);
                PutHResults(m, pDispParams->rgdispidNamedArgs, pDispParams->cNamedArgs);
            },
            [&](sdbus::Message& r) {
                VARIANT result;
                VariantInit(&result);
                GetVariant(r, &result);
                uint32_t argumentError = 0;
                r >> argumentError;
                if (puArgErr) *puArgErr = argumentError;
                if (pVarResult) {
                    VariantClear(pVarResult);
                    *pVarResult = result;
                } else {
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

    HRESULT PutFlag(const char* method, LONG held) {
        return CallRemote(
            Remote(), kName, method, [&](sdbus::Message& m) { m << static_cast<int32_t>(held); },
            NoResults);
    }

    template <class I>
    HRESULT LocalObject(const char* method, I** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return CallRemote(Remote(), kName, method, NoArguments, NoResults);
    }
};

}  // namespace

const InterfaceWire& IServerManagerWire() {
    static const InterfaceWire wire{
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
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
