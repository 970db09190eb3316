// The calling thread's last Win32 error, and the errno mapping the Linux-side services use.
#pragma once

#include "platform/win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Maps an errno value to the Win32 error code closest in meaning.
DWORD Win32ErrorFromErrno(int error);
