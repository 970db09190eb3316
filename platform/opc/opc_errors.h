// Result codes of OPC Data Access 2.05a and OPC Alarms and Events 1.10 (facility ITF).
#pragma once

#include "platform/win32/types.h"

namespace opc {
// Takes the code as an unsigned DWORD because the error values exceed the positive range of the
// signed HRESULT. The cast keeps the bits, so 0xC0040007 becomes negative and tests as FAILED,
// while 0x0004000D stays positive.
constexpr HRESULT Code(DWORD value) {
    return static_cast<HRESULT>(value);
}
}  // namespace opc

// clang-format off
// Data Access.
constexpr HRESULT OPC_E_INVALIDHANDLE     = opc::Code(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE           = opc::Code(0xC0040004);
constexpr HRESULT OPC_E_PUBLIC            = opc::Code(0xC0040005);
constexpr HRESULT OPC_E_BADRIGHTS         = opc::Code(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID     = opc::Code(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID     = opc::Code(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER     = opc::Code(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH       = opc::Code(0xC004000A);
constexpr HRESULT OPC_E_RANGE             = opc::Code(0xC004000B);
constexpr HRESULT OPC_E_DUPLICATENAME     = opc::Code(0xC004000C);
// The leading 0 instead of C makes this a success code, so a caller that tests only FAILED will
// not notice that the rate was revised.
constexpr HRESULT OPC_S_UNSUPPORTEDRATE   = opc::Code(0x0004000D);
constexpr HRESULT OPC_S_CLAMP             = opc::Code(0x0004000E);
constexpr HRESULT OPC_S_INUSE             = opc::Code(0x0004000F);
constexpr HRESULT OPC_E_INVALIDCONFIGFILE = opc::Code(0xC0040010);
constexpr HRESULT OPC_E_NOTFOUND          = opc::Code(0xC0040011);
constexpr HRESULT OPC_E_INVALID_PID       = opc::Code(0xC0040203);

// Alarms and Events. OPC_E_INVALIDBRANCHNAME shares its value with OPC_E_INVALID_PID.
constexpr HRESULT OPC_S_ALREADYACKED         = opc::Code(0x00040200);
constexpr HRESULT OPC_S_INVALIDBUFFERTIME    = opc::Code(0x00040201);
constexpr HRESULT OPC_S_INVALIDMAXSIZE       = opc::Code(0x00040202);
constexpr HRESULT OPC_S_INVALIDKEEPALIVETIME = opc::Code(0x00040203);
// The two names compare equal, so they cannot both be case labels in one switch, and a lookup by
// value cannot tell which was meant.
constexpr HRESULT OPC_E_INVALIDBRANCHNAME    = opc::Code(0xC0040203);
constexpr HRESULT OPC_E_INVALIDTIME          = opc::Code(0xC0040204);
constexpr HRESULT OPC_E_BUSY                 = opc::Code(0xC0040205);
constexpr HRESULT OPC_E_NOINFO               = opc::Code(0xC0040206);
// clang-format on
