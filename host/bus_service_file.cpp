// Writing and removing the service file.
#include "host/bus_service_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/product_registry.h"
#include "platform/dbus/bus_names.h"
#include "platform/win32/codepage.h"

namespace {

// Writes and deletes the text file that tells the session bus which executable to start for the
// server's bus name. Registering and unregistering work out the path by the same lookup, so
// removal finds the earlier file only while the environment variables still lead to the same
// folder.
std::filesystem::path ServiceFile() {
    return std::filesystem::path(BusServiceDirectory()) /
           (std::string(dbus::kServerName) + ".service");
}

// The bus splits Exec like a shell; a path with blanks is quoted.
std::string ExecLine(const std::string& path) {
    return path.find_first_of(" \t\"'\\") == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

std::string BusServiceDirectory() {
    if (const char* dir = std::getenv("QUORLIN_DBUS_SERVICE_DIR"); dir && *dir) return dir;
    if (std::u16string setting;
        SUCCEEDED(host::ReadProductText(kBusServiceDirectorySetting, &setting)) &&
        !setting.empty()) {
        return Utf16ToUtf8(setting);
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::string(data) + "/dbus-1/services";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/dbus-1/services";
}

HRESULT RegisterBusService(const std::u16string& modulePath) {
    std::error_code error;
    std::filesystem::create_directories(BusServiceDirectory(), error);
    const std::filesystem::path file = ServiceFile();
    // Written beside the target and then renamed over it, so a bus reading the folder finds the
    // old file or the complete new one.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[D-BUS Service]\nName=" << dbus::kServerName
            << "\nExec=" << ExecLine(Utf16ToUtf8(modulePath)) << "\n";
        // The flush also fails when the file could not be opened or an earlier write failed, so
        // this one check covers all three.
        if (!out.flush()) return E_ACCESSDENIED;
    }
    std::filesystem::rename(temporary, file, error);
    return error ? E_ACCESSDENIED : S_OK;
}

HRESULT UnregisterBusService() {
    std::error_code error;
    std::filesystem::remove(ServiceFile(), error);
    return error ? E_ACCESSDENIED : S_OK;
}
