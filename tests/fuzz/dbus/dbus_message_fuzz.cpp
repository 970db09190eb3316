// Fuzz target: method calls to the server's objects as clients in other processes send them,
// built from the input (see fuzz_call.h), over a private bus to the server's class objects and
// object table running in this process. Each input is a client connection of its own, so what
// it made is released when it leaves, as for a client that vanishes. sdbus-c++ has no way to
// hand a message to an object without the bus, so every call is a round trip, bounded: a call
// the server does not answer in time is a finding, and so is a reply to an OPC method that does
// not start with its HRESULT.
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "host/ClassObjects.h"
#include "host/IServerManager.h"
#include "host/IServerManager_wire.h"
#include "host/server_guids.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/dbus/LocalServer.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/create_instance.h"
#include "platform/opc/opcae.h"
#include "platform/opc/opcda.h"
#include "server/server_subsystems.h"
#include "tests/dbus/PrivateBus.h"
#include "tests/fuzz/dbus/fuzz_call.h"
#include "tests/support/registry_sandbox.h"

namespace {

constexpr uint64_t kCallBoundUs = 5'000'000;
constexpr int kMaxCallsPerInput = 16;

// The sample configuration, its serial lines on a device that does not exist (so that a read
// from the device fails at once), and the server on a private bus, for the whole run.
class BusServer {
  public:
    BusServer() {
        m_registry.WriteFile(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\n"
            "\"CreateCounters\"=dword:00000001\n\"ShowCounters\"=dword:00000001\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\Configuration]\n"
            "\"FileName\"=\"" QUORLIN_SOURCE_DIR
            "/examples/quorlin.txt\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\SerialPorts]\n"
            "\"COM1:\"=\"/nonexistent/quorlin-fuzz-tty1\"\n"
            "\"COM2:\"=\"/nonexistent/quorlin-fuzz-tty2\"\n");
        if (!m_bus.Started() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) Fail();
        RegisterServerSubsystems();
        if (m_classObjects.RegisterAll() != S_OK || FAILED(CoResumeClassObjects())) Fail();
        AddServerManagerWire();
        m_server = std::make_unique<dbus::LocalServer>(m_bus.Address());
    }

    const std::string& Address() const { return m_bus.Address(); }

    // Makes and releases an object of each class once, as a first client would, so that the
    // server's singletons exist before the exit handler is registered and so outlive it.
    void BringUpEveryClass() const {
        const std::pair<const CLSID*, const IID*> classes[] = {
            {&CLSID_QuorvexDA, &IID_IOPCServer},
            {&CLSID_QuorvexAE, &IID_IOPCEventServer},
            {&CLSID_QuorvexManager, &IID_IServerManager}};
        for (const auto& [clsid, iid] : classes) {
            IUnknown* object = nullptr;
            if (FAILED(dbus::CoCreateInstanceEx(*clsid, CLSCTX_LOCAL_SERVER, Address(), *iid,
                                                reinterpret_cast<void**>(&object)))) {
                Fail();
            }
            object->Release();
        }
    }

  private:
    [[noreturn]] static void Fail() {
        std::fputs("dbus_message_fuzz: the server could not be started on a private bus\n", stderr);
        std::exit(1);
    }

    // Destroyed in reverse: the server leaves the bus before the class objects and the bus go.
    RegistrySandbox m_registry;
    PrivateBus m_bus;
    ClassObjects m_classObjects;
    std::unique_ptr<dbus::LocalServer> m_server;
};

BusServer* g_server = nullptr;

[[noreturn]] void Finding(const fuzz::CallTarget& target, const std::string& what) {
    std::fprintf(stderr, "dbus_message_fuzz: %s.%s(%s) at %s: %s\n", target.interface.c_str(),
                 target.member.c_str(), target.signature.c_str(), target.path.c_str(),
                 what.c_str());
    std::abort();
}

bool IsOpcMethod(const std::string& interface) {
    return interface.rfind(dbus::kInterfacePrefix, 0) == 0 && interface != dbus::kUnknownInterface;
}

void Call(sdbus::IConnection& connection, const fuzz::CallTarget& target, fuzz::FuzzBytes& input,
          std::vector<std::string>& known) {
    std::unique_ptr<sdbus::IProxy> proxy;
    sdbus::MethodCall call;
    try {
        proxy = sdbus::createProxy(connection, dbus::kServerName, target.path);
        call = proxy->createMethodCall(target.interface, target.member);
    } catch (const sdbus::Error&) {
        return;  // a path, interface or member that D-Bus itself refuses
    }
    if (!fuzz::WriteBody(call, target.signature, input, known)) return;
    try {
        auto reply = proxy->callMethod(call, kCallBoundUs);
        std::string first, contents;
        reply.peekType(first, contents);
        if (IsOpcMethod(target.interface) && first != "i") Finding(target, "no HRESULT first");
        fuzz::CollectPaths(reply, known);
    } catch (const sdbus::Error& error) {
        if (error.getName() == "org.freedesktop.DBus.Error.Timeout" ||
            error.getName() == "org.freedesktop.DBus.Error.NoReply") {
            Finding(target, "no answer within " + std::to_string(kCallBoundUs / 1000) + " ms");
        }
    }
}

// libFuzzer's timeout alarm can interrupt the first flush of a new connection; that is the
// harness's signal, not a finding, so the connection is tried again.
std::unique_ptr<sdbus::IConnection> Connect(const std::string& address) {
    for (int attempt = 1;; ++attempt) {
        try {
            return sdbus::createSessionBusConnectionWithAddress(address);
        } catch (const sdbus::Error& error) {
            if (error.getName() != "System.Error.EINTR" || attempt == 10) throw;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_server = new BusServer();
    g_server->BringUpEveryClass();
    // Runs before the server's singletons are destroyed, and ends the server's work in flight
    // (the releases of the last input's client), so that leaks are checked on a server that has
    // let go of everything.
    std::atexit([] {
        delete g_server;
        g_server = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzBytes input(data, size);
    auto connection = Connect(g_server->Address());
    std::vector<std::string> known;
    for (int calls = 0; calls < kMaxCallsPerInput && !input.Empty(); ++calls) {
        const fuzz::CallTarget target = fuzz::ReadTarget(input, known);
        Call(*connection, target, input, known);
    }
    return 0;
}
