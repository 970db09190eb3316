// CoInitializeEx / CoUninitialize bookkeeping: which threads have entered which apartment model.
#pragma once

#include "platform/win32/types.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// First call on a thread: S_OK; further calls with the same model: S_FALSE (each needs its
// CoUninitialize); another model: RPC_E_CHANGED_MODE. pvReserved must be null (E_INVALIDARG).
// Differs from Windows: there is no marshalling, so an apartment-threaded thread is only
// bookkeeping; calls between threads are always direct, as in the multithreaded apartment.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
// Balances one successful CoInitializeEx of this thread; an unbalanced call does nothing.
void CoUninitialize();

namespace com {
// True while some thread of the process is in the multithreaded apartment (which Windows lets
// every other thread use implicitly).
bool IsMultithreadedApartmentActive();
// True when the calling thread has initialised COM in any model.
bool IsThreadInitialized();
}  // namespace com
