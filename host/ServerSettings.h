// The settings of one server instance: built-in defaults, overwritten from the registry at start.
#pragma once

#include <string>

#include "platform/win32/types.h"

// Numeric settings are REG_DWORD values of the product key; a value is taken only when it exists
// with that type, otherwise the field keeps its current value. "NamesCaseSensitive" and
// "DebugWatchEnable" are not kept here: they go to host::SetNamesCaseSensitive and DebugWatch,
// and fall back to 0 at each read when missing. Not thread-safe: the owner's lock guards it.
struct ServerSettings {
    DWORD alwaysForceUpdate = 0;
    DWORD alwaysUpdateTimestamp = 1;
    DWORD showPropertyNodes = 0;
    std::u16string defaultAlarmMessageFormat = u"%s %s";
    DWORD dormantTime = 600000;
    DWORD dormantCollectionRate = 10000;
    DWORD scannerStopDelay = 15000;
    DWORD maxTags = 2147483647;
    DWORD scanRate = 50;
    DWORD backgroundMinIdle = 200;
    DWORD backgroundPoll = 0;
    DWORD backgroundPollRate = 500;
    DWORD backgroundPollDelay = 1000;
    DWORD conversionStrictness = 5;
    DWORD componentNumThreads = 2;
    DWORD daComponentNumThreads = 2;
    DWORD aeComponentNumThreads = 2;
    DWORD channelMaxTags = 1000;
    DWORD subscriptionUpdateMethod = 0;
    DWORD writeAutoUpdateCache = 1;
    DWORD trackingWrites = 0;
    DWORD createCounters = 0;
    DWORD showCounters = 0;
    DWORD initialUpdateDelay = 0;

    // Fixed values that no registry value sets.
    static constexpr DWORD kFixedCount = 1000;
    static constexpr double kFixedRatio = 0.7;

    // Reads every value in the fixed order. Never fails: a missing, unreadable or corrupt store,
    // or a missing product key, leaves what is there and is reported on stderr and in the trace.
    void Read();

    // "FileName" of the "Configuration" subkey, else "Quorlin.mdb" beside the executable.
    static std::u16string ConfigurationFilePath();
    // The fallback path: the executable's directory followed by "Quorlin.mdb".
    static std::u16string DefaultConfigurationFilePath();
};
