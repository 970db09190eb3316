// Threads as waitable kernel objects, with Win32-style numeric thread ids.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD STILL_ACTIVE = 259;

// The returned handle is signalled when the thread ends; the thread runs detached, so closing the
// handle does not stop or join it.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
