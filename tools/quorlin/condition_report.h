// The record quorlin prints for a condition's state, as text lines or one JSON object.
#pragma once

#include <string>
#include <vector>

#include "platform/opc/opcae.h"

// The condition's identity and the attribute IDs the state was asked for, in their order.
struct ConditionQuery {
    const std::string& source;
    const std::string& condition;
    const std::vector<DWORD>& attributes;
};

// "NAME  VALUE" lines: the state, the active sub-condition, the times, the acknowledgement,
// each sub-condition and each asked attribute (or its error).
std::vector<std::string> ConditionStateText(const ConditionQuery& query,
                                            const OPCCONDITIONSTATE& state);
// Every field of the record, "subconditions" as an array, "attributes" keyed "0xEA000002"
// (null where the attribute failed) and "attributeErrors" with each attribute's result.
std::string ConditionStateJson(const ConditionQuery& query, const OPCCONDITIONSTATE& state);
