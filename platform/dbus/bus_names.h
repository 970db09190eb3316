// The server's names on the bus: well-known name, paths and interface names.
#pragma once

#include <cstdint>

namespace dbus {

inline constexpr const char* kServerName = "com.brevane.Quorlin";
// The class objects answer here; every object handed out gets a path below kObjectPaths.
inline constexpr const char* kClassObjectsPath = "/com/brevane/Quorlin";
inline constexpr const char* kObjectPaths = "/com/brevane/Quorlin/objects/";
// OPC interfaces keep their names behind this prefix ("com.brevane.Quorlin.IOPCServer").
inline constexpr const char* kInterfacePrefix = "com.brevane.Quorlin.";
inline constexpr const char* kClassObjectsInterface = "com.brevane.Quorlin.ClassObjects";
// Release of the references a peer holds on an object.
inline constexpr const char* kUnknownInterface = "com.brevane.Quorlin.IUnknown";

// Error names of calls that never reached an object.
inline constexpr const char* kErrorUnknownObject = "com.brevane.Quorlin.Error.UnknownObject";
inline constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kErrorNoMemory = "org.freedesktop.DBus.Error.NoMemory";
// Why the bus refused the server's name: another process owns it, or the policy forbids it.
inline constexpr const char* kErrorFileExists = "org.freedesktop.DBus.Error.FileExists";
inline constexpr const char* kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// A proxy-side result: the object came, but not as the interface asked for.
inline constexpr const char* kErrorNoInterface = "com.brevane.Quorlin.Error.NoInterface";

// Bound of a synchronous call from a client.
inline constexpr std::uint64_t kCallTimeoutUs = 30'000'000;

}  // namespace dbus
