// Reaching the server.
#include "tools/quorlin/ServerConnection.h"

#include "common/trace_log.h"
#include "host/ClassObjects.h"
#include "host/server_guids.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/opc/hresult_names.h"
#include "server/server_subsystems.h"

bool NeedsEventServer(const ClientOptions& options) {
    return options.command == Command::kEvents || options.command == Command::kCondition ||
           options.command == Command::kAck || (options.command == Command::kStatus && options.ae);
}

bool NeedsDataAccess(const ClientOptions& options) {
    // events writes through the DA side.
    return !NeedsEventServer(options) ||
           (options.command == Command::kEvents && !options.writes.empty());
}

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection() {
    m_eventServer.Reset();
    m_server.Reset();
    m_classObjects.reset();  // revokes them
    if (m_comInitialized) CoUninitialize();
}

HRESULT ServerConnection::Connect(const ClientOptions& options, std::string* problem) {
    if (options.bus) {
        *problem =
            "the D-Bus transport is not available yet; the server can only be reached "
            "in process (--in-process)";
        return E_NOTIMPL;
    }
    const HRESULT hr = StartInProcess(problem);
    return FAILED(hr) ? hr : CreateObjects(options, problem);
}

HRESULT ServerConnection::StartInProcess(std::string* problem) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        *problem = "COM did not start: error " + DescribeHResult(hr);
        return hr;
    }
    m_comInitialized = true;
    // The server instance in this process writes its trace where the server program would.
    TraceSetFileName("WCEQuorlin.tbl");
    RegisterServerSubsystems();
    m_classObjects = std::make_unique<ClassObjects>();
    if (m_classObjects->RegisterAll() != S_OK || FAILED(hr = CoResumeClassObjects())) {
        *problem = "the server's classes could not be registered in this process";
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT ServerConnection::CreateObjects(const ClientOptions& options, std::string* problem) {
    HRESULT hr = S_OK;
    if (NeedsDataAccess(options)) {
        hr = CoCreateInstance(CLSID_QuorvexDA, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                              reinterpret_cast<void**>(m_server.ReleaseAndGetAddressOf()));
        if (FAILED(hr)) {
            *problem = "no DA server object (CoCreateInstance for IOPCServer): error " +
                       DescribeHResult(hr);
            return hr;
        }
    }
    if (NeedsEventServer(options)) {
        hr = CoCreateInstance(CLSID_QuorvexAE, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCEventServer,
                              reinterpret_cast<void**>(m_eventServer.ReleaseAndGetAddressOf()));
        if (FAILED(hr)) {
            *problem = "no event server (CoCreateInstance for IOPCEventServer): error " +
                       DescribeHResult(hr);
        }
    }
    return hr;
}
