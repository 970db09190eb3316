// The alarm definitions of the configuration file, one object per row, as the loader builds them.
#pragma once

#include <array>
#include <string>

#include "platform/com/ComObject.h"

inline constexpr IID IID_IDigitalAlarmDefinition =
    com::GuidOf("6C1E2B40-93A7-4F0C-9D3E-51A0C7E2B411");
inline constexpr IID IID_ILimitAlarmDefinition =
    com::GuidOf("6C1E2B40-93A7-4F0C-9D3E-51A0C7E2B412");

// Marker interfaces: a data item holds its definitions as IUnknown references, and the alarm
// side finds the kind by QueryInterface and then reads the fields of the class below.
struct IDigitalAlarmDefinition : IUnknown {
    static constexpr const IID& iid = IID_IDigitalAlarmDefinition;
    using Base = IUnknown;

  protected:
    ~IDigitalAlarmDefinition() = default;
};
struct ILimitAlarmDefinition : IUnknown {
    static constexpr const IID& iid = IID_ILimitAlarmDefinition;
    using Base = IUnknown;

  protected:
    ~ILimitAlarmDefinition() = default;
};

// Columns 0 to 6 of both alarm tables. Plain data: filled by the loader before the server runs
// and then only read, so no lock.
struct AlarmDefinitionCommon {
    LONG DefinitionId = 0;
    LONG Unused1 = 0;  // read, not used by alarms
    std::u16string Name;
    LONG Unused3 = 0;           // read, not used by alarms
    double UpdatePeriod = 0.0;  // seconds; the internal group asks for period x 1000 ms
    bool NormalMessageEnabled = false;
    std::u16string NormalMessage;
};

// One row of DigitalAlarmDefinitions.
class DigitalAlarmDefinition final
    : public ComObject<DigitalAlarmDefinition, IDigitalAlarmDefinition>,
      public AlarmDefinitionCommon {
  public:
    double PercentDeadband = 0.0;  // no column: digital definitions keep 0
    bool Enabled = false;
    bool AlarmState = false;  // the tag value (as a boolean) that raises the alarm
    std::u16string Message;
    LONG Severity = 0;
    bool AckRequired = false;

    // The definition behind an item's reference; null for another object.
    static ComPtr<DigitalAlarmDefinition> From(IUnknown* unknown);
};

// One limit of a LimitAlarmDefinitions row.
struct LimitSubCondition {
    bool Enabled = false;
    double Limit = 0.0;
    std::u16string Message;
    LONG Severity = 0;
    bool AckRequired = false;
};

enum LimitIndex : int { kLimitLoLo = 0, kLimitLo = 1, kLimitHi = 2, kLimitHiHi = 3 };

// One row of LimitAlarmDefinitions; SubConditions in the order LO_LO, LO, HI, HI_HI.
class LimitAlarmDefinition final : public ComObject<LimitAlarmDefinition, ILimitAlarmDefinition>,
                                   public AlarmDefinitionCommon {
  public:
    double PercentDeadband = 0.0;
    std::array<LimitSubCondition, 4> SubConditions{};

    static ComPtr<LimitAlarmDefinition> From(IUnknown* unknown);
};

inline ComPtr<DigitalAlarmDefinition> DigitalAlarmDefinition::From(IUnknown* unknown) {
    ComPtr<IDigitalAlarmDefinition> marker;
    if (!unknown ||
        FAILED(unknown->QueryInterface(IID_PPV_ARGS(marker.ReleaseAndGetAddressOf())))) {
        return nullptr;
    }
    return static_cast<DigitalAlarmDefinition*>(marker.Get());
}

inline ComPtr<LimitAlarmDefinition> LimitAlarmDefinition::From(IUnknown* unknown) {
    ComPtr<ILimitAlarmDefinition> marker;
    if (!unknown ||
        FAILED(unknown->QueryInterface(IID_PPV_ARGS(marker.ReleaseAndGetAddressOf())))) {
        return nullptr;
    }
    return static_cast<LimitAlarmDefinition*>(marker.Get());
}
