// BSTR allocation: [32-bit byte length][characters][zero character], from the task allocator.
#include "platform/oleaut/bstr.h"

#include <cstring>

#include "platform/com/task_allocator.h"

namespace {

constexpr size_t kPrefix = sizeof(DWORD);
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BYTE* BlockOf(BSTR b) {
    return reinterpret_cast<BYTE*>(b) - kPrefix;
}

// A new BSTR of `bytes` bytes copied from data (zero-filled when data is null).
BSTR AllocBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    // Two zero bytes end the text; a third keeps an odd length terminated on a character.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + 3));
    if (!block) return nullptr;
    DWORD length = bytes;
    std::memcpy(block, &length, kPrefix);
    if (data) {
        std::memcpy(block + kPrefix, data, bytes);
    } else {
        std::memset(block + kPrefix, 0, bytes);
    }
    std::memset(block + kPrefix + bytes, 0, 3);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

UINT LengthOf(const OLECHAR* psz) {
    UINT n = 0;
    while (psz[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, LengthOf(psz));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return AllocBytes(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return AllocBytes(psz, len);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    return SysReAllocStringLen(pbstr, psz, psz ? LengthOf(psz) : 0);
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // Copy first: psz may point into the old text.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) CoTaskMemFree(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD length;
    std::memcpy(&length, BlockOf(bstr), kPrefix);
    return length;
}

UINT SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
