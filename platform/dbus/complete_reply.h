// Replies that carry their method's whole declared signature.
#pragma once

#include <sdbus-c++/Message.h>

#include <string_view>

namespace dbus {

// sd-bus sends no reply whose signature differs from the one its method declared, and a stub
// writes only the HRESULT when the call failed. So a reply whose writer stopped after a prefix of
// declared gets empty values for the rest: zeros, "" texts, "/" paths, empty arrays, variants of
// one zero byte (VT_EMPTY in a VARIANT's struct). Any other reply stays as it is.
void CompleteReply(sdbus::MethodReply& reply, std::string_view declared);

}  // namespace dbus
