// The per-test registry store of the admin tests.
#include "admin_store_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/config_selection.h"

// Gives each test its own temporary directory with a store path in it, published through
// QUORLIN_REGISTRY, and takes both away afterwards. SetUp only names the store: the file exists
// once WriteConfiguration or the code under test creates it. Tests then look at the result either
// as raw bytes or through the registry calls.
void AdminStoreTest::SetUp() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorlin-admin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the X's in place, so pattern now holds the real directory name.
    directory_ = pattern;
    storePath_ = directory_ + "/registry.reg";
    setenv("QUORLIN_REGISTRY", storePath_.c_str(), 1);
}

void AdminStoreTest::TearDown() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(directory_, ignored);
    unsetenv("QUORLIN_REGISTRY");
}

// Replaces the whole file. The values go in unescaped, so callers write complete .reg lines; ""
// leaves the key present but empty.
void AdminStoreTest::WriteConfiguration(const std::string& values) const {
    std::ofstream(storePath_, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\Configuration]\n"
        << values;
}

std::string AdminStoreTest::ReadStoreFile() const {
    std::ifstream in(storePath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Type is written only when a text is returned. An empty text is a result of its own, distinct
// from nullopt.
std::optional<std::u16string> AdminStoreTest::Value(const char16_t* name, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD size = 0, valueType = 0;
    std::optional<std::u16string> text;
    if (RegQueryValueExW(key, name, nullptr, &valueType, nullptr, &size) == ERROR_SUCCESS &&
        (valueType == REG_SZ || valueType == REG_EXPAND_SZ)) {
        // The first query gave the size in bytes, two for each char16_t. A stored "ab" with its
        // terminator is 6 bytes, so 3 units, and the final zero is dropped below.
        std::u16string buffer(size / 2, u'\0');
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size);
        if (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
        text = buffer;
        if (type != nullptr) *type = valueType;
    }
    RegCloseKey(key);
    return text;
}
