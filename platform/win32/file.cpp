// Files over POSIX descriptors.
#include "platform/win32/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace {

// Maps Win32 file calls onto POSIX descriptors. CreateFileW opens a descriptor and wraps it in a
// FileObject, whose handle carries the first reference; the descriptor is closed when the last
// reference is released. ReadFile and WriteFile go through the virtual methods of KernelObject and
// so serve other kinds of object too, while size, seek and flush need a real FileObject and get it
// through AsFile. Failures leave their reason in the thread's last error, mostly translated from
// errno.
class FileObject final : public KernelObject {
public:
    explicit FileObject(int fd) : m_fd(fd) {}
    ~FileObject() override { ::close(m_fd); }

    BOOL Read(void* buffer, DWORD size, DWORD* done) override {
        return Finish(::read(m_fd, buffer, size), done);
    }
    BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
        return Finish(::write(m_fd, buffer, size), done);
    }
    int Descriptor() const { return m_fd; }

private:
    // Turns a POSIX result into the Win32 pair of BOOL and count. A short count is a success, and
    // so is 0 from a read at the end of the file: callers detect the end by TRUE with *done == 0.
    static BOOL Finish(ssize_t result, DWORD* done) {
        if (result < 0) {
            if (done) *done = 0;
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
        }
        if (done) *done = static_cast<DWORD>(result);
        return TRUE;
    }
    const int m_fd;
};

// Null both for an invalid handle and for an object of another kind, so callers report
// ERROR_INVALID_HANDLE for either.
FileObject* AsFile(HANDLE handle) { return dynamic_cast<FileObject*>(ObjectFromHandle(handle)); }

int OpenFlags(DWORD access, DWORD disposition) {
    int flags = O_CLOEXEC;
    const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    // Access without either flag opens for reading, as POSIX has no mode without access.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: return flags | O_CREAT | O_EXCL;
        case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
        case OPEN_ALWAYS: return flags | O_CREAT;
        case TRUNCATE_EXISTING: return flags | O_TRUNC;
        // OPEN_EXISTING needs no extra flag: open fails by itself when the file is missing.
        default: return flags;
    }
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    if (!path || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = Utf16ToUtf8(path);
    // The process umask narrows 0666 for a newly created file.
    const int fd = ::open(name.c_str(), OpenFlags(access, disposition), 0666);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    // Linux lets a directory be opened for reading, so it is turned away here with the error
    // Windows gives.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Until the object exists nothing else owns fd, so the failure path below has to close it.
    auto* file = new (std::nothrow) FileObject(fd);
    if (!file) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // Clears an error left by an earlier call, so the last error after a successful open is
    // ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    return MakeHandle(file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* bytesRead, void*) {
    KernelObject* object = ObjectFromHandle(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Read(buffer, size, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* bytesWritten, void*) {
    KernelObject* object = ObjectFromHandle(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Write(buffer, size, bytesWritten);
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    FileObject* file = AsFile(handle);
    struct stat info {};
    // The null test comes first, so Descriptor() is reached only with a real file; the next line
    // uses the same test to pick the error.
    if (!file || ::fstat(file->Descriptor(), &info) != 0) {
        SetLastError(file ? Win32ErrorFromErrno(errno) : ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<ULONGLONG>(info.st_size);
    // The size is split into halves: 0x100000005 gives 1 here and returns 5.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
    FileObject* file = AsFile(handle);
    if (!file || method > FILE_END) {
        SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // With a high half, the low half must be taken as unsigned, or its sign extension would
    // overwrite the high bits. Without one, distance keeps its sign, so -10 with FILE_CURRENT
    // moves back ten bytes.
    off_t offset = distanceHigh ? (static_cast<off_t>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                                : distance;
    // Indexed by FILE_BEGIN, FILE_CURRENT and FILE_END (0 to 2); the check of method above keeps
    // the index in range.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t result = ::lseek(file->Descriptor(), offset, kWhence[method]);
    if (result < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(result >> 32);
    return static_cast<DWORD>(result);
}

BOOL FlushFileBuffers(HANDLE handle) {
    FileObject* file = AsFile(handle);
    if (!file || ::fsync(file->Descriptor()) != 0) {
        SetLastError(file ? Win32ErrorFromErrno(errno) : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat info {};
    if (!path || ::stat(Utf16ToUtf8(path).c_str(), &info) != 0) {
        SetLastError(path ? Win32ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path || ::unlink(Utf16ToUtf8(path).c_str()) != 0) {
        SetLastError(path ? Win32ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[4096];
    // readlink adds no terminator, so the returned length marks the end of the path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return 0;
    }
    const std::u16string wide = Utf8ToUtf16(std::string_view(path, static_cast<size_t>(length)));
    // Equality is too small as well, because the terminator needs a place: a path of 10 units
    // requires a size of 11.
    if (wide.size() >= size) {
        // Win32 truncates and terminates.
        std::copy_n(wide.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    // The count leaves out the terminator, so success always returns less than size and truncation
    // returns size itself.
    return static_cast<DWORD>(wide.size());
}
