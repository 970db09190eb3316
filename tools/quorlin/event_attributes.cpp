// The categories table.
#include "tools/quorlin/event_attributes.h"

#include <cstdio>

namespace {

// clang-format off
constexpr DWORD kAckComment = 0xEA000000;
// The IDs with names are those that occur in more than one row of the table below; the others
// occur once and are written as numbers.
constexpr DWORD kCV         = 0xEA000002;
constexpr DWORD kLoopDesc   = 0xEA000007;
constexpr DWORD kPrevValue  = 0xEA00000F;
constexpr DWORD kNewValue   = 0xEA000010;
constexpr DWORD kParameter  = 0xEA000011;
// clang-format on

}  // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid. The order inside a row matters: event_report.cpp pairs an event's
// values with these IDs by position.
const std::vector<CategoryAttributes>& KnownCategories() {
    // clang-format off
    static const std::vector<CategoryAttributes> categories = {
        {0xEC000102, {kAckComment}},                                     // Alarm Active
        {0xEC000100, {kCV, 0xEA000003, 0xEA000004, 0xEA000005, 0xEA000006,
                      kLoopDesc, kAckComment}},                          // Limit
        {0xEC000101, {0xEA000008, kCV, kLoopDesc, kAckComment}},         // Digital
        {0xEC000008, {kPrevValue, kNewValue, kParameter, 0xEA000012,
                      kAckComment}},                                     // Operator Process Change
        {0xEC000009, {kPrevValue, kNewValue, kParameter, kAckComment}},  // System Configuration
        {0xEC00000A, {kPrevValue, kNewValue, kParameter, kAckComment}},  // Advanced Control
        {0xEC000007, {kAckComment}},                                     // System Message
        {0xEC000006, {0xEA00000D, kAckComment}},                         // Batch Status
        {0xEC000005, {0xEA00000B, 0xEA00000C, kAckComment}},             // Device Failure
    };
    // clang-format on
    return categories;
}

const std::vector<DWORD>* AttributesOf(DWORD category) {
    for (const CategoryAttributes& c : KnownCategories()) {
        // The loop variable must stay a reference, since the address returned has to point into
        // the static table and not at a copy.
        if (c.category == category) return &c.attributes;
    }
    return nullptr;
}

std::string HexId(DWORD id) {
    char text[16];
    // Zero-padded to eight digits, so 5 gives "0x00000005"; with the terminator that takes 11 of
    // the 16 characters.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
    return text;
}
