// The fixed tables of categories, attributes and registered conditions.
#include "alarms/EventCategories.h"

#include <algorithm>

#include "platform/opc/opcae.h"

namespace {

// clang-format off
constexpr EventAttributeInfo kAckComment      {kAttrAckComment,         u"ACK COMMENT",          VT_BSTR};
constexpr EventAttributeInfo kPrevValue       {kAttrPrevValue,          u"PREV VALUE",           VT_R8};
constexpr EventAttributeInfo kNewValue        {kAttrNewValue,           u"NEW VALUE",            VT_R8};
constexpr EventAttributeInfo kNameOfParameter {kAttrNameOfParameter,    u"NAME OF PARAMETER",    VT_BSTR};
// CV is written out in each category that has it, since its type differs: VT_R8 under Limit,
// VT_BOOL under Digital. The shared entries keep one ID, text and type wherever they are listed.
constexpr EventAttributeInfo kLoopDesc        {kAttrLoopDesc,           u"LOOP DESC",            VT_BSTR};
// clang-format on

std::vector<EventCategory> MakeCategories() {
    // Rows stand in creation order and attributes in their listed order, so do not sort either.
    // Each row includes ACK COMMENT, because EventCondition::Acknowledge stores the client's
    // comment under that ID. Only the OPC_CONDITION_EVENT rows name conditions, and those names
    // are the ones in RegisteredConditions().
    return {
        {kCategoryAlarmActive,
         u"Alarm Active",
         OPC_CONDITION_EVENT,
         {kAckComment},
         {kConditionAlarmActive}},
        {kCategoryLimit,
         u"Limit",
         OPC_CONDITION_EVENT,
         {{kAttrCV, u"CV", VT_R8},
          {kAttrLimitValueExceeded, u"LIMIT VALUE EXCEEDED", VT_R8},
          {kAttrNextLimit, u"NEXT LIM", VT_R8},
          {kAttrPrevLimit, u"PREV LIM", VT_R8},
          {kAttrDeadband, u"DEADBAND", VT_R8},
          kLoopDesc,
          kAckComment},
         {kConditionAlarmActive, kConditionDigitalException, kConditionLimitExceeded}},
        {kCategoryDigital,
         u"Digital",
         OPC_CONDITION_EVENT,
         {{kAttrNormalState, u"NORMAL STATE", VT_BOOL},
          {kAttrCV, u"CV", VT_BOOL},
          kLoopDesc,
          kAckComment},
         {kConditionDigitalException}},
        {kCategoryOperatorProcessChange,
         u"Operator Process Change",
         OPC_TRACKING_EVENT,
         {kPrevValue,
          kNewValue,
          kNameOfParameter,
          {kAttrComment, u"COMMENT", VT_BSTR},
          kAckComment},
         {}},
        {kCategorySystemConfiguration,
         u"System Configuration",
         OPC_TRACKING_EVENT,
         {kPrevValue, kNewValue, kNameOfParameter, kAckComment},
         {}},
        {kCategoryAdvancedControl,
         u"Advanced Control",
         OPC_TRACKING_EVENT,
         {kPrevValue, kNewValue, kNameOfParameter, kAckComment},
         {}},
        {kCategorySystemMessage, u"System Message", OPC_SIMPLE_EVENT, {kAckComment}, {}},
        {kCategoryBatchStatus,
         u"Batch Status",
         OPC_SIMPLE_EVENT,
         {{kAttrBatchId, u"BATCHID", VT_R8}, kAckComment},
         {}},
        {kCategoryDeviceFailure,
         u"Device Failure",
         OPC_SIMPLE_EVENT,
         {{kAttrDeviceName, u"DEVICE NAME", VT_BSTR},
          {kAttrErrorCode, u"ERROR CODE/STRING", VT_BSTR},
          kAckComment},
         {}},
    };
}

}  // namespace

const std::vector<EventCategory>& EventCategories() {
    // Built on the first call, with initialisation that C++ makes thread-safe, and const
    // afterwards, so pointers and references into it do not go stale through a later resize.
    static const std::vector<EventCategory> categories = MakeCategories();
    return categories;
}

const EventCategory* FindEventCategory(DWORD id) {
    const auto& all = EventCategories();
    auto it =
        std::find_if(all.begin(), all.end(), [id](const EventCategory& c) { return c.id == id; });
    // The pointer leads into the static table: the caller may keep it but must not free it.
    return it == all.end() ? nullptr : &*it;
}

const std::vector<RegisteredCondition>& RegisteredConditions() {
    // An EventCondition refers to its RegisteredCondition instead of copying it, and GetState
    // reports sub-conditions in the order given here. The first two entries count as single-state;
    // LIMIT_EXCEEDED, with four names, does not.
    static const std::vector<RegisteredCondition> conditions = {
        {kConditionAlarmActive, {kSubConditionDefault}},
        {kConditionDigitalException, {kSubConditionDefault}},
        {kConditionLimitExceeded, {u"LO_LO", u"LO", u"HI", u"HI_HI"}},
    };
    return conditions;
}

const RegisteredCondition* FindRegisteredCondition(std::u16string_view name) {
    const auto& all = RegisteredConditions();
    // The comparison is exact and case-sensitive: "LIMIT_EXCEEDED" is found, "Limit_Exceeded"
    // gives null.
    auto it = std::find_if(all.begin(), all.end(),
                           [name](const RegisteredCondition& c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
}
