"use strict";
// What a condition event of the server says, as the fields of a UA alarm.
const { statusCodeOfQuality } = require("../status_codes");

const CONDITION_EVENT = 0x04;
const STATE_ACTIVE = 0x02;
const STATE_ACKED = 0x04;
const CHANGE_ACK_STATE = 0x02;
const ACK_COMMENT = "0xEA000000";
// The limit attributes of a limit condition event, by the UA limit they name (below).
const LIMIT_ATTRIBUTES = { exceeded: "0xEA000003", next: "0xEA000004", previous: "0xEA000005" };

const LIMIT_CONDITION = "LIMIT_EXCEEDED";
const LIMIT_STATES = { LO_LO: "LowLow", LO: "Low", HI: "High", HI_HI: "HighHigh" };
// Per active sub-condition, the UA limits named by the exceeded, next (more severe) and previous
// (less severe) limit attributes.
const LIMITS_NAMED = {
    LO_LO: { exceeded: "LowLow", previous: "Low" },
    LO: { exceeded: "Low", next: "LowLow" },
    HI: { exceeded: "High", next: "HighHigh" },
    HI_HI: { exceeded: "HighHigh", previous: "High" },
};

function isConditionEvent(event) {
    return event.eventType === CONDITION_EVENT;
}

function isLimitCondition(conditionName) {
    return conditionName === LIMIT_CONDITION;
}

function conditionKey(event) {
    return `${event.source}\n${event.condition}`;
}

function dateOf(timeMs) {
    return Number.isFinite(timeMs) ? new Date(timeMs) : new Date();
}

function limitsOf(event) {
    const named = LIMITS_NAMED[event.subcondition] || {};
    const attributes = event.attributes || {};
    const limits = {};
    for (const [which, limit] of Object.entries(named)) {
        const value = attributes[LIMIT_ATTRIBUTES[which]];
        if (Number.isFinite(value)) limits[limit] = value;
    }
    return limits;
}

function acknowledgementOf(event, acked) {
    if (!acked || !(event.changeMask & CHANGE_ACK_STATE)) return null;
    const comment = (event.attributes || {})[ACK_COMMENT];
    return { by: event.actor || "", comment: typeof comment === "string" ? comment : "" };
}

function conditionFields(event) {
    const active = (event.newState & STATE_ACTIVE) !== 0;
    const acked = (event.newState & STATE_ACKED) !== 0;
    return {
        active,
        acked,
        // The server keeps reporting a condition while it is active or unacknowledged.
        retain: active || !acked,
        limitState: active ? LIMIT_STATES[event.subcondition] || null : null,
        limits: active ? limitsOf(event) : {},
        severity: event.severity,
        message: event.message || "",
        quality: statusCodeOfQuality(event.quality),
        time: dateOf(event.timeMs),
        acknowledgement: acknowledgementOf(event, acked),
        ackTarget: {
            source: event.source,
            condition: event.condition,
            activeTime: event.activeTimeTicks,
            cookie: event.cookie,
        },
    };
}

module.exports = { conditionFields, conditionKey, dateOf, isConditionEvent, isLimitCondition };
