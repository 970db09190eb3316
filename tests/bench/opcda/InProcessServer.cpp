// The DA server object of a benchmark.
#include "tests/bench/opcda/InProcessServer.h"

#include <cstdio>
#include <fstream>

#include "host/ClassObjects.h"
#include "host/server_guids.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"

InProcessServer::InProcessServer() = default;

InProcessServer::~InProcessServer() {
    // CoUninitialize has to come last, as both releases before it still need COM. It is skipped
    // when Start never got as far as initializing.
    m_server.Reset();
    m_classObjects.reset();
    if (m_comInitialized) CoUninitialize();
}

bool InProcessServer::Start(const std::string& configuration,
                            const std::map<std::u16string, DWORD>& settings) {
    const std::string file = m_registry.Directory() + "/configuration.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path goes into the registry.
    std::ofstream(file, std::ios::binary) << configuration;
    RegistrySandbox::SetText(u"FileName", Utf8ToUtf16(file), REG_SZ, u"Configuration");
    // The settings are stored before the server object is created below, so that they are there
    // when it starts.
    for (const auto& [name, value] : settings) RegistrySandbox::SetNumber(name.c_str(), value);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "CoInitializeEx: 0x%08X\n", static_cast<unsigned>(hr));
        return false;
    }
    // Set at once, so that the destructor balances CoInitializeEx even when a later step fails.
    // S_FALSE also counts as success and needs the same balance.
    m_comInitialized = true;
    RegisterServerSubsystems();
    m_classObjects = std::make_unique<ClassObjects>();
    // The classes must be registered and resumed before CoCreateInstance can find the DA class in
    // this process.
    if (m_classObjects->RegisterAll() != S_OK || FAILED(CoResumeClassObjects())) {
        std::fprintf(stderr, "the server's classes could not be registered\n");
        return false;
    }
    hr = CoCreateInstance(CLSID_QuorvexDA, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                          reinterpret_cast<void**>(m_server.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        std::fprintf(stderr, "CoCreateInstance(DA, IOPCServer): 0x%08X\n",
                     static_cast<unsigned>(hr));
        return false;
    }
    return true;
}
