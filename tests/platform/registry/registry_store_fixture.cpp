// The per-test store file.
#include "registry_store_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives a test its own store file by making a temporary directory and pointing QUORLIN_REGISTRY at
// a path inside it, which TearDown undoes. SetUp does not create the file itself; that is left to
// registry calls or WriteStoreFile. The other helpers read the raw file or wrap registry calls for
// strings, and ReloadFromFile moves both storePath_ and the variable to a copy, so later raw reads
// and writes use that copy.
void RegistryStoreTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlin-reg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    storePath_ = directory_ + "/registry.reg";
    setenv("QUORLIN_REGISTRY", storePath_.c_str(), 1);
}

void RegistryStoreTest::TearDown() {
    // remove_all needs write and search rights on the directory, which a test may have taken away.
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    unsetenv("QUORLIN_REGISTRY");
}

std::string RegistryStoreTest::ReadStoreFile() const {
    std::ifstream in(storePath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void RegistryStoreTest::WriteStoreFile(const std::string& text) const {
    std::ofstream(storePath_, std::ios::binary | std::ios::trunc) << text;
}

void RegistryStoreTest::ReloadFromFile() {
    // The counter gives a new name per reload, since copy_file fails on an existing target.
    std::string copy = directory_ + "/reload" + std::to_string(++reloads_) + ".reg";
    std::filesystem::copy_file(storePath_, copy);
    storePath_ = copy;
    setenv("QUORLIN_REGISTRY", storePath_.c_str(), 1);
}

HKEY RegistryStoreTest::CreateTestKey(const std::u16string& below) {
    std::u16string path = u"SOFTWARE\\Test";
    if (!below.empty()) path += u"\\" + below;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

LONG RegistryStoreTest::SetString(HKEY key, const char16_t* name, const std::u16string& text,
                                  DWORD type) {
    // The size is in bytes and includes the terminator: "mine" gives (4 + 1) * 2 = 10.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

std::u16string RegistryStoreTest::QueryString(HKEY key, const char16_t* name, LONG* error) {
    char16_t buffer[512] = {};
    // Holds back the last of the 512 units, so the zeroed buffer stays terminated even when the
    // stored data has no terminator.
    DWORD size = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    LONG result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (error != nullptr) *error = result;
    return result == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string();
}
