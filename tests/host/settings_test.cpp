// Server settings: defaults, registry overrides, type rules, the reset rule and the file path.
#include "host/ServerSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace_log.h"
#include "host/DebugWatch.h"
#include "host/product_registry.h"
#include "host/server_globals.h"
#include "platform/win32/codepage.h"
#include "platform/win32/file.h"
#include "tests/support/registry_sandbox.h"

namespace {

// Runs the settings code against a sandboxed registry and checks what each kind of value does to
// it. Tests write a value through RegistrySandbox, call Read or another reader, then compare the
// result, so a change counts only after the next read. Numeric settings go through one table that
// drives a parameterised test and the sample store check. Trace text is collected per test, so the
// messages about a missing key or a corrupt store can be checked too.
struct NumericSetting {
    const char16_t* name;
    // Pointer to member, so one test body can reach a different field of any ServerSettings object
    // with settings.*setting.field.
    DWORD ServerSettings::*field;
    DWORD defaultValue;
};

// clang-format off
const NumericSetting kNumericSettings[] = {
    {u"AlwaysForceUpdate", &ServerSettings::alwaysForceUpdate, 0},
    {u"AlwaysUpdateTimestamp", &ServerSettings::alwaysUpdateTimestamp, 1},
    {u"ShowPropertyNodes", &ServerSettings::showPropertyNodes, 0},
    {u"DormantTime", &ServerSettings::dormantTime, 600000},
    {u"DormantCollectionRate", &ServerSettings::dormantCollectionRate, 10000},
    {u"ScannerStopDelay", &ServerSettings::scannerStopDelay, 15000},
    {u"MaxTags", &ServerSettings::maxTags, 2147483647},
    {u"ScanRate", &ServerSettings::scanRate, 50},
    {u"BackgroundMinIdle", &ServerSettings::backgroundMinIdle, 200},
    {u"BackgroundPoll", &ServerSettings::backgroundPoll, 0},
    {u"BackgroundPollRate", &ServerSettings::backgroundPollRate, 500},
    {u"BackgroundPollDelay", &ServerSettings::backgroundPollDelay, 1000},
    {u"ConversionStrictness", &ServerSettings::conversionStrictness, 5},
    {u"ComponentNumThreads", &ServerSettings::componentNumThreads, 2},
    {u"DAComponentNumThreads", &ServerSettings::daComponentNumThreads, 2},
    {u"AEComponentNumThreads", &ServerSettings::aeComponentNumThreads, 2},
    {u"ChannelMaxTags", &ServerSettings::channelMaxTags, 1000},
    {u"SubscriptionUpdateMethod", &ServerSettings::subscriptionUpdateMethod, 0},
    {u"WriteAutoUpdateCache", &ServerSettings::writeAutoUpdateCache, 1},
    {u"TrackingWrites", &ServerSettings::trackingWrites, 0},
    {u"CreateCounters", &ServerSettings::createCounters, 0},
    {u"ShowCounters", &ServerSettings::showCounters, 0},
    {u"InitialUpdateDelay", &ServerSettings::initialUpdateDelay, 0},
};
// clang-format on

std::string NameOf(const ::testing::TestParamInfo<NumericSetting>& info) {
    // The registry name becomes the test name suffix. Google Test accepts only letters, digits and
    // underscores there and wants each name once, so a new table row needs a name that fits.
    return Utf16ToUtf8(info.param.name);
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this and appends to trace, so TearDown has to unset it before the
        // members are destroyed; otherwise a later trace call would write into a dead vector.
        SetTraceSink([this](std::string_view text) { trace.emplace_back(text); });
    }
    void TearDown() override { SetTraceSink(nullptr); }

    RegistrySandbox sandbox;
    std::vector<std::string> trace;
};

class NumericSettingTest : public SettingsTest,
                           public ::testing::WithParamInterface<NumericSetting> {};

// Walks one field through a sequence in which each step depends on the value left by the one
// before, so the order of the blocks matters.
TEST_P(NumericSettingTest, DefaultsThenTakesTheRegistryDwordAndIgnoresOtherTypes) {
    const NumericSetting& setting = GetParam();
    ServerSettings settings;
    settings.Read();
    EXPECT_EQ(settings.*setting.field, setting.defaultValue);

    // A numeric string is not parsed: "77" leaves the default in place because the type is text.
    RegistrySandbox::SetText(setting.name, u"77");
    settings.Read();
    EXPECT_EQ(settings.*setting.field, setting.defaultValue);

    RegistrySandbox::SetNumber(setting.name, 0);  // 0 is taken as it is (MaxTags, ScanRate, ...)
    settings.Read();
    EXPECT_EQ(settings.*setting.field, 0u);

    // The full unsigned range passes through without clamping, even for settings whose default is
    // small.
    RegistrySandbox::SetNumber(setting.name, 0xFFFFFFFF);
    settings.Read();
    EXPECT_EQ(settings.*setting.field, 0xFFFFFFFFu);

    // Missing or of another type later: the field keeps what it had.
    const BYTE fourBytes[4] = {1, 0, 0, 0};
    // The bytes have the size of a DWORD and would read as 1 in little-endian order. The field
    // staying at 0xFFFFFFFF shows that the type decides, not the length.
    RegistrySandbox::SetRaw(setting.name, REG_BINARY, fourBytes, 4);
    settings.Read();
    EXPECT_EQ(settings.*setting.field, 0xFFFFFFFFu);
    RegistrySandbox::Delete(setting.name);
    settings.Read();
    EXPECT_EQ(settings.*setting.field, 0xFFFFFFFFu);
    // A new object starts from the defaults again, so the kept value lives in the object and not
    // in shared state.
    EXPECT_EQ(ServerSettings().*setting.field, setting.defaultValue);
}

INSTANTIATE_TEST_SUITE_P(EverySetting, NumericSettingTest, ::testing::ValuesIn(kNumericSettings),
                         NameOf);

// These two do not follow the keep-what-you-had rule of the numeric fields: Read sets them to off
// whenever the value is absent or of another type. They are also read through global accessors,
// not through the settings object.
TEST_F(SettingsTest, NamesCaseSensitiveAndDebugWatchFallBackToZeroWhenRemoved) {
    ServerSettings settings;
    RegistrySandbox::SetNumber(u"NamesCaseSensitive", 1);
    // Any non-zero number is meant to enable the watch; 5 stands for one that is not 1.
    RegistrySandbox::SetNumber(u"DebugWatchEnable", 5);
    settings.Read();
    EXPECT_TRUE(host::NamesCaseSensitive());
    EXPECT_TRUE(DebugWatch::Instance().IsEnabled());

    RegistrySandbox::Delete(u"NamesCaseSensitive");
    RegistrySandbox::SetText(u"DebugWatchEnable", u"1");  // wrong type counts as missing
    settings.Read();
    EXPECT_FALSE(host::NamesCaseSensitive());
    EXPECT_FALSE(DebugWatch::Instance().IsEnabled());
}

TEST_F(SettingsTest, DefaultAlarmMessageFormatTakesEitherTextTypeWithItsTerminator) {
    ServerSettings settings;
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"%s %s");
    RegistrySandbox::SetText(u"DefaultAlarmMessageFormat", u"%s: %s");
    settings.Read();
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"%s: %s");
    RegistrySandbox::SetText(u"DefaultAlarmMessageFormat", u"[%s] %s", REG_EXPAND_SZ);
    settings.Read();
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"[%s] %s");

    // Three characters, six bytes, with no closing null. The value is refused as a whole, so the
    // format from the previous step stays instead of becoming "x%s".
    const char16_t unterminated[] = {u'x', u'%', u's'};
    RegistrySandbox::SetRaw(u"DefaultAlarmMessageFormat", REG_SZ, unterminated,
                            sizeof unterminated);
    settings.Read();
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"[%s] %s");
    RegistrySandbox::SetNumber(u"DefaultAlarmMessageFormat", 3);
    settings.Read();
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"[%s] %s");
}

TEST_F(SettingsTest, FileNameFallsBackToQuorlinMdbBesideTheExecutable) {
    WCHAR module[4096];
    // GetModuleFileNameW returns the length without the terminator, which serves as the character
    // count of the string. Cutting after the last slash leaves the directory with its slash.
    const std::u16string executable(module, GetModuleFileNameW(nullptr, module, 4096));
    const std::u16string expected =
        executable.substr(0, executable.find_last_of(u'/') + 1) + u"Quorlin.mdb";
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), expected);

    // ConfigurationFilePath is static and looks the value up at each call, so no Read is needed
    // between the steps.
    RegistrySandbox::SetText(u"FileName", u"/srv/plant/line1.txt", REG_EXPAND_SZ, u"Configuration");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), u"/srv/plant/line1.txt");
    RegistrySandbox::SetNumber(u"FileName", 1, u"Configuration");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), expected);
    // FileName belongs in the subkey, not in the product key itself.
    RegistrySandbox::Delete(u"FileName", u"Configuration");
    RegistrySandbox::SetText(u"FileName", u"/srv/wrong-place.txt");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), expected);
}

TEST_F(SettingsTest, FileNameOf259CharactersIsTakenAnd260IsTreatedAsMissing) {
    // 1 + 254 + 4 = 259 characters, which with the terminator fill 260. One more character no
    // longer fits, and the path is then dropped for the default instead of being cut short.
    const std::u16string path259 = u"/" + std::u16string(254, u'a') + u".txt";
    ASSERT_EQ(path259.size(), 259u);
    RegistrySandbox::SetText(u"FileName", path259, REG_SZ, u"Configuration");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), path259);

    const std::u16string path260 = path259 + u"t";
    RegistrySandbox::SetText(u"FileName", path260, REG_SZ, u"Configuration");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(),
              ServerSettings::DefaultConfigurationFilePath());
}

TEST_F(SettingsTest, MinimumRtuFrameTimeoutIsUnsignedMillisecondsInSeconds) {
    host::ReadMinimumRTUFrameTimeout();
    EXPECT_EQ(host::MinimumRTUFrameTimeout(), 0.0f);
    RegistrySandbox::SetNumber(u"MinimumRTUFrameTimeout", 250);
    host::ReadMinimumRTUFrameTimeout();
    // 250 ms / 1000 = 0.25 s.
    EXPECT_FLOAT_EQ(host::MinimumRTUFrameTimeout(), 0.25f);
    // Read as a signed number this would be -1 and give -0.001 s. The tolerance is needed because
    // floats of this size are 0.5 apart.
    RegistrySandbox::SetNumber(u"MinimumRTUFrameTimeout", 4294967295u);
    host::ReadMinimumRTUFrameTimeout();
    EXPECT_NEAR(host::MinimumRTUFrameTimeout(), 4294967.3f, 1.0f);
    // Removal resets the timeout to 0 at the next read, unlike the numeric fields of
    // ServerSettings.
    RegistrySandbox::Delete(u"MinimumRTUFrameTimeout");
    host::ReadMinimumRTUFrameTimeout();
    EXPECT_EQ(host::MinimumRTUFrameTimeout(), 0.0f);
}

// The caller puts its own default in the variable first and may ignore E_FAIL, since the variable
// is written only on S_OK.
TEST_F(SettingsTest, ReadProductNumberLeavesTheValueWhenMissingOrOfAnotherType) {
    DWORD rate = 50;
    EXPECT_EQ(host::ReadProductNumber(u"DefaultUpdateRate", &rate), E_FAIL);
    EXPECT_EQ(rate, 50u);
    RegistrySandbox::SetText(u"DefaultUpdateRate", u"20");
    EXPECT_EQ(host::ReadProductNumber(u"DefaultUpdateRate", &rate), E_FAIL);
    EXPECT_EQ(rate, 50u);
    RegistrySandbox::SetNumber(u"DefaultUpdateRate", 20);
    EXPECT_EQ(host::ReadProductNumber(u"DefaultUpdateRate", &rate), S_OK);
    EXPECT_EQ(rate, 20u);
}

TEST_F(SettingsTest, AMissingProductKeyLeavesTheDefaultsAndSaysSo) {
    ServerSettings settings;
    // Nothing has been written to the sandbox, so there is no product key. The 9 surviving shows
    // that Read leaves the fields alone rather than assigning defaults.
    settings.maxTags = 9;
    settings.Read();
    EXPECT_EQ(settings.maxTags, 9u);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_NE(trace[0].find(sandbox.Path()), std::string::npos) << trace[0];
    EXPECT_NE(trace[0].find("using the default settings"), std::string::npos) << trace[0];
}

TEST_F(SettingsTest, ACorruptStoreLeavesTheDefaultsAndNamesTheLine) {
    sandbox.WriteFile(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\n"
        "\"MaxTags\"=dword:00000005\n"
        "\"ScanRate\"=dword:zz\n");
    RegistrySandbox::SetNumber(u"NamesCaseSensitive", 1);  // refused: the store is corrupt
    ServerSettings settings;
    settings.Read();
    EXPECT_EQ(settings.maxTags, 2147483647u);
    EXPECT_FALSE(host::NamesCaseSensitive());
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(),
              ServerSettings::DefaultConfigurationFilePath());
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace[0].find(sandbox.Path() + ":5:"), std::string::npos) << trace[0];
}

}  // namespace

namespace {

// The sample store in examples/ shows every setting at its default; it must stay true.
TEST_F(SettingsTest, TheSampleStoreHoldsEverySettingAtItsDefault) {
    sandbox.CopyFrom(QUORLIN_SOURCE_DIR "/examples/registry.reg");
    ServerSettings settings;
    // No default equals 0xFFFFFFFF and Read keeps a field whose value is missing, so a setting
    // left out of the sample shows up as a mismatch. The text format is cleared for the same
    // reason.
    for (const NumericSetting& setting : kNumericSettings) settings.*setting.field = ~0u;
    settings.defaultAlarmMessageFormat.clear();
    settings.Read();
    for (const NumericSetting& setting : kNumericSettings)
        EXPECT_EQ(settings.*setting.field, setting.defaultValue) << Utf16ToUtf8(setting.name);
    EXPECT_EQ(settings.defaultAlarmMessageFormat, u"%s %s");
    EXPECT_EQ(ServerSettings::ConfigurationFilePath(), u"/etc/quorlin/quorlin.txt");
    EXPECT_TRUE(trace.empty());
}

}  // namespace
