// Plugs the tag engine into the server host.
#include "engine/tags/tag_engine_registration.h"

#include "common/out_of_memory.h"
#include "engine/counters/ComputedCounters.h"
#include "engine/tags/COPCScanner.h"
#include "host/server_extensions.h"

void RegisterTagEngine(AddressSpaceResolver resolver) {
    SetServerScannerFactory([resolver](IServerScanner** out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<COPCScanner> scanner;
        HRESULT hr = CreateComObject(scanner);
        if (FAILED(hr)) return NoteIfOutOfMemory(hr);
        scanner->SetAddressSpaceResolver(resolver);
        *out = scanner.Detach();
        return S_OK;
    });
    SetComputedCounterProvider(&ComputedCounters::Compute);
}
