// IOPCAsyncIO2 across the bus; the completions come back through the client's IOPCDataCallback.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Carries asynchronous group calls across D-Bus in both directions. On the object's side, a table
// leads from a method name to a stub, which unpacks the arguments, calls the real object and
// writes the HRESULT first and the results after it. On the caller's side, the proxy checks
// pointers, packs the same arguments in the same order and unpacks the reply into the caller's
// memory. Stub, proxy and signature table describe the same wire format, so a change in one of
// them needs the matching change in the other two.
constexpr const char* kName = "IOPCAsyncIO2";

IOPCAsyncIO2& Target(void* object) {
    return *static_cast<IOPCAsyncIO2*>(object);
}

// Shared ending of Read and Write. A failure code goes out alone, so the reader must not expect a
// cancel id or a list after it. The error list is freed on both paths because the object allocated
// it for its caller, which here is the stub; CoTaskMemFree does nothing for null.
void PutRequestResult(StubCall& c, HRESULT hr, DWORD cancelId, DWORD count, HRESULT* errors) {
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        c.out << static_cast<uint32_t>(cancelId);
        PutHResults(c.out, errors, count);
    }
    CoTaskMemFree(errors);
}

void ReadStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    uint32_t transaction = 0;
    c.in >> transaction;
    const DWORD count = static_cast<DWORD>(handles.size());
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    const HRESULT hr = Target(object).Read(count, handles.data(), transaction, &cancelId, &errors);
    PutRequestResult(c, hr, cancelId, count, errors);
}

void WriteStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    Values values;
    GetValues(c.in, &values);
    uint32_t transaction = 0;
    c.in >> transaction;
    // One count describes both arrays in the call below. With 3 handles and 2 values the object
    // would index past the values, so unequal lists are refused before it is called.
    if (values.items.size() != handles.size()) ThrowInvalidArgs("lists of different lengths");
    const DWORD count = static_cast<DWORD>(handles.size());
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    const HRESULT hr = Target(object).Write(count, handles.data(), values.items.data(), transaction,
                                            &cancelId, &errors);
    PutRequestResult(c, hr, cancelId, count, errors);
}

void Refresh2Stub(void* object, StubCall& c) {
    uint32_t source = 0, transaction = 0;
    c.in >> source >> transaction;
    DWORD cancelId = 0;
    const HRESULT hr =
        Target(object).Refresh2(static_cast<OPCDATASOURCE>(source), transaction, &cancelId);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(cancelId);
}

void Cancel2Stub(void* object, StubCall& c) {
    uint32_t cancelId = 0;
    c.in >> cancelId;
    PutHResult(c.out, Target(object).Cancel2(cancelId));
}

void SetEnableStub(void* object, StubCall& c) {
    bool enable = false;
    c.in >> enable;
    PutHResult(c.out, Target(object).SetEnable(enable));
}

void GetEnableStub(void* object, StubCall& c) {
    BOOL enable = FALSE;
    const HRESULT hr = Target(object).GetEnable(&enable);
    PutHResult(c.out, hr);
    // The comparison gives a C++ bool, which is marshalled as D-Bus type b. BOOL is an integer
    // type and would not match the "ib" reply.
    if (SUCCEEDED(hr)) c.out << (enable != FALSE);
}

class Proxy final : public TearOff<IOPCAsyncIO2> {
  public:
    using TearOff::TearOff;

    HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                 HRESULT** ppErrors) override {
        return Request("Read", dwCount, phServer, nullptr, dwTransactionID, pdwCancelID, ppErrors);
    }

    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                  DWORD* pdwCancelID, HRESULT** ppErrors) override {
        if (dwCount && !pItemValues) return E_INVALIDARG;
        return Request("Write", dwCount, phServer, pItemValues, dwTransactionID, pdwCancelID,
                       ppErrors);
    }

    HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override {
        if (!pdwCancelID) return E_INVALIDARG;
        return CallRemote(
            Remote(), kName, "Refresh2",
            [&](sdbus::Message& m) {
                // The casts fix the wire type of both arguments at u, whatever integer type the
                // enum and DWORD have on this platform.
                m << static_cast<uint32_t>(dwSource) << static_cast<uint32_t>(dwTransactionID);
            },
            [&](sdbus::Message& r) {
                uint32_t cancelId = 0;
                r >> cancelId;
                *pdwCancelID = cancelId;
            });
    }

    HRESULT Cancel2(DWORD dwCancelID) override {
        return CallRemote(
            Remote(), kName, "Cancel2",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwCancelID); }, NoResults);
    }

    // Any nonzero BOOL travels as true: a caller passing -1 or 2 makes the stub call the object
    // with 1.
    HRESULT SetEnable(BOOL bEnable) override {
        return CallRemote(
            Remote(), kName, "SetEnable", [&](sdbus::Message& m) { m << (bEnable != FALSE); },
            NoResults);
    }

    HRESULT GetEnable(BOOL* pbEnable) override {
        if (!pbEnable) return E_INVALIDARG;
        return CallRemote(Remote(), kName, "GetEnable", NoArguments, [&](sdbus::Message& r) {
            bool enable = false;
            r >> enable;
            *pbEnable = enable;
        });
    }

  private:
    // Sends both list requests. The reply carries no separate count, so the error list is read
    // against the count the caller passed in.
    HRESULT Request(const char* method, DWORD count, OPCHANDLE* handles, VARIANT* values,
                    DWORD transaction, DWORD* pdwCancelID, HRESULT** ppErrors) {
        if (!pdwCancelID || !ppErrors || (count && !handles)) return E_INVALIDARG;
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, method,
            [&](sdbus::Message& m) {
                PutDwords(m, handles, count);
                // Read passes null here, which leaves the value list out and gives "auu"; with an
                // array the message becomes "aua(qv)u". The transaction comes last in both forms.
                if (values) PutValues(m, count, values);
                m << static_cast<uint32_t>(transaction);
            },
            [&](sdbus::Message& r) {
                uint32_t cancelId = 0;
                // The cancel id waits in a local until the error list has been read, so a reply
                // that breaks off in between leaves the caller's cancel id untouched.
                r >> cancelId;
                *ppErrors = GetTaskHResults(r, count);
                *pdwCancelID = cancelId;
            });
    }
};

}  // namespace

const InterfaceWire& IOPCAsyncIO2Wire() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A row gives the name, argument signature, reply signature and stub; the reply signature is
    // that of a successful call.
    static const InterfaceWire wire{&IID_IOPCAsyncIO2,
                                    kName,
                                    {
                                        {"Read", "auu", "iuai", ReadStub},
                                        {"Write", "aua(qv)u", "iuai", WriteStub},
                                        {"Refresh2", "uu", "iu", Refresh2Stub},
                                        {"Cancel2", "u", "i", Cancel2Stub},
                                        {"SetEnable", "b", "i", SetEnableStub},
                                        {"GetEnable", "", "ib", GetEnableStub},
                                    },
                                    [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
                                        return std::make_unique<Proxy>(owner);
                                    }};
    return wire;
}

}  // namespace dbus
