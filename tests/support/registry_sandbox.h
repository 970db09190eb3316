// A private registry store per test: QUORLIN_REGISTRY points into a fresh temporary directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"

// Gives a test its own registry file by pointing environment variables at a new temporary
// directory, and removes both when it goes out of scope. The variables belong to the whole
// process, so sandboxes must not overlap in time. Tests fill the store in two ways: by writing the
// file's text directly, or through the static helpers, which open the product key, change one
// value and close the key again.
class RegistrySandbox {
  public:
    RegistrySandbox() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorlin-host-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a
        // temporary's c_str().
        directory_ = mkdtemp(pattern.data());
        path_ = directory_ + "/registry.reg";
        setenv("QUORLIN_REGISTRY", path_.c_str(), 1);
        // Registration also writes the bus's service file: keep it out of the user's folder.
        setenv("QUORLIN_DBUS_SERVICE_DIR", (directory_ + "/dbus-services").c_str(), 1);
        // The entry point's trace goes to one directory for the whole test process.
        const auto trace = std::filesystem::temp_directory_path() / "quorlin-host-tests-trace";
        // The final 0 keeps a value that is already set, and the destructor leaves this variable
        // alone, so the directory stays the same from one sandbox to the next.
        setenv("QUORLIN_TRACE_DIR", trace.c_str(), 0);
    }
    ~RegistrySandbox() {
        unsetenv("QUORLIN_REGISTRY");
        unsetenv("QUORLIN_DBUS_SERVICE_DIR");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(directory_, ignored);
    }
    // A copy's destructor would delete the directory while the other object still uses it.
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Directory() const { return directory_; }
    void WriteFile(const std::string& text) const { std::ofstream(path_) << text; }
    void CopyFrom(const std::string& file) const {
        std::filesystem::copy_file(file, path_, std::filesystem::copy_options::overwrite_existing);
    }

    // HKLM\SOFTWARE\Brevane\Quorlin DA and Quorlin AE, or a subkey of it.
    static HKEY ProductKey(const std::u16string& below = u"") {
        std::u16string path = u"SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE";
        if (!below.empty()) path += u"\\" + below;
        HKEY key = nullptr;
        // Opens the key, or creates it when missing. The caller owns the returned handle and must
        // close it.
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        return key;
    }
    static void SetNumber(const char16_t* name, DWORD value, const std::u16string& below = u"") {
        HKEY key = ProductKey(below);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    static void SetText(const char16_t* name, const std::u16string& text, DWORD type = REG_SZ,
                        const std::u16string& below = u"") {
        HKEY key = ProductKey(below);
        // The size is in bytes and includes the terminating null: "ab" gives (2 + 1) * 2 = 6.
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    static void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD size,
                       const std::u16string& below = u"") {
        HKEY key = ProductKey(below);
        // Type and size are stored as given, so a test can write a value whose size does not fit
        // its type.
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    static void Delete(const char16_t* name, const std::u16string& below = u"") {
        HKEY key = ProductKey(below);
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }

  private:
    std::string directory_;
    std::string path_;
};
