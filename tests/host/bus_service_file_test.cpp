// Where -RegServer writes the bus's service file: the environment, then the registry setting,
// then the user's session-bus folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/bus_service_file.h"
#include "tests/support/registry_sandbox.h"

namespace {

struct DirectoryCase {
    const char* name;
    std::optional<std::string> variable;  // QUORLIN_DBUS_SERVICE_DIR; nullopt: unset
    const char* setting;                  // the DBusServiceDirectory line; "" for none
    const char* expected;                 // with XDG_DATA_HOME=/xdg
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.name;
}

class BusServiceDirectoryTest : public testing::TestWithParam<DirectoryCase> {
  protected:
    void SetUp() override {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data) savedDataHome = data;
        setenv("XDG_DATA_HOME", "/xdg", 1);
    }
    void TearDown() override {
        if (savedDataHome) {
            setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }
    void Store(const std::string& setting) const {
        sandbox.WriteFile(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\n" +
            setting + "\n");
    }
    RegistrySandbox sandbox;
    std::optional<std::string> savedDataHome;
};

TEST_P(BusServiceDirectoryTest, TheFirstOfVariableSettingAndDefaultThatNamesAFolderWins) {
    const DirectoryCase& c = GetParam();
    Store(c.setting);
    if (c.variable) {
        setenv("QUORLIN_DBUS_SERVICE_DIR", c.variable->c_str(), 1);
    } else {
        unsetenv("QUORLIN_DBUS_SERVICE_DIR");
    }
    EXPECT_EQ(BusServiceDirectory(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Order, BusServiceDirectoryTest,
    testing::Values(
        DirectoryCase{"VariableBeforeSetting", "/env", "\"DBusServiceDirectory\"=\"/set\"", "/env"},
        DirectoryCase{"SettingWithoutVariable", std::nullopt, "\"DBusServiceDirectory\"=\"/set\"",
                      "/set"},
        DirectoryCase{"EmptyVariableIsNone", "", "\"DBusServiceDirectory\"=\"/set\"", "/set"},
        DirectoryCase{"DefaultWithoutEither", std::nullopt, "", "/xdg/dbus-1/services"},
        DirectoryCase{"EmptySettingIsNone", std::nullopt, "\"DBusServiceDirectory\"=\"\"",
                      "/xdg/dbus-1/services"},
        DirectoryCase{"SettingOfAnotherTypeIsNone", std::nullopt,
                      "\"DBusServiceDirectory\"=dword:00000001", "/xdg/dbus-1/services"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusServiceDirectoryTest, RegistrationWritesIntoTheSettingsFolderAndRemovesFromIt) {
    const std::string folder = sandbox.Directory() + "/from-setting/services";
    Store("\"DBusServiceDirectory\"=\"" + folder + "\"");
    unsetenv("QUORLIN_DBUS_SERVICE_DIR");
    const std::string file = folder + "/com.brevane.Quorlin.service";
    ASSERT_EQ(RegisterBusService(u"/opt/quorlin/bin/BrevaneQuorlinRun"), S_OK);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(UnregisterBusService(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
