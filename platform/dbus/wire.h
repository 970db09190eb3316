// Values on the wire: texts as UTF-8, FILETIME as `t`, GUIDs as braced text, VARIANTs as
// (VARTYPE, variant) so that the exact type crosses, arrays included.
#pragma once

#include <sdbus-c++/Message.h>

#include <string>

#include "platform/com/guid.h"
#include "platform/oleaut/variant.h"

namespace dbus {

// Malformed input from a peer: the call is answered with an InvalidArgs error.
[[noreturn]] void ThrowInvalidArgs(const std::string& why);

void PutText(sdbus::Message& message, const WCHAR* text);  // null as ""
std::u16string GetText(sdbus::Message& message);
// A text for an out-parameter, from the task allocator; throws std::bad_alloc when out of memory.
LPWSTR GetTaskText(sdbus::Message& message);

void PutFileTime(sdbus::Message& message, const FILETIME& time);
FILETIME GetFileTime(sdbus::Message& message);

void PutGuid(sdbus::Message& message, REFGUID guid);
GUID GetGuid(sdbus::Message& message);

// The D-Bus signature of a VARIANT on the wire.
inline constexpr const char* kVariantSignature = "(qv)";
// Scalars of the numeric types, VT_BSTR, VT_BOOL, VT_EMPTY, VT_NULL, and one-dimensional arrays
// (with their lower bound) of the scalar types and of VT_VARIANT; any other type throws as
// invalid arguments.
void PutVariant(sdbus::Message& message, const VARIANT& value);
// value must be cleared or initialised; an unknown type or a mismatched content throws and
// leaves value empty.
void GetVariant(sdbus::Message& message, VARIANT* value);

// True at the end of the array (or struct) being read.
bool AtContainerEnd(const sdbus::Message& message);

}  // namespace dbus
