// The entry-point sequence: announcement, command line, class objects, message loop, shutdown.
#include "host/server_main.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/trace_log.h"
#include "host/ClassObjects.h"
#include "host/ExeModule.h"
#include "host/ServerBus.h"
#include "host/ServerRegistry.h"
#include "host/command_line.h"
#include "host/server_registration.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/class_objects.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/clock.h"
#include "platform/win32/file.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/thread.h"

namespace host {

// Takes the process from its command line to its exit code. The usage is answered before anything
// starts, and the registration switches return before the start hook. A server run goes through
// the hook, class objects, monitor, resumption and bus, then stays in the message loop; afterwards
// bus, monitor, class objects and hook are ended in the reverse order.
std::u16string ModulePath() {
    WCHAR path[4096] = {};
    // A result equal to the buffer size means the path was cut off; an empty string is returned
    // then, not a wrong path.
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    return std::u16string(path, length < 4096 ? length : 0);
}

}  // namespace host

namespace {

void AnnounceStart() {
    static std::atomic<bool> announced{false};
    // The exchange lets only the first call in a process announce, even when the entry point is
    // run repeatedly.
    if (announced.exchange(true)) return;
    TraceSetFileName("WCEQuorlin.tbl");
    char buffer[80] = {};
    std::snprintf(buffer, sizeof buffer, "OPC Start");
    // 9 is the length of "OPC Start" without its terminator.
    TraceMessage(std::string_view(buffer, 9));
}

// One line on standard error for a run that could not go on: what failed, and why.
void ReportFailure(const char* what, HRESULT hr) {
    std::fprintf(stderr, "BrevaneQuorlinRun: %s: %s\n", what, DescribeHResult(hr).c_str());
}

HRESULT Failed(const char* what, HRESULT hr) {
    ReportFailure(what, hr);
    return hr;
}

// Runs the registered class objects until the idle rule posts the quit message.
HRESULT RunServer(ExeModule& module) {
    ClassObjects objects;
    module.SetDelayedShutdown(true);
    if (objects.RegisterAll() == S_FALSE) {
        // The program ends without a loop and, as documented, with the revocation's result.
        ReportFailure("no class object could be registered, so the server does not run",
                      objects.FirstFailure());
        module.SetDelayedShutdown(false);
        return objects.RevokeAll();
    }
    if (!module.StartMonitor()) {
        objects.RevokeAll();
        return Failed("the shutdown monitor could not be started", E_FAIL);
    }
    HRESULT hr = CoResumeClassObjects();
    if (FAILED(hr)) {
        module.StopMonitor(2 * module.ShutdownTimeout());
        objects.RevokeAll();
        return Failed("the class objects could not be resumed", hr);
    }
    auto bus = std::make_unique<ServerBus>();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    bus.reset();                   // clients in other processes are gone with it
    module.StopMonitor(INFINITE);  // it has posted the quit message and is ending
    hr = objects.RevokeAll();
    if (FAILED(hr)) ReportFailure("the class objects could not be revoked", hr);
    Sleep(module.PauseAfterLoop());
    return hr;
}

}  // namespace

int QuorlinRunMain(LPCWSTR commandLine) {
    const CommandLineAction action = ParseCommandLine(commandLine);
    if (action == CommandLineAction::kHelp) {  // answered before anything starts
        std::fputs(kCommandLineUsage, stdout);
        return 0;
    }
    AnnounceStart();
    ExeModule& module = ExeModule::Instance();
    if (module.InitFailed()) {
        ReportFailure("COM could not be initialised for the process", module.InitResult());
        return -1;
    }
    module.SetMainThread(GetCurrentThreadId());
    switch (action) {
        case CommandLineAction::kRegServer:
            return RegisterServer(host::ModulePath());
        case CommandLineAction::kUnregServer:
            return UnregisterServer(host::ModulePath());
        case CommandLineAction::kRunServer:
        case CommandLineAction::kHelp:
            break;
    }
    HRESULT hr = ServerRegistry::Instance().StartHook(false);
    if (FAILED(hr)) return Failed("the server registry did not start", hr);
    SetLockServerHandler([](BOOL lock) {
        if (lock)
            ExeModule::Instance().Lock();
        else
            ExeModule::Instance().Unlock();
    });
    hr = RunServer(module);
    ServerRegistry::Instance().EndHook();
    return hr;
}
