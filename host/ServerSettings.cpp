// Reading the server settings from the product key.
#include "host/ServerSettings.h"

#include <cstdio>
#include <string>

#include "common/trace_log.h"
#include "host/DebugWatch.h"
#include "host/product_registry.h"
#include "host/server_globals.h"
#include "host/server_identity.h"
#include "platform/win32/codepage.h"
#include "platform/win32/file.h"

namespace {

// Says once per read why the defaults are in use, so an operator sees a broken store.
void ReportDefaultsInUse(LONG error) {
    std::string why = registry::StoreProblem();
    // An empty text means that the store itself reported no problem, so the message names the
    // product key and the error code of the failed open instead.
    if (why.empty()) {
        why = registry::StorePath() + ": no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\" +
              Utf16ToUtf8(kProductDisplayName) + " (error " + std::to_string(error) + ")";
    }
    const std::string text = "settings: " + why + "; using the default settings";
    std::fprintf(stderr, "%s\n", text.c_str());
    TraceMessage(text);
}

}  // namespace

void ServerSettings::Read() {
    HKEY key = nullptr;
    const LONG opened = host::OpenProductKey(&key);
    if (opened != ERROR_SUCCESS) {
        ReportDefaultsInUse(opened);
        // Both switches live outside this object and would otherwise keep the values of an earlier
        // read, while the fields here simply stay as they are.
        host::SetNamesCaseSensitive(0);
        DebugWatch::Instance().SetEnabled(0);
        return;
    }
    // A missing value leaves the field alone: without "ScanRate" the field stays at 50, with a
    // REG_DWORD of 100 it becomes 100.
    auto number = [key](LPCWSTR name, DWORD& field) { host::ReadProductNumber(key, name, &field); };
    // These two start from 0 at every read, so a removed value switches them off.
    DWORD namesCaseSensitive = 0;
    DWORD debugWatchEnable = 0;

    // Numbers are stored as read, with no range check here: a ComponentNumThreads of 0 arrives as
    // 0.
    number(u"AlwaysForceUpdate", alwaysForceUpdate);
    number(u"AlwaysUpdateTimestamp", alwaysUpdateTimestamp);
    number(u"ShowPropertyNodes", showPropertyNodes);
    host::ReadProductText(key, u"DefaultAlarmMessageFormat", &defaultAlarmMessageFormat);
    number(u"DormantTime", dormantTime);
    number(u"DormantCollectionRate", dormantCollectionRate);
    number(u"ScannerStopDelay", scannerStopDelay);
    number(u"MaxTags", maxTags);
    number(u"ScanRate", scanRate);
    number(u"BackgroundMinIdle", backgroundMinIdle);
    number(u"BackgroundPoll", backgroundPoll);
    number(u"BackgroundPollRate", backgroundPollRate);
    number(u"BackgroundPollDelay", backgroundPollDelay);
    number(u"NamesCaseSensitive", namesCaseSensitive);
    number(u"ConversionStrictness", conversionStrictness);
    number(u"ComponentNumThreads", componentNumThreads);
    number(u"DAComponentNumThreads", daComponentNumThreads);
    number(u"AEComponentNumThreads", aeComponentNumThreads);
    number(u"ChannelMaxTags", channelMaxTags);
    number(u"SubscriptionUpdateMethod", subscriptionUpdateMethod);
    number(u"DebugWatchEnable", debugWatchEnable);
    number(u"WriteAutoUpdateCache", writeAutoUpdateCache);
    number(u"TrackingWrites", trackingWrites);
    number(u"CreateCounters", createCounters);
    number(u"ShowCounters", showCounters);
    number(u"InitialUpdateDelay", initialUpdateDelay);
    RegCloseKey(key);

    // Set once, after all reading is done, so a switch that stays on does not pass through 0
    // during a new read.
    host::SetNamesCaseSensitive(namesCaseSensitive);
    DebugWatch::Instance().SetEnabled(debugWatchEnable);
}

std::u16string ServerSettings::ConfigurationFilePath() {
    std::u16string path;
    // A successful read wins without a check that the file exists. Nothing is cached, so each call
    // reads the value anew.
    if (SUCCEEDED(host::ReadConfigurationText(u"FileName", &path))) return path;
    return DefaultConfigurationFilePath();
}

std::u16string ServerSettings::DefaultConfigurationFilePath() {
    WCHAR module[4096] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, 4096);
    // A return of 0 means failure and 4096 a truncated path; both give an empty path, and the
    // result is then the bare file name, relative to the current directory.
    std::u16string path(module, length < 4096 ? length : 0);
    // The directory up to and including the last separator; on Linux that is "/", where the
    // device's file system uses "\".
    const size_t slash = path.find_last_of(u"/\\");
    // For "/opt/q/bin/server" the last separator is at index 10, so 11 characters stay:
    // "/opt/q/bin/".
    path.resize(slash == std::u16string::npos ? 0 : slash + 1);
    return path + kProductShortName + u".mdb";
}
