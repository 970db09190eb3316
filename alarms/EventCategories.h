// The event categories, their attributes and the registered conditions of the event server: fixed
// tables, in the order the server creates them.
#pragma once

#include <string_view>
#include <vector>

#include "platform/oleaut/variant.h"

// clang-format off
inline constexpr DWORD kCategoryAlarmActive           = 0xEC000102;
inline constexpr DWORD kCategoryLimit                 = 0xEC000100;
inline constexpr DWORD kCategoryDigital               = 0xEC000101;
inline constexpr DWORD kCategoryOperatorProcessChange = 0xEC000008;
inline constexpr DWORD kCategorySystemConfiguration   = 0xEC000009;
inline constexpr DWORD kCategoryAdvancedControl       = 0xEC00000A;
inline constexpr DWORD kCategorySystemMessage         = 0xEC000007;
inline constexpr DWORD kCategoryBatchStatus           = 0xEC000006;
inline constexpr DWORD kCategoryDeviceFailure         = 0xEC000005;

inline constexpr DWORD kAttrAckComment         = 0xEA000000;
inline constexpr DWORD kAttrCV                 = 0xEA000002;
inline constexpr DWORD kAttrLimitValueExceeded = 0xEA000003;
inline constexpr DWORD kAttrNextLimit          = 0xEA000004;
inline constexpr DWORD kAttrPrevLimit          = 0xEA000005;
inline constexpr DWORD kAttrDeadband           = 0xEA000006;
inline constexpr DWORD kAttrLoopDesc           = 0xEA000007;
inline constexpr DWORD kAttrNormalState        = 0xEA000008;
inline constexpr DWORD kAttrDeviceName         = 0xEA00000B;
inline constexpr DWORD kAttrErrorCode          = 0xEA00000C;
inline constexpr DWORD kAttrBatchId            = 0xEA00000D;
inline constexpr DWORD kAttrPrevValue          = 0xEA00000F;
inline constexpr DWORD kAttrNewValue           = 0xEA000010;
inline constexpr DWORD kAttrNameOfParameter    = 0xEA000011;
inline constexpr DWORD kAttrComment            = 0xEA000012;
// clang-format on

inline constexpr std::u16string_view kConditionAlarmActive = u"ALARM_ACTIVE";
inline constexpr std::u16string_view kConditionDigitalException = u"DIGITAL_EXCEPTION";
inline constexpr std::u16string_view kConditionLimitExceeded = u"LIMIT_EXCEEDED";
// The one sub-condition of a single-state condition.
inline constexpr std::u16string_view kSubConditionDefault = u"Default";

struct EventAttributeInfo {
    DWORD id;
    std::u16string_view description;
    VARTYPE type;  // VT_BSTR, VT_R8 or VT_BOOL
};

struct EventCategory {
    DWORD id;
    std::u16string_view description;
    DWORD eventType;  // OPC_SIMPLE_EVENT, OPC_TRACKING_EVENT or OPC_CONDITION_EVENT
    std::vector<EventAttributeInfo> attributes;       // in the listed order
    std::vector<std::u16string_view> conditionNames;  // condition events only
};

struct RegisteredCondition {
    std::u16string_view name;
    // Single-state conditions have the one sub-condition "Default".
    std::vector<std::u16string_view> subConditions;
    bool IsSingleState() const {
        return subConditions.size() == 1 && subConditions[0] == kSubConditionDefault;
    }
};

// The nine categories in creation order.
const std::vector<EventCategory>& EventCategories();
// Null for an ID that is not one of them.
const EventCategory* FindEventCategory(DWORD id);
// "ALARM_ACTIVE", "DIGITAL_EXCEPTION", "LIMIT_EXCEEDED" (LO_LO, LO, HI, HI_HI), in that order.
const std::vector<RegisteredCondition>& RegisteredConditions();
// Null for a name that is not registered.
const RegisteredCondition* FindRegisteredCondition(std::u16string_view name);
