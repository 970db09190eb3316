// Per-thread apartment bookkeeping and the process-wide count of multithreaded threads.
#include "platform/com/apartment.h"

#include <atomic>

namespace {

// Tracks how often each thread has initialised COM and under which model, and counts the
// multithreaded threads of the whole process. A thread joins that count at its first
// CoInitializeEx and leaves it at the balancing CoUninitialize or when it ends.
std::atomic<int> mtaThreads{0};

// This thread's COM state; a thread that ends still initialised leaves the apartment count.
struct ThreadApartment {
    int initCount = 0;
    DWORD model = COINIT_MULTITHREADED;
    ~ThreadApartment() {
        if (initCount > 0 && model == COINIT_MULTITHREADED) mtaThreads.fetch_sub(1);
    }
};

thread_local ThreadApartment apartment;

DWORD ModelOf(DWORD dwCoInit) {
    // Other flags are dropped, so a repeated call that differs only in those is no change of
    // model.
    return dwCoInit & COINIT_APARTMENTTHREADED;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) return E_INVALIDARG;
    DWORD model = ModelOf(dwCoInit);
    if (apartment.initCount > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        // S_FALSE is still a success and needs its own CoUninitialize; the refusal above adds
        // nothing to balance.
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.initCount = 1;
    if (model == COINIT_MULTITHREADED) mtaThreads.fetch_add(1);
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (apartment.initCount == 0) return;
    if (--apartment.initCount == 0 && apartment.model == COINIT_MULTITHREADED) {
        mtaThreads.fetch_sub(1);
    }
}

namespace com {

bool IsMultithreadedApartmentActive() {
    return mtaThreads.load() > 0;
}

bool IsThreadInitialized() {
    return apartment.initCount > 0;
}

}  // namespace com
