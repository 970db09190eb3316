// Plugs the tag engine into the server host.
#include "engine/tags/tag_engine_registration.h"

#include <mutex>

#include "common/out_of_memory.h"
#include "engine/counters/ComputedCounters.h"
#include "engine/tags/COPCScanner.h"
#include "host/server_extensions.h"

namespace {

// Hands the server host a factory for scanners and the function for computed counters, and keeps
// the process-wide provider of write-tracking sinks. The provider may be replaced at any time, as
// its access is locked.
std::mutex g_providerLock;  // guards g_provider
WriteTrackingSinkProvider g_provider;

}  // namespace

void RegisterTagEngine(AddressSpaceResolver resolver) {
    SetServerScannerFactory([resolver](IServerScanner** out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Holds the new scanner until it is fully set up; Detach then passes that reference to the
        // caller.
        ComPtr<COPCScanner> scanner;
        HRESULT hr = CreateComObject(scanner);
        if (FAILED(hr)) return NoteIfOutOfMemory(hr);
        scanner->SetAddressSpaceResolver(resolver);
        *out = scanner.Detach();
        return S_OK;
    });
    SetComputedCounterProvider(&ComputedCounters::Compute);
}

void SetWriteTrackingSinkProvider(WriteTrackingSinkProvider provider) {
    std::lock_guard guard(g_providerLock);
    g_provider = std::move(provider);
}

std::unique_ptr<WriteTrackingSink> MakeWriteTrackingSink(IServerModule* module) {
    // The provider is copied under the lock but called outside it, so it may take its time or even
    // set another provider without a deadlock.
    WriteTrackingSinkProvider provider;
    {
        std::lock_guard guard(g_providerLock);
        provider = g_provider;
    }
    return provider ? provider(module) : nullptr;
}
