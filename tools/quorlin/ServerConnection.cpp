// Reaching the server.
#include "tools/quorlin/ServerConnection.h"

#include <cstdlib>

#include "common/trace_log.h"
#include "host/ClassObjects.h"
#include "host/server_guids.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/dbus/create_instance.h"
#include "platform/opc/hresult_names.h"
#include "server/server_subsystems.h"

// Works out which server objects a command needs and creates them. Connect goes straight to
// CreateObjects when BusAddress names a bus; otherwise StartInProcess must first start COM and
// register the classes in this process. The destructor undoes these steps in reverse order.
bool NeedsEventServer(const ClientOptions& options) {
    return options.command == Command::kEvents || options.command == Command::kCondition ||
           options.command == Command::kAck || (options.command == Command::kStatus && options.ae);
}

// At least one of the two servers is needed for any command: status takes DA, status with ae the
// event server, events with writes both.
bool NeedsDataAccess(const ClientOptions& options) {
    // events writes through the DA side.
    return !NeedsEventServer(options) ||
           (options.command == Command::kEvents && !options.writes.empty());
}

// --bus, else $QUORLIN_BUS, else the session bus; none with --in-process.
std::optional<std::string> BusAddress(const ClientOptions& options) {
    // A given bus wins even when inProcess is set too.
    if (options.bus) return options.bus;
    if (options.inProcess) return std::nullopt;
    const char* variable = std::getenv("QUORLIN_BUS");
    // A variable that is set but empty counts as unset.
    return variable && *variable ? std::string(variable) : std::string("session");
}

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection() {
    // Members are destroyed after this body, which would be after CoUninitialize, so they are
    // reset by hand.
    m_eventServer.Reset();
    m_server.Reset();
    m_classObjects.reset();  // revokes them
    if (m_comInitialized) CoUninitialize();
}

HRESULT ServerConnection::Connect(const ClientOptions& options, std::string* problem) {
    return Connect(BusAddress(options), {NeedsDataAccess(options), NeedsEventServer(options)},
                   problem);
}

HRESULT ServerConnection::Connect(const std::optional<std::string>& bus, ServerObjects objects,
                                  std::string* problem) {
    if (bus) return CreateObjects(objects, CLSCTX_LOCAL_SERVER, *bus, problem);
    const HRESULT hr = StartInProcess(problem);
    return FAILED(hr) ? hr : CreateObjects(objects, CLSCTX_INPROC_SERVER, "", problem);
}

HRESULT ServerConnection::StartInProcess(std::string* problem) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        *problem = "COM did not start: error " + DescribeHResult(hr);
        return hr;
    }
    // Set before the registration, so that COM is left again even if that fails.
    m_comInitialized = true;
    // The server instance in this process writes its trace where the server program would.
    TraceSetFileName("WCEQuorlin.tbl");
    RegisterServerSubsystems();
    m_classObjects = std::make_unique<ClassObjects>();
    if (m_classObjects->RegisterAll() != S_OK || FAILED(hr = CoResumeClassObjects())) {
        *problem = "the server's classes could not be registered in this process";
        // When RegisterAll fails, hr still holds the success of CoInitializeEx, so E_FAIL stands
        // in; a failed resume returns its own code.
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT ServerConnection::CreateObjects(ServerObjects objects, DWORD context,
                                        const std::string& bus, std::string* problem) {
    HRESULT hr = S_OK;
    std::string why;
    auto because = [&why] { return why.empty() ? std::string() : ": " + why; };
    if (objects.dataAccess) {
        hr = dbus::CoCreateInstanceEx(CLSID_QuorvexDA, context, bus, IID_IOPCServer,
                                      reinterpret_cast<void**>(m_server.ReleaseAndGetAddressOf()),
                                      &why);
        if (FAILED(hr)) {
            *problem = "no DA server object (CoCreateInstance for IOPCServer): error " +
                       DescribeHResult(hr) + because();
            return hr;
        }
    }
    if (objects.eventServer) {
        hr = dbus::CoCreateInstanceEx(
            CLSID_QuorvexAE, context, bus, IID_IOPCEventServer,
            reinterpret_cast<void**>(m_eventServer.ReleaseAndGetAddressOf()), &why);
        if (FAILED(hr)) {
            *problem = "no event server (CoCreateInstance for IOPCEventServer): error " +
                       DescribeHResult(hr) + because();
        }
    }
    return hr;
}
