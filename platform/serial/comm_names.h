// How the device's port names ("COM1:") become Linux device paths.
#pragma once

#include <string>
#include <string_view>

// Registry key whose values map port names to paths: value "COM1:", data "/dev/ttyUSB0".
inline constexpr char16_t kSerialPortsKey[] =
    u"SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\SerialPorts";

// "COMn:" (n 1 to 255, any case of "COM", the ":" optional) is looked up under kSerialPortsKey
// of HKEY_LOCAL_MACHINE; without a usable entry it maps to /dev/ttyS(n-1). Any other name is a
// path with a trailing ":" removed. An empty result means the name names nothing.
std::string SerialDevicePath(std::u16string_view name);
