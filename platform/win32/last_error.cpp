// Thread-local last error and errno mapping.
#include "platform/win32/last_error.h"

#include <cerrno>

namespace {
// Keeps one error code per thread, so a failure in one thread cannot overwrite what another is
// about to read, and translates errno values into such codes.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

// Several errno values share a code, so the mapping cannot be reversed: EACCES and EPERM both give
// ERROR_ACCESS_DENIED. Values not listed become ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG: return ERROR_INVALID_NAME;
        case EIO: return ERROR_IO_DEVICE;
        case ENXIO:
        case ENODEV: return ERROR_NOT_READY;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        default: return ERROR_GEN_FAILURE;
    }
}
